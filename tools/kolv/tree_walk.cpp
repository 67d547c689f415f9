#include "tree_walk.h"

#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <utility>

#include "dav.h"
#include "kolv.h"
#include "report.h"

namespace kolv_tool {

namespace {

struct LimitOption {
    const char *name;
    long long WalkLimits::*field;
};

constexpr LimitOption kLimitOptions[] = {
    {"--depth-limit", &WalkLimits::depth},
    {"--entry-limit", &WalkLimits::entries},
    {"--request-limit", &WalkLimits::requests},
};

// What stopped a walk, for a message that says which bound it met and how
// to move it.
int stopped(const std::string &what, const std::string &why)
{
    complain(what, "stopped: " + why);
    return kExitUsage;
}

// The text an entry limit allows on average per entry: a real share's
// entries hold a few hundred bytes (the href and the path each repeat the
// whole path, the href percent-encoded); a hostile server's names of
// thousands of bytes meet this bound long before the count of entries.
constexpr long long kTextPerEntry = 1024;

long long text_of(const Entry &e)
{
    return (long long)(e.href.size() + e.path.size() + e.name.size() + e.content_type.size() +
                       e.etag.size());
}

}  // namespace

void keep_warnings(std::vector<std::string> *warnings)
{
    for (int i = 0; i < warning_count(); i++)
        warnings->push_back(warning(i));
}

bool read_walk_limits(const Args &args, WalkLimits *out)
{
    for (const LimitOption &o : kLimitOptions) {
        if (!args.has(o.name))
            continue;
        std::string text = args.value(o.name);
        char *end = nullptr;
        long long n = strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || text[0] == '-' || text[0] == '+' || n < 1 ||
            n > 1000000000000LL) {
            complain(o.name, "give a whole number from 1 to 10^12");
            return false;
        }
        out->*o.field = n;
    }
    return true;
}

int walk_tree(const std::string &what, const std::string &folder, const WalkLimits &limits,
              std::vector<Entry> *out, std::vector<std::string> *warnings)
{
    // Depth first, so that a tree without end meets the depth bound early.
    std::vector<std::pair<std::string, long long>> pending = {{folder, 0}};
    // A server that names a folder twice gets it walked once.
    std::set<std::string> walked;
    long long requests = 0, text = 0;
    const long long text_limit = limits.entries * kTextPerEntry;
    while (!pending.empty()) {
        std::string path = pending.back().first;
        long long level = pending.back().second;
        pending.pop_back();
        if (requests == limits.requests)
            return stopped(what, "more than " + std::to_string(limits.requests) +
                                     " folders to list (--request-limit)");
        requests++;
        std::vector<Entry> entries;
        int rc = list_entries(path, 1, &entries);
        if (rc != KOLV_OK)
            return finish("list " + path, rc);
        size_t warned = warnings->size();
        keep_warnings(warnings);
        for (size_t i = warned; i < warnings->size(); i++)
            text += (long long)(*warnings)[i].size();
        for (Entry &e : entries) {
            text += text_of(e);
            if (e.folder && walked.insert(e.path).second) {
                if (level + 1 > limits.depth)
                    return stopped(what, e.path + " lies deeper below " + folder +
                                             " than the depth limit of " +
                                             std::to_string(limits.depth) +
                                             " (--depth-limit; a folder that links to one "
                                             "above it makes a tree without end)");
                pending.emplace_back(e.path + "/", level + 1);
            }
            out->push_back(std::move(e));
        }
        if ((long long)out->size() > limits.entries)
            return stopped(what, "more than " + std::to_string(limits.entries) +
                                     " entries (--entry-limit)");
        if (text > text_limit)
            return stopped(what, "more than " + std::to_string(text_limit >> 10) +
                                     " KiB of names, paths and warnings (--entry-limit, 1 KiB "
                                     "for each entry allowed)");
    }
    return 0;
}

int walk_within(const Args &args, const std::string &what, const std::string &folder,
                std::vector<Entry> *out)
{
    WalkLimits limits;
    if (!read_walk_limits(args, &limits))
        return kExitUsage;
    std::vector<std::string> warnings;
    int rc = walk_tree(what, folder, limits, out, &warnings);
    for (const std::string &w : warnings)
        fprintf(stderr, "kolv: warning: %s\n", printable(w).c_str());
    return rc;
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
