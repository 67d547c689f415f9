// The yardsticks for the library's listing path: the same multistatus job
// done the way a careful engineer would with a SAX reader, expat or
// libxml2. One pass, no tree, elements matched by local name (the
// library's rule), values of 2xx property blocks only, strings in one arena
// addressed by offsets. Both readers drive the same handlers.
#ifndef KOLV_BENCH_SAX_LISTING_H
#define KOLV_BENCH_SAX_LISTING_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct sax_entry {
    size_t href;   // percent-decoded; offsets into the arena, NONE when absent
    size_t ctype;
    size_t etag;
    size_t dname;
    int64_t length;  // -1 when absent or unreadable
    int64_t mtime_ms;
    bool is_col;
};

struct sax_listing {
    static constexpr size_t NONE = (size_t)-1;
    std::vector<sax_entry> entries;
    std::string arena;  // NUL-terminated strings, back to back
    void clear()
    {
        entries.clear();
        arena.clear();
    }
};

// Parse the body into out (cleared first). false for malformed XML.
// expat without namespace processing (its cheaper configuration);
// libxml2's SAX2 interface, which hands over local names.
bool expat_list(const char *body, size_t len, sax_listing *out);
bool libxml2_list(const char *body, size_t len, sax_listing *out);

#endif
