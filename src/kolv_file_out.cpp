// Download files: exclusive creation and buffered writes.
#include "kolv_file_out.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "kolv_alloc.h"

namespace kolv {

// Media files pass 2 GiB: on a 32-bit system the file must be opened as a
// large file whatever offset size the build chose.
#ifdef O_LARGEFILE
static const int k_large = O_LARGEFILE;
#else
static const int k_large = 0;
#endif

int kolv_out_open(kolv_out *o, const char *path, size_t cap)
{
    o->fd = -1;
    o->n = 0;
    o->cap = cap;
    o->buf = (unsigned char *)kolv_malloc(cap);
    if (!o->buf)
        return -2;
    // A leftover of an earlier download, or anything planted in a shared
    // folder: unlink() removes a symlink itself, never its target, and
    // O_EXCL then refuses whatever appears in between.
    if (unlink(path) != 0 && errno != ENOENT) {
        int e = errno;
        kolv_free(o->buf);
        o->buf = nullptr;
        errno = e;
        return -1;
    }
    o->fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | k_large, 0666);
    if (o->fd < 0) {
        int e = errno;
        kolv_free(o->buf);
        o->buf = nullptr;
        errno = e;
        return -1;
    }
    return 0;
}

// Writes all n bytes, across short writes and interruptions.
static int write_all(int fd, const unsigned char *d, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, d, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return -1;
        d += (size_t)k;
        n -= (size_t)k;
    }
    return 0;
}

static int flush(kolv_out *o)
{
    int rc = write_all(o->fd, o->buf, o->n);
    o->n = 0;
    return rc;
}

int kolv_out_write(kolv_out *o, const void *d, size_t n)
{
    const unsigned char *p = (const unsigned char *)d;
    while (n > 0) {
        if (o->n == 0 && n >= o->cap)
            return write_all(o->fd, p, n);
        size_t k = o->cap - o->n < n ? o->cap - o->n : n;
        memcpy(o->buf + o->n, p, k);
        o->n += k;
        p += k;
        n -= k;
        if (o->n == o->cap && flush(o) != 0)
            return -1;
    }
    return 0;
}

int kolv_out_close(kolv_out *o)
{
    int rc = 0;
    if (o->fd >= 0) {
        if (o->n && flush(o) != 0)
            rc = -1;
        if (close(o->fd) != 0)
            rc = -1;
        o->fd = -1;
    }
    kolv_free(o->buf);
    o->buf = nullptr;
    o->n = 0;
    return rc;
}

}  // namespace kolv
