// The growth rule, string copies and wipe, ASCII case compare, the UTF-8
// sequence reader and the header token check.
#include "kolv_text.h"

#include <stdint.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_util_blocks.h"

namespace kolv {

int kolv_grow(void **p, size_t *cap, size_t used, size_t k)
{
    if (k > (size_t)-1 - used - 1)
        return -1;
    size_t need = used + k + 1;
    if (need <= *cap)
        return 0;
    // No capacity past the top bit: such a size is an overflow on its way.
    const size_t top = ~((size_t)-1 >> 1);
    size_t c = *cap ? *cap : 64;
    // From an empty buffer, need 201 takes c through 64, 128 and 256; at 32 MiB the next step is 8
    // MiB. Testing c > top first keeps top - c from wrapping.
    while (c < need) {
        size_t step = c < KOLV_GROW_GENTLE ? c : c / 4;
        if (c > top || step > top - c)
            return -1;
        c += step;
    }
    // Passes need as well as c, because a kept block smaller than c will do if it holds need; *cap
    // may then differ from c.
    if (c >= KOLV_BLOCK_MIN)
        return kolv_block_grow(p, cap, used, need, c);
    void *q = kolv_realloc(*p, c);
    if (!q)
        return -1;
    *p = q;
    *cap = c;
    return 0;
}

void kolv_wipe(void *p, size_t n)
{
    volatile unsigned char *v = (volatile unsigned char *)p;
    while (n--)
        *v++ = 0;
}

char *kolv_strndup(const char *s, size_t n)
{
    // n + 1 would wrap to 0 here.
    if (n == (size_t)-1)
        return nullptr;
    char *p = (char *)kolv_malloc(n + 1);
    if (!p)
        return nullptr;
    // Copies exactly n bytes without stopping at a NUL, so all n must be readable.
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *kolv_strdup(const char *s)
{
    return s ? kolv_strndup(s, strlen(s)) : nullptr;
}

int kolv_ascii_ncasecmp(const char *a, const char *b, size_t n)
{
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (size_t i = 0; i < n; i++) {
        int ca = kolv_ascii_lower(x[i]), cb = kolv_ascii_lower(y[i]);
        if (ca != cb)
            return ca - cb;
        // Both bytes are 0 here; stopping at the shared terminator is what lets kolv_ascii_casecmp
        // pass an unlimited n.
        if (ca == 0)
            return 0;
    }
    return 0;
}

int kolv_ascii_casecmp(const char *a, const char *b)
{
    return kolv_ascii_ncasecmp(a, b, (size_t)-1);
}

size_t kolv_utf8_seq(const unsigned char *s, size_t r)
{
    // Read before r is checked, so r must be at least 1.
    unsigned c = s[0];
    if (c < 0x80)
        return 1;
    size_t len;
    uint32_t v, min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (r < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // The lead byte alone does not settle validity: E0 80 AF decodes to 0x2F, below min 0x800, ED
    // A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (v < min || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
        return 0;
    return len;
}

static const char tchar[] = "!#$%&'*+-.^_`|~";

static int is_tchar(unsigned char ch)
{
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))
        return 1;
    // strchr also finds the terminator, so NUL is excluded first.
    return ch != '\0' && strchr(tchar, ch) != nullptr;
}

int kolv_header_name_ok(const char *s)
{
    if (!s || !*s)
        return 0;
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if (!is_tchar(*p))
            return 0;
    return 1;
}

int64_t kolv_digits(const char *s, const char **end, int64_t max, size_t digits)
{
    if (digits == 0 || *s < '0' || *s > '9' || max < 0)
        return -1;
    // Listings read two numbers per entry: no division per digit.
    const int64_t lim = max / 10, last = max % 10;
    int64_t v = 0;
    size_t i = 0;
    for (; i < digits && s[i] >= '0' && s[i] <= '9'; i++) {
        int d = s[i] - '0';
        // Tested before multiplying, so v * 10 + d cannot overflow. With max 255, lim is 25 and
        // last is 5: after 25, a 5 is accepted and a 6 refused.
        if (v > lim || (v == lim && d > last))
            return -1;
        v = v * 10 + d;
    }
    *end = s + i;
    return v;
}

}  // namespace kolv
