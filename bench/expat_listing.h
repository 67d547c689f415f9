// The yardstick for the library's listing path: the same multistatus job
// done the way a careful engineer would with expat. One pass, no tree,
// elements matched by local name (the library's rule, and the cheaper
// expat configuration: no namespace processing), values of 2xx property
// blocks only, strings in one arena addressed by offsets.
#ifndef KOLV_BENCH_EXPAT_LISTING_H
#define KOLV_BENCH_EXPAT_LISTING_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct expat_entry {
    size_t href;   // percent-decoded; offsets into the arena, NONE when absent
    size_t ctype;
    size_t etag;
    size_t dname;
    int64_t length;  // -1 when absent or unreadable
    int64_t mtime_ms;
    bool is_col;
};

struct expat_listing {
    static constexpr size_t NONE = (size_t)-1;
    std::vector<expat_entry> entries;
    std::string arena;  // NUL-terminated strings, back to back
    void clear()
    {
        entries.clear();
        arena.clear();
    }
};

// Parses the body into out (cleared first). false for malformed XML.
bool expat_list(const char *body, size_t len, expat_listing *out);

#endif
