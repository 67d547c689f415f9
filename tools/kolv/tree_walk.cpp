#include "tree_walk.h"

#include <set>
#include <utility>

#include "dav.h"
#include "kolv.h"
#include "report.h"

namespace kolv_tool {

int walk_tree(const std::string &what, const std::string &folder, const WalkVisit &visit,
              std::vector<std::string> *warnings, const WalkBounds &bounds)
{
    std::string start = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    std::vector<std::pair<std::string, int>> pending = {{start, 0}};
    // A server that names a folder twice gets it walked once.
    std::set<std::string> walked;
    size_t listed = 0;
    while (!pending.empty()) {
        std::pair<std::string, int> next = pending.back();
        pending.pop_back();
        std::vector<Entry> entries;
        int rc = list_entries(next.first, 1, &entries);
        if (rc != KOLV_OK)
            return finish(what, rc);
        for (int i = 0; i < warning_count(); i++)
            warnings->push_back(warning(i));
        listed += entries.size();
        if (listed > bounds.max_entries) {
            complain(what, "more than " + std::to_string(bounds.max_entries) +
                               " entries in the tree: walk refused");
            return exit_for_code(KOLV_ERR_XML);
        }
        int depth = next.second + 1;
        // Depth first in listing order: the folders of this level are
        // pushed in reverse so the first is walked first.
        std::vector<std::pair<std::string, int>> below;
        for (const Entry &e : entries) {
            if (!visit(e, depth))
                return 0;
            if (!e.folder || !walked.insert(e.path).second)
                continue;
            if (depth >= bounds.max_depth) {
                complain(what, "folders nested deeper than " + std::to_string(bounds.max_depth) +
                                   " levels: walk refused");
                return exit_for_code(KOLV_ERR_XML);
            }
            below.push_back({e.path + "/", depth});
        }
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return 0;
}

std::string relative_path(const std::string &root, const std::string &path)
{
    std::string r = root;
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    if (path.compare(0, r.size(), r) != 0)
        return path;
    std::string rest = path.substr(r.size());
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    return rest;
}

}  // namespace kolv_tool
