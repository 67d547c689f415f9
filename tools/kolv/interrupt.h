// What happens to a file in the making when the tool is interrupted
// (SIGINT, SIGTERM, SIGHUP): a temporary file is removed (a download's
// .part is left alone, with its stamp, for get --continue). One file at a
// time; the signal then ends the tool as it would have. A signal that
// whoever started the tool ignored (nohup, trap '' INT, a background job of
// a non-interactive shell) stays ignored, as in curl.
#ifndef KOLV_TOOL_INTERRUPT_H
#define KOLV_TOOL_INTERRUPT_H

#include <string>

namespace kolv_tool {

void remove_on_interrupt(const std::string &path);
// Forgets the file: an interruption does nothing to it.
void leave_on_interrupt();

// Whether sig is ignored now; the tool itself never ignores these signals,
// so an ignored one was ignored when it started.
bool signal_ignored(int sig);

}  // namespace kolv_tool

#endif
