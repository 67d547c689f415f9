// What happens to a file in the making when the tool is interrupted
// (SIGINT, SIGTERM, SIGHUP): a temporary file is removed, a download's
// .part is kept and stamped with the remote file's modification time, so
// that get --continue can tell that it still belongs to the same file.
// One file at a time; the signal then ends the tool as it would have.
#ifndef KOLV_TOOL_INTERRUPT_H
#define KOLV_TOOL_INTERRUPT_H

#include <string>

namespace kolv_tool {

void remove_on_interrupt(const std::string &path);
void stamp_on_interrupt(const std::string &path, long long mtime_ms);
// Forgets the file: an interruption does nothing to it.
void leave_on_interrupt();

// Sets the modification time of the open file fd; false when it fails.
bool stamp_file(int fd, long long mtime_ms);
// The same for the file at path (followed when a symlink).
bool stamp_path(const std::string &path, long long mtime_ms);

}  // namespace kolv_tool

#endif
