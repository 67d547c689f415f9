/*
 * Parses a byte range by splitting it at the first "-" and accepting nothing but digits on either
 * side, so signs and blanks are refused.
 */
#include "ranges.h"

#include <errno.h>
#include <stdlib.h>

namespace kolv_tool {

namespace {

// A decimal number of at least one digit, all of text[from, to).
bool number(const std::string &text, size_t from, size_t to, long long *out)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // strtoll reports overflow through errno alone, and leaves an older value there on success.
    errno = 0;
    *out = strtoll(text.substr(from, to - from).c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

bool parse_range(const std::string &text, ByteRange *out)
{
    size_t dash = text.find('-');
    bool ok = dash != std::string::npos && number(text, 0, dash, &out->start);
    // For "5-" the end is not touched and keeps the caller's value, -1 in a fresh ByteRange.
    if (ok && dash + 1 < text.size())
        ok = number(text, dash + 1, text.size(), &out->end) && out->end >= out->start;
    return ok;
}

}  // namespace kolv_tool
