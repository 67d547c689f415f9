// What a remote path names, learnt with a stat before a command acts on it,
// so that folders are addressed with their trailing slash (servers answer
// the bare form with 301, 308 or 400) and files are told from folders.
#ifndef KOLV_TOOL_REMOTE_H
#define KOLV_TOOL_REMOTE_H

#include <string>

namespace kolv_tool {

struct RemoteInfo {
    bool exists = false;
    bool folder = false;
    long long size = -1;      // bytes; -1 unknown or a folder
    long long mtime_ms = -1;  // -1 unknown
    std::string etag;
};

// Stats path into out; a missing path is a success with exists false.
// Returns 0, or on failure the exit status, the error already on stderr
// under what.
int look_up(const std::string &what, const std::string &path, RemoteInfo *out);

// look_up for a path that must exist: a missing one fails as not found.
int look_up_existing(const std::string &what, const std::string &path, RemoteInfo *out);

// Reports the not-found failure of the last library operation on path
// under what, and returns its exit status. The library names a path in its
// canonical form, without the trailing "/" that asked for a folder: the
// report names it as it was asked for ("PROPFIND /docs/a.txt/: HTTP 404").
int report_not_found(const std::string &what, const std::string &path);

// The form to address path with: a folder's path ends in "/", a file's not.
std::string addressed(const std::string &path, const RemoteInfo &info);

// path/name, with exactly one "/" between them.
std::string child_path(const std::string &folder, const std::string &name);

}  // namespace kolv_tool

#endif
