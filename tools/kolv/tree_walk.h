// A tree walked on the client side with one Depth 1 listing per folder,
// which every server answers (most refuse Depth infinity), within bounds: a
// server's tree may have no end (a folder that links to one above it, or a
// hostile server that makes up folders as it is asked), so the walk stops
// at a depth, a number of entries (and of bytes of their text, 1 KiB for
// each entry allowed, which long names meet first) and a number of
// requests that no real share reaches, with a message that names the
// bound.
#ifndef KOLV_TOOL_TREE_WALK_H
#define KOLV_TOOL_TREE_WALK_H

#include <string>
#include <vector>

#include "args.h"
#include "listing.h"

namespace kolv_tool {

struct WalkLimits {
    long long depth = 100;        // levels of folders below the start
    long long entries = 1000000;  // entries gathered
    long long requests = 100000;  // folders listed
};

// The bounds from --depth-limit, --entry-limit and --request-limit, over
// the defaults. False with the reason on stderr when one is malformed.
bool read_walk_limits(const Args &args, WalkLimits *out);

// Depth 1 listings of folder (a folder's path, with its trailing "/") and
// every folder below it, appended to out, their warnings to warnings.
// Returns 0, or the exit status with the reason on stderr under what.
int walk_tree(const std::string &what, const std::string &folder, const WalkLimits &limits,
              std::vector<Entry> *out, std::vector<std::string> *warnings);

// walk_tree within the bounds that args give (list -R's options), the
// warnings on stderr: for the commands that walk a tree to act on it.
int walk_within(const Args &args, const std::string &what, const std::string &folder,
                std::vector<Entry> *out);

// The path of an entry below root ("" for root itself): path with root's
// prefix cut. Both are paths of the same listing.
std::string relative_path(const std::string &root, const std::string &path);

// The warnings of the last library operation, appended to warnings.
void keep_warnings(std::vector<std::string> *warnings);

}  // namespace kolv_tool

#endif
