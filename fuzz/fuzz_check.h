// What every fuzz target shares: a check that turns a broken invariant into a
// crash libFuzzer reports, and reference checks written independently of the
// library, so that a fault in the library's own helper cannot hide itself.
#ifndef KOLV_FUZZ_CHECK_H
#define KOLV_FUZZ_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

[[noreturn]] inline void fuzz_fail(const char *file, int line, const char *what)
{
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond))                                                                             \
            fuzz_fail(__FILE__, __LINE__, #cond);                                                \
    } while (0)

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
inline bool fuzz_utf8_ok(const char *text, size_t n)
{
    const unsigned char *s = (const unsigned char *)text;
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (size_t k = 2; k < len; k++)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

inline bool fuzz_utf8_ok(const char *s) { return fuzz_utf8_ok(s, strlen(s)); }

// The canonical path form: "/" alone, or "/" followed by segments joined by
// single "/", none of them "." or "..", without a trailing "/" and without
// a byte 1..31, backslash or DEL.
inline bool fuzz_canonical(const char *p)
{
    if (p[0] != '/')
        return false;
    if (p[1] == '\0')
        return true;
    const char *seg = p + 1;
    for (;;) {
        const char *e = strchr(seg, '/');
        size_t n = e ? (size_t)(e - seg) : strlen(seg);
        if (n == 0 || (n == 1 && seg[0] == '.') || (n == 2 && seg[0] == '.' && seg[1] == '.'))
            return false;
        for (size_t i = 0; i < n; i++) {
            unsigned char c = (unsigned char)seg[i];
            if (c < 32 || c == '\\' || c == 127)
                return false;
        }
        if (!e)
            return true;
        seg = e + 1;
    }
}

// True when path (canonical) is dir itself or lies below it.
inline bool fuzz_within(const char *path, const char *dir)
{
    size_t n = strlen(dir);
    if (strcmp(dir, "/") == 0)
        return true;
    return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The fuzzer's bytes as a NUL-terminated text, cut at the first NUL.
inline std::string fuzz_text(const uint8_t *data, size_t size)
{
    const char *s = (const char *)data;
    return std::string(s, strnlen(s, size));
}

#endif
