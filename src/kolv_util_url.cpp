// Server URL parsing, canonical paths and percent escapes.
#include "kolv_util_url.h"

#include <string.h>

#include "kolv.h"

namespace kolv {

// Turns a server address into scheme, host, port and path, and converts paths between raw,
// canonical and percent-escaped forms. The URL parser cuts the text at the end of the authority,
// checks each part against its own rules and hands the port digits to the port reader. The path it
// stores is still escaped, whereas normalising and encoding work on decoded text, so a caller
// decodes first, then normalises. No state is shared between calls; results go into the caller's
// struct, array or buffer.
enum { URL_HOST_MAX = 255, URL_PATH_MAX = 4095, NORM_INPUT_MAX = 4095 };

// The host goes into every request URL as written, so nothing in it may end
// or escape the authority.
static int host_byte_ok(unsigned char ch)
{
    // Bytes from 128 up pass, since the parameter is unsigned.
    return ch > 32 && ch != '%' && ch != '\\' && ch != 127;
}

int kolv_url_port(const char *p, size_t n, int *port)
{
    if (n == 0)
        return -1;
    long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        // The limit is tested after every digit, so v cannot overflow however long the text is;
        // leading zeros are accepted, and "0080" gives 80.
        v = v * 10 + (p[i] - '0');
        if (v > 65535)
            return -1;
    }
    if (v == 0)
        return -1;
    *port = (int)v;
    return 0;
}

int kolv_url_parse(const char *url, kolv_url *u)
{
    // The zero fill also terminates host, which is later copied without a NUL.
    memset(u, 0, sizeof *u);
    if (!url)
        return KOLV_ERR_INVALID_ARG;
    const char *a;
    if (kolv_ascii_ncasecmp(url, "https://", 8) == 0) {
        memcpy(u->scheme, "https", 6);
        u->port = 443;
        a = url + 8;
    } else if (kolv_ascii_ncasecmp(url, "http://", 7) == 0) {
        memcpy(u->scheme, "http", 5);
        u->port = 80;
        a = url + 7;
    } else {
        return KOLV_ERR_INVALID_ARG;
    }

    // Only the authority is searched for "@", so one in the path is accepted.
    size_t alen = strcspn(a, "/?#");
    if (memchr(a, '@', alen))
        return KOLV_ERR_INVALID_ARG;
    size_t hlen;
    if (a[0] == '[') {
        // The search runs to the end of the string, so a bracket found in the path has to be ruled
        // out by comparing with alen.
        const char *close = strchr(a, ']');
        if (!close || (size_t)(close - a) >= alen)
            return KOLV_ERR_INVALID_ARG;
        hlen = (size_t)(close - a) + 1;
    } else {
        const char *colon = (const char *)memchr(a, ':', alen);
        hlen = colon ? (size_t)(colon - a) : alen;
    }
    if (hlen == 0 || hlen > URL_HOST_MAX)
        return KOLV_ERR_INVALID_ARG;
    for (size_t i = 0; i < hlen; i++)
        if (!host_byte_ok((unsigned char)a[i]))
            return KOLV_ERR_INVALID_ARG;
    memcpy(u->host, a, hlen);

    // After a bracketed host only a port may follow: "[::1]x" is refused here, and so is "host:",
    // whose port is empty.
    if (hlen < alen) {
        if (a[hlen] != ':' || kolv_url_port(a + hlen + 1, alen - hlen - 1, &u->port) != 0)
            return KOLV_ERR_INVALID_ARG;
        u->port_explicit = 1;
    }

    const char *path = a + alen;
    size_t plen = strlen(path);
    if (plen > URL_PATH_MAX)
        return KOLV_ERR_INVALID_ARG;
    for (size_t i = 0; i < plen; i++) {
        unsigned char ch = (unsigned char)path[i];
        if (ch == '?' || ch == '#' || ch < 32 || ch == 127)
            return KOLV_ERR_INVALID_ARG;
    }
    memcpy(u->path, path, plen + 1);
    return 0;
}

// Per byte of a path: 1 for what no segment may hold (1..31, backslash,
// DEL), 2 for the separator, 0 otherwise. Every href of a listing passes
// here, so a segment is scanned with one lookup per byte.
struct path_bytes {
    unsigned char v[256];
    constexpr path_bytes() : v()
    {
        for (int c = 1; c <= 31; c++)
            v[c] = 1;
        v['\\'] = v[127] = 1;
        v['/'] = 2;
    }
};
constexpr path_bytes k_path_bytes;

int kolv_path_norm(const char *path, char *out, size_t n, int *is_dir)
{
    if (!path || n < 2)
        return KOLV_ERR_INVALID_ARG;
    size_t len = strnlen(path, NORM_INPUT_MAX + 1);
    if (len > NORM_INPUT_MAX)
        return KOLV_ERR_INVALID_ARG;
    // Set before the segments are checked, so *is_dir may be written even when the path is then
    // refused.
    if (is_dir)
        *is_dir = len > 0 && path[len - 1] == '/';

    size_t o = 0;
    out[o++] = '/';
    size_t i = 0;
    for (;;) {
        while (i < len && path[i] == '/')
            i++;
        if (i == len)
            break;
        size_t s = i;
        for (; i < len; i++) {
            unsigned char kind = k_path_bytes.v[(unsigned char)path[i]];
            if (kind == 1)
                return KOLV_ERR_UNSAFE_PATH;
            if (kind == 2)
                break;
        }
        size_t sl = i - s;
        if ((sl == 1 && path[s] == '.') || (sl == 2 && path[s] == '.' && path[s + 1] == '.'))
            return KOLV_ERR_UNSAFE_PATH;
        // The leading "/" already separates the first segment. For "/a//b/", "a" goes straight
        // after it and "b" first gets its own "/", giving "/a/b".
        if (o > 1) {
            if (o + 1 >= n)
                return KOLV_ERR_INVALID_ARG;
            out[o++] = '/';
        }
        // Equality is refused too, because the final NUL needs one more byte.
        if (o + sl >= n)
            return KOLV_ERR_INVALID_ARG;
        memcpy(out + o, path + s, sl);
        o += sl;
    }
    out[o] = '\0';
    // Empty input also ends here, as the root.
    if (is_dir && o == 1)
        *is_dir = 1;
    return 0;
}

static int kept_in_path(unsigned char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '.' || ch == '/' || ch == '_' || ch == '~';
}

int kolv_path_encode(const char *path, kolv_buf *out)
{
    static const char hex[] = "0123456789ABCDEF";
    if (kolv_buf_add(out, "", 0) != 0)
        return -1;
    const unsigned char *p = (const unsigned char *)path;
    while (*p) {
        const unsigned char *s = p;
        while (*p && kept_in_path(*p))
            p++;
        if (p > s && kolv_buf_add(out, s, (size_t)(p - s)) != 0)
            return -1;
        if (!*p)
            break;
        // "%" is escaped like any other byte, so encoding twice changes the text: "%20" becomes
        // "%2520".
        char esc[3] = {'%', hex[*p >> 4], hex[*p & 15]};
        if (kolv_buf_add(out, esc, 3) != 0)
            return -1;
        p++;
    }
    return 0;
}

int kolv_pct_decode(const char *d, size_t n, kolv_buf *out)
{
    // An offset stays valid if the append moves the buffer.
    size_t at = out->n;
    if (kolv_buf_add(out, d, n) != 0)
        return -1;
    // Decoding never lengthens the text, so it runs over the copy in place:
    // one append per call, however many escapes an href holds.
    char *s = out->p + at;
    const char *pct = (const char *)memchr(s, '%', n);
    if (!pct)
        return 0;
    size_t o = (size_t)(pct - s);
    for (size_t i = o; i < n;) {
        int hi, lo;
        // The length test comes first, so a cut escape such as "a%2" is copied unchanged. Decoded
        // bytes are not read again: "%2541" gives "%41".
        if (s[i] == '%' && n - i >= 3 && (hi = kolv_hexv((unsigned char)s[i + 1])) >= 0 &&
            (lo = kolv_hexv((unsigned char)s[i + 2])) >= 0) {
            s[o++] = (char)(hi << 4 | lo);
            i += 3;
        } else {
            s[o++] = s[i++];
        }
    }
    out->n = at + o;
    out->p[out->n] = '\0';
    return 0;
}

}  // namespace kolv
