// The walk of a local folder for the tree transfers: what it holds, below
// it, without following symlinks (a link to a folder above would never end),
// bounded like the remote walk.
#ifndef KOLV_TOOL_LOCAL_TREE_H
#define KOLV_TOOL_LOCAL_TREE_H

#include <string>
#include <vector>

#include "tree_walk.h"

namespace kolv_tool {

struct LocalEntry {
    std::string rel;  // the path below the root, "/"-separated, no leading "/"
    bool folder = false;
    long long size = -1, mtime_ms = -1;
};

// Appends every folder and regular file below root to out, parents before
// what they hold, within the depth and entry bounds of args (list -R's);
// symlinks and special files are left out with a warning on stderr.
// Returns 0, or the exit status with the reason on stderr.
int walk_local(const std::string &root, std::vector<LocalEntry> *out, const Args &args);

bool is_local_folder(const std::string &path);

// mkdir of path when it is not a folder yet; false with the reason on
// stderr.
bool make_local_folder(const std::string &path);

}  // namespace kolv_tool

#endif
