// The text and buffer helpers both the library and the transport kit use:
// the growth rule of every byte buffer, string copies and the wipe of
// secrets, ASCII case compare, the UTF-8 sequence reader, the HTTP token
// check and the reader of plain decimal numbers. Nothing here aborts on
// exhausted memory.
#ifndef KOLV_TEXT_H
#define KOLV_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace kolv {

// The growth rule of every byte buffer of the library: makes room at *p for
// used + k bytes and a terminator, doubling the capacity from 64 (or from
// *cap) up to KOLV_GROW_GENTLE and adding a quarter past it. Blocks that
// large are mappings of their own in the usual heaps (glibc's threshold
// never rises past 32 MiB on 64-bit systems, musl's is far lower), which
// grow by remapping their pages rather than by a copy, so the small steps
// cost no copy and the last one asks for a quarter more than the buffer
// holds rather than up to twice as much. 0, or -1 on size overflow or
// allocation failure with *p and *cap unchanged.
enum { KOLV_GROW_GENTLE = 32 << 20 };
int kolv_grow(void **p, size_t *cap, size_t used, size_t k);

// Zeroes n bytes in a way the compiler cannot drop, for secrets that go
// back to the heap.
void kolv_wipe(void *p, size_t n);

// NUL-terminated copies from the library's allocator; null on exhausted
// memory (and kolv_strdup of null is null).
char *kolv_strndup(const char *s, size_t n);
char *kolv_strdup(const char *s);

int kolv_ascii_ncasecmp(const char *a, const char *b, size_t n);
int kolv_ascii_casecmp(const char *a, const char *b);
static inline unsigned char kolv_ascii_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Length of the well-formed UTF-8 sequence at s (r bytes remain), 0 when
// none starts there (RFC 3629: no overlongs, surrogates or values past
// U+10FFFF).
size_t kolv_utf8_seq(const unsigned char *s, size_t r);

// 1 when s is an HTTP token (RFC 7230): digits, ASCII letters and
// !#$%&'*+-.^_`|~ only, at least one byte. Null, empty, colon, blanks,
// controls and bytes above 127 give 0.
int kolv_header_name_ok(const char *s);

// The run of decimal digits at s, without sign or blanks, read up to at
// most digits of them (a longer run ends there), with *end set past it; -1
// (and *end untouched) when there is none or its value passes max (at most
// INT64_MAX, the default).
int64_t kolv_digits(const char *s, const char **end, int64_t max = INT64_MAX,
                    size_t digits = (size_t)-1);

}  // namespace kolv

#endif
