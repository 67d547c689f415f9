/*
 * Collects the contents of a local folder for a transfer, and creates or checks single folders.
 * The walk keeps its own stack of folders still to read instead of recursing, and each folder's
 * entries are appended before any of its subfolders is opened. An unreadable entry or a crossed
 * limit ends the whole walk, with the entries found so far left in the output.
 */
#include "local_tree.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "report.h"

namespace kolv_tool {

namespace {

std::string join(const std::string &a, const std::string &b)
{
    return a.empty() ? b : a + "/" + b;
}

}  // namespace

bool is_local_folder(const std::string &path)
{
    // stat follows symlinks, so a link to a folder counts as a folder here, unlike in walk_local,
    // which uses lstat.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_local_folder(const std::string &path)
{
    // Creating first and checking afterwards leaves no gap in which another process could make the
    // folder between the two steps. Only the last path component is created.
    if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_local_folder(path)))
        return true;
    complain(path, errno == EEXIST ? "a file is in the way of a folder" : strerror(errno));
    return false;
}

int walk_local(const std::string &root, std::vector<LocalEntry> *out, const Args &args)
{
    WalkLimits bounds;
    if (!read_walk_limits(args, &bounds))
        return kExitUsage;
    std::vector<std::pair<std::string, int>> pending = {{"", 0}};
    while (!pending.empty()) {
        std::pair<std::string, int> next = pending.back();
        pending.pop_back();
        std::string dir = next.first.empty() ? root : root + "/" + next.first;
        DIR *d = opendir(dir.c_str());
        if (!d) {
            complain(dir, strerror(errno));
            return kExitUsage;
        }
        std::vector<std::string> names;
        while (struct dirent *de = readdir(d))
            if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
                names.push_back(de->d_name);
        // Closed before any subfolder is read, so the walk holds one directory open at a time
        // however deep the tree is.
        closedir(d);
        // readdir promises no order; sorting by bytes makes the result repeatable.
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, int>> below;
        for (const std::string &name : names) {
            LocalEntry e;
            e.rel = join(next.first, name);
            struct stat st;
            if (lstat((root + "/" + e.rel).c_str(), &st) != 0) {
                complain(root + "/" + e.rel, strerror(errno));
                return kExitUsage;
            }
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
                fprintf(stderr, "kolv: warning: %s: not a regular file or folder: left out\n",
                        printable(root + "/" + e.rel).c_str());
                continue;
            }
            e.folder = S_ISDIR(st.st_mode);
            e.size = e.folder ? -1 : (long long)st.st_size;
            e.mtime_ms = (long long)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
            // Tested before the append, so exactly the limit is accepted and one more entry stops
            // the walk. Entries already in out when the walk began count too.
            if ((long long)out->size() >= bounds.entries) {
                complain(root, "stopped: more than " + std::to_string(bounds.entries) +
                                   " entries (--entry-limit)");
                return kExitUsage;
            }
            // Folders directly below root have depth 1. With a limit of 1, folder "a" and its
            // files pass, but a folder "a/b" would have depth 2 and stops the walk.
            if (e.folder && next.second + 1 > bounds.depth) {
                complain(root, "stopped: " + e.rel + " lies deeper than the depth limit of " +
                                   std::to_string(bounds.depth) + " (--depth-limit)");
                return kExitUsage;
            }
            if (e.folder)
                below.push_back({e.rel, next.second + 1});
            out->push_back(std::move(e));
        }
        // Pushed in reverse because the stack is read from its end: with "a" and "b" below, "a" is
        // popped first and its whole subtree is done before "b".
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return 0;
}

}  // namespace kolv_tool
