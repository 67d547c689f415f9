// Buffers, string copies, warnings, item lists, ASCII folding and UTF-8.
#include "kolv_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_util_blocks.h"

namespace kolv {

// Stores the library's text and keeps it well formed. Appends that do not fit inline end up in
// kolv_buf_add_grow; item strings go one after another into a single arena and are named by
// offset; warnings are formatted into fixed slots and repaired there. The UTF-8 routines share
// kolv_utf8_seq, where a length of zero marks a byte that starts no valid sequence. There is no
// locking here, so callers must not change one record from two threads.
static int buf_reserve(kolv_buf *b, size_t k)
{
    return kolv_grow((void **)&b->p, &b->cap, b->n, k);
}

int kolv_buf_reserve(kolv_buf *b, size_t k)
{
    // Tested by subtraction because n + k + 1 could wrap to a small number and pass as enough
    // room.
    if (k > (size_t)-1 - b->n - 1)
        return -1;
    size_t need = b->n + k + 1;
    if (need <= b->cap)
        return 0;
    if (need >= KOLV_BLOCK_MIN)
        return kolv_block_grow((void **)&b->p, &b->cap, b->n, need, need);
    void *q = kolv_realloc(b->p, need);
    if (!q)
        return -1;
    b->p = (char *)q;
    b->cap = need;
    return 0;
}

int kolv_buf_add_grow(kolv_buf *b, const void *d, size_t k)
{
    if (buf_reserve(b, k) != 0)
        return -1;
    // An empty append skips the copy, since d may be null, yet still writes the terminator. That
    // turns a zero-filled buffer into a proper empty string.
    if (k)
        memcpy(b->p + b->n, d, k);
    b->n += k;
    b->p[b->n] = '\0';
    return 0;
}

int kolv_buf_addc(kolv_buf *b, char c)
{
    return kolv_buf_add(b, &c, 1);
}

int kolv_buf_adds(kolv_buf *b, const char *s)
{
    return kolv_buf_add(b, s, strlen(s));
}

void kolv_buf_trim(kolv_buf *b)
{
    // The test of p must come first: with cap and n both 0 the subtraction would wrap to a huge
    // value.
    if (b->p && b->cap - b->n - 1 >= KOLV_TRIM_MIN)
        kolv_block_shrink((void **)&b->p, &b->cap, b->n + 1);
}

void kolv_buf_free(kolv_buf *b)
{
    kolv_free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

void kolv_vwarn(kolv_diag *d, const char *fmt, va_list ap)
{
    if (!d)
        return;
    if (d->kept < KOLV_DIAG_KEPT) {
        char *m = d->msg[d->kept];
        if (vsnprintf(m, KOLV_DIAG_LEN, fmt, ap) < 0)
            m[0] = '\0';
        kolv_utf8_fix(m, KOLV_DIAG_LEN);
        d->kept++;
    }
    // Counted even when the text was not kept, so total can exceed kept.
    d->total++;
}

void kolv_warn(kolv_diag *d, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kolv_vwarn(d, fmt, ap);
    va_end(ap);
}

size_t kolv_items_str(kolv_items *l, const char *s, size_t n)
{
    size_t off = l->arena.n;
    // One reservation for the bytes and their terminator, so a failure
    // leaves the arena exactly as it was.
    if (n > (size_t)-1 - 1 || buf_reserve(&l->arena, n + 1) != 0)
        return KOLV_OFF_NONE;
    // The stored NUL counts as content, because the buffer's own terminator is overwritten by the
    // next append. In an empty arena "ab" gets offset 0 and the next string offset 3.
    kolv_buf_add(&l->arena, s, n);
    kolv_buf_addc(&l->arena, '\0');
    return off;
}

const char *kolv_items_get(const kolv_items *l, size_t off)
{
    if (off == KOLV_OFF_NONE || !l->arena.p)
        return "";
    // The pointer holds only until the arena grows; keep the offset instead.
    return l->arena.p + off;
}

kolv_item *kolv_items_push(kolv_items *l)
{
    // Capacity goes 64, 128, 256 and so on. Growth may move the array, so an item pointer from an
    // earlier push must not be used after a later one.
    if (l->n == l->cap) {
        size_t cap = l->cap ? l->cap * 2 : 64;
        if (cap < l->cap || cap > (size_t)-1 / sizeof(kolv_item))
            return nullptr;
        kolv_item *v = (kolv_item *)kolv_realloc(l->v, cap * sizeof(kolv_item));
        if (!v)
            return nullptr;
        l->v = v;
        l->cap = cap;
    }
    kolv_item *it = &l->v[l->n++];
    memset(it, 0, sizeof *it);
    // Zero is a real offset, length and time, so absent values need marks of their own.
    it->href_raw = it->href = it->path = it->name = KOLV_OFF_NONE;
    it->ctype = it->etag = it->dname_raw = KOLV_OFF_NONE;
    it->length = it->mtime_ms = it->ctime_ms = -1;
    return it;
}

void kolv_items_free(kolv_items *l)
{
    kolv_free(l->v);
    kolv_buf_free(&l->arena);
    l->v = nullptr;
    l->n = 0;
    l->cap = 0;
    l->utf8 = 0;
}

// Bytes in an 8-byte word that is pure ASCII need no decoding: the scans
// below skip such words whole, which is most of every listing.
static inline bool ascii_word(const unsigned char *p)
{
    // The copy allows any alignment, and the mask tests the top bit of all eight bytes, whatever
    // the byte order.
    uint64_t v;
    memcpy(&v, p, 8);
    return !(v & 0x8080808080808080ull);
}

int kolv_utf8_valid(const char *s, size_t n)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t i = 0;
    while (i < n) {
        // The length test keeps the 8-byte load inside the text.
        if (n - i >= 8 && ascii_word(p + i)) {
            i += 8;
        } else if (p[i] < 0x80) {
            i++;
        } else {
            size_t k = kolv_utf8_seq(p + i, n - i);
            if (!k)
                return 0;
            i += k;
        }
    }
    return 1;
}

int kolv_utf8_sanitize(const char *s, size_t n, kolv_buf *out, unsigned *repl)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t run = 0, i = 0;
    while (i < n) {
        if (n - i >= 8 && ascii_word(p + i)) {
            i += 8;
            continue;
        }
        size_t k = p[i] < 0x80 ? 1 : kolv_utf8_seq(p + i, n - i);
        if (k) {
            i += k;
            continue;
        }
        // run is where the valid bytes not yet copied begin. For "a", 0xFF, "b" this appends "a"
        // and U+FFFD, run becomes 2, and the last line appends "b".
        if (kolv_buf_add(out, s + run, i - run) != 0 || kolv_buf_add(out, "\xEF\xBF\xBD", 3) != 0)
            return -1;
        if (repl)
            (*repl)++;
        // Steps over one byte only, so a valid sequence right after a bad byte is still found.
        run = ++i;
    }
    return kolv_buf_add(out, s + run, n - run);
}

void kolv_utf8_fix(char *s, size_t cap)
{
    size_t n = strlen(s);
    if (kolv_utf8_valid(s, n))
        return;
    // A separate buffer is needed because a replacement turns one byte into three and would
    // overwrite input not yet read.
    char out[512];
    size_t room = (cap < sizeof out ? cap : sizeof out) - 1, o = 0;
    const unsigned char *p = (const unsigned char *)s;
    for (size_t i = 0; i < n;) {
        size_t k = kolv_utf8_seq(p + i, n - i);
        const char *piece = k ? s + i : "\xEF\xBF\xBD";
        size_t len = k ? k : 3;
        // Stops before a piece that does not fit whole: with cap 200 the room is 199, so after 197
        // bytes a three-byte piece ends the text.
        if (o + len > room)
            break;
        memcpy(out + o, piece, len);
        o += len;
        i += k ? k : 1;
    }
    memcpy(s, out, o);
    s[o] = '\0';
}

}  // namespace kolv
