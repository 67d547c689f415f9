// The walk of a remote tree on the client side, one Depth 1 listing per
// folder (most servers refuse Depth infinity), bounded so that a server
// that names folders without end cannot hold the tool for ever or fill its
// memory.
#ifndef KOLV_TOOL_TREE_WALK_H
#define KOLV_TOOL_TREE_WALK_H

#include <functional>
#include <string>
#include <vector>

#include "listing.h"

namespace kolv_tool {

struct WalkBounds {
    size_t max_entries = 1000000;  // entries listed in all
    int max_depth = 64;            // folder levels below the start
};

// Called for every entry below the start folder, parents before what they
// hold; depth 1 for the start folder's own entries. false stops the walk
// (the walk then returns 0).
using WalkVisit = std::function<bool(const Entry &e, int depth)>;

// Walks folder (a folder path; a trailing "/" is added). Warnings of the
// listings go to warnings. Returns 0, or the exit status with the reason on
// stderr under what (a failed listing, or a bound passed: the walk is then
// refused as a whole rather than reported as complete).
int walk_tree(const std::string &what, const std::string &folder, const WalkVisit &visit,
              std::vector<std::string> *warnings, const WalkBounds &bounds = WalkBounds());

// The path of e below root, "" for root itself: e.path with root's prefix
// cut. Both are paths of the same listing.
std::string relative_path(const std::string &root, const std::string &path);

}  // namespace kolv_tool

#endif
