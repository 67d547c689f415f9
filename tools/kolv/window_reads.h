// A remote file read in ranged windows, as cat and a resumed get do: the
// size is known from the stat, or from a Content-Range total, and the read
// goes on until it is reached, so a server that honestly answers less than a
// window asked for is read on, and one that stops short is a failure.
#ifndef KOLV_TOOL_WINDOW_READS_H
#define KOLV_TOOL_WINDOW_READS_H

#include <stddef.h>

#include <functional>
#include <string>

namespace kolv_tool {

class Progress;

struct WindowPlan {
    long long start = 0;
    long long end = -1;           // included; -1 for the end of the file
    long long total = -1;         // the file's size from a stat; -1 unknown
    bool explicit_start = false;  // the user asked for start (a 416 there is an error)
    // With a conditional header (If-Range) set: an answer of 200 means the
    // file changed, and the read ends with kWindowsChanged.
    bool guarded = false;
};

constexpr int kWindowsChanged = -1;

// Takes each window's bytes; false ends the read (the reason on stderr).
using WindowSink = std::function<bool(const unsigned char *data, size_t n)>;

// Reads path as planned into sink, updating bar (may be null) with the
// offset reached. Returns 0, kWindowsChanged, or the exit status of a
// failure whose reason is already on stderr under what.
int read_windows(const std::string &what, const std::string &path, const WindowPlan &plan,
                 const WindowSink &sink, Progress *bar);

}  // namespace kolv_tool

#endif
