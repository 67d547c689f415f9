// Header guards, Base64 and random bytes.
#include "kolv_util_check.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace kolv {

int kolv_header_value_ok(const char *s)
{
    if (!s)
        return 0;
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if ((*p < 32 && *p != '\t') || *p == 127)
            return 0;
    return 1;
}

int kolv_credential_ok(const char *s)
{
    if (!s)
        return 0;
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if ((*p < 32 && *p != '\t') || *p == 127)
            return 0;
    return 1;
}

void kolv_base64(const void *d, size_t n, kolv_buf *out)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *s = (const unsigned char *)d;
    for (size_t i = 0; i < n; i += 3) {
        size_t left = n - i;
        unsigned long v = (unsigned long)s[i] << 16;
        if (left > 1)
            v |= (unsigned long)s[i + 1] << 8;
        if (left > 2)
            v |= s[i + 2];
        char g[4] = {t[(v >> 18) & 63], t[(v >> 12) & 63], left > 1 ? t[(v >> 6) & 63] : '=',
                     left > 2 ? t[v & 63] : '='};
        // A group that cannot be stored is dropped; the rest still follows.
        (void)kolv_buf_add(out, g, 4);
    }
}

int kolv_random(void *out, size_t n)
{
    // Close-on-exec: a host that forks and execs on another thread must not
    // hand the descriptor to the child.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned char *p = (unsigned char *)out;
    size_t got = 0;
    while (got < n) {
        ssize_t k = read(fd, p + got, n - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += (size_t)k;
    }
    close(fd);
    return got == n ? 0 : -1;
}

}  // namespace kolv
