// Byte ranges given on the command line: "START-END" (both included) or
// "START-" (to the end of the file).
#ifndef KOLV_TOOL_RANGES_H
#define KOLV_TOOL_RANGES_H

#include <string>

#include "report.h"

namespace kolv_tool {

struct ByteRange {
    long long start = 0;
    long long end = -1;  // included; -1 for the end of the file
};

// Returns false for anything else than the two forms, or an END below
// START; *out is then unspecified.
bool parse_range(const std::string &text, ByteRange *out);

// The --range option's value read into *out; false with the reason on
// stderr.
inline bool range_option(const std::string &text, ByteRange *out)
{
    if (parse_range(text, out))
        return true;
    complain("--range", "give START-END (both included, END >= START) or START-");
    return false;
}

}  // namespace kolv_tool

#endif
