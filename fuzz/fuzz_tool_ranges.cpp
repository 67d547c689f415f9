// The tool's byte-range reader (tools/kolv/ranges.cpp) on any text.
// Invariants: no crash, no read past the text, no exception; an accepted
// text is digits, one "-" and maybe more digits, its start is not negative,
// its end -1 (to the end of the file) or at least the start; the range
// written out again reads back the same.
#include <string>

#include "fuzz_check.h"
#include "ranges.h"

using namespace kolv_tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text((const char *)data, size);
    try {
        ByteRange r;
        if (!parse_range(text, &r))
            return 0;
        FUZZ_CHECK(text.find_first_not_of("0123456789-") == std::string::npos);
        FUZZ_CHECK(text.find('-') == text.rfind('-'));
        FUZZ_CHECK(r.start >= 0 && (r.end == -1 || r.end >= r.start));
        std::string again =
            std::to_string(r.start) + "-" + (r.end < 0 ? "" : std::to_string(r.end));
        ByteRange back;
        FUZZ_CHECK(parse_range(again, &back) && back.start == r.start && back.end == r.end);
    } catch (...) {
        FUZZ_CHECK(!"an exception left the range reader");
    }
    return 0;
}
