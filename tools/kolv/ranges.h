// Byte ranges given on the command line: "START-END" (both included) or
// "START-" (to the end of the file).
#ifndef KOLV_TOOL_RANGES_H
#define KOLV_TOOL_RANGES_H

#include <string>

namespace kolv_tool {

struct ByteRange {
    long long start = 0;
    long long end = -1;  // included; -1 for the end of the file
};

// Returns false (with the reason on stderr) for anything else than the two
// forms, or an END below START.
bool parse_range(const std::string &text, ByteRange *out);

}  // namespace kolv_tool

#endif
