// Local files that keep the remote modification time.
#ifndef KOLV_TOOL_FILE_TIMES_H
#define KOLV_TOOL_FILE_TIMES_H

#include <string>

namespace kolv_tool {

// Sets the modification (and access) time of the file at path to mtime_ms
// milliseconds since the epoch; false when it fails or mtime_ms is
// negative (unknown).
bool stamp_path(const std::string &path, long long mtime_ms);

}  // namespace kolv_tool

#endif
