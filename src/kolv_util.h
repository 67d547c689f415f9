// Shared records and text helpers of the library: growable buffers, the
// warning list, the item list with its string arena, UTF-8 checks and
// repair, on top of the shared helpers of kolv_text.h. Nothing here aborts
// on exhausted memory: every routine reports failure by its result and
// leaves its record usable.
#ifndef KOLV_UTIL_H
#define KOLV_UTIL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kolv_text.h"

namespace kolv {

// A growable byte string. Zero-filled is empty; after every successful
// append p[n] is a NUL. Callers may set n to 0 to reuse the storage.
struct kolv_buf {
    char *p;
    size_t n;
    size_t cap;
};

int kolv_buf_add_grow(kolv_buf *b, const void *d, size_t k);
// Appends k bytes (d may be null when k is 0). 0, or -1 on size overflow or
// allocation failure with the buffer unchanged. Appends that fit the
// capacity stay inline: the listing path makes millions of them.
static inline int kolv_buf_add(kolv_buf *b, const void *d, size_t k)
{
    if (k >= b->cap - b->n)
        return kolv_buf_add_grow(b, d, k);
    if (k)
        memcpy(b->p + b->n, d, k);
    b->n += k;
    b->p[b->n] = '\0';
    return 0;
}
// Makes room for exactly k more bytes and the terminator when the buffer
// has less (no doubling): for a buffer whose final size the caller knows
// about. 0, or -1 with the buffer unchanged.
int kolv_buf_reserve(kolv_buf *b, size_t k);
// Gives back the capacity past the contents and terminator when it is
// KOLV_TRIM_MIN bytes or more: for a buffer that is complete and will be
// kept a while, such as an answer read in pieces, whose last doubling may
// have left nearly half of it unused. Contents and terminator stay; when
// the heap refuses, the buffer stays as it was.
enum { KOLV_TRIM_MIN = 64 << 10 };
void kolv_buf_trim(kolv_buf *b);
int kolv_buf_addc(kolv_buf *b, char c);
int kolv_buf_adds(kolv_buf *b, const char *s);
void kolv_buf_free(kolv_buf *b);

// Warning list of one result: the first KOLV_DIAG_KEPT texts are stored, all
// are counted in total.
enum { KOLV_DIAG_KEPT = 64, KOLV_DIAG_LEN = 200 };
struct kolv_diag {
    char msg[KOLV_DIAG_KEPT][KOLV_DIAG_LEN];
    int kept;
    int total;
};

void kolv_warn(kolv_diag *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void kolv_vwarn(kolv_diag *d, const char *fmt, va_list ap);

// Which evidence decided that an item is a folder.
enum {
    KOLV_SIG_DEFAULT = 0,
    KOLV_SIG_RESOURCETYPE = 1,
    KOLV_SIG_ISCOLLECTION = 2,
    KOLV_SIG_SLASH = 3
};

// Item strings are arena offsets, never pointers, so items survive arena
// growth. KOLV_OFF_NONE marks an absent string.
constexpr size_t KOLV_OFF_NONE = (size_t)-1;

struct kolv_item {
    size_t href_raw;
    size_t href;
    size_t path;
    size_t name;
    size_t ctype;
    size_t etag;
    size_t dname_raw;
    int64_t length;
    int64_t mtime_ms;
    int64_t ctime_ms;
    uint8_t is_col;
    uint8_t hidden;
    uint8_t signal;
    uint8_t has_rt;
    uint8_t has_iscol;
    uint8_t rt_col;
    uint8_t iscol_val;
    uint8_t has_length;
};

struct kolv_items {
    kolv_item *v;
    size_t n;
    size_t cap;
    kolv_buf arena;
    // Every string of the arena is known to be valid UTF-8: set by the
    // multistatus reader when it fills an empty list (it repairs all text
    // it reads), kept by href resolution (which stores only checked
    // paths). Whoever stores other strings into such a list clears it.
    uint8_t utf8;
};

size_t kolv_items_str(kolv_items *l, const char *s, size_t n);
const char *kolv_items_get(const kolv_items *l, size_t off);
kolv_item *kolv_items_push(kolv_items *l);
void kolv_items_free(kolv_items *l);

// The value of an ASCII hexadecimal digit, -1 for any other byte.
static inline int kolv_hexv(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = kolv_ascii_lower(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

int kolv_utf8_valid(const char *s, size_t n);
// Appends a copy of s to out in which every byte that does not start a
// well-formed sequence became U+FFFD; adds the replacements to *repl.
int kolv_utf8_sanitize(const char *s, size_t n, kolv_buf *out, unsigned *repl);
// Repairs the NUL-terminated text s, which lives in cap bytes (at most 512),
// in place: every byte that does not start a well-formed sequence becomes
// U+FFFD, and the text is cut at a character boundary where the repair would
// not fit. Fixed-size texts (error texts, warnings) handed to the host go
// through it, since a cut "%.120s" can end inside a sequence.
void kolv_utf8_fix(char *s, size_t cap);

}  // namespace kolv

#endif
