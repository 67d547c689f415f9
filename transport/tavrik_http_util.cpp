// The kit's buffer, string copies, token and header-line checks, and the
// acceptance rule for extensions.
#include "tavrik_http_util.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_text.h"

namespace kolv {

int tavrik_buf_add(tavrik_buf *b, const void *d, size_t n)
{
    if (kolv_grow((void **)&b->p, &b->cap, b->n, n) != 0)
        return -1;
    if (n)
        memcpy(b->p + b->n, d, n);
    b->n += n;
    b->p[b->n] = '\0';
    return 0;
}

int tavrik_buf_addc(tavrik_buf *b, unsigned char c)
{
    return tavrik_buf_add(b, &c, 1);
}

int tavrik_buf_adds(tavrik_buf *b, const char *s)
{
    return tavrik_buf_add(b, s, strlen(s));
}

void tavrik_buf_free(tavrik_buf *b)
{
    kolv_free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

// The kit's copies are the library's: same rule, same allocator.
char *tavrik_strndup(const char *s, size_t n)
{
    return kolv_strndup(s, n);
}

char *tavrik_strdup(const char *s)
{
    return kolv_strdup(s);
}

int tavrik_method_ok(const char *m)
{
    return kolv_header_name_ok(m) && strlen(m) <= 32;
}

int tavrik_header_line(const char *name, const char *value, char *out, size_t n)
{
    if (!name || !out || n < 4 || !kolv_header_name_ok(name))
        return -1;
    if (!value)
        value = "";
    for (const unsigned char *v = (const unsigned char *)value; *v; v++)
        if (*v < 0x20 || *v == 0x7F)
            return -1;
    int len = snprintf(out, n, "%s: %s", name, value);
    return (len >= 0 && (size_t)len < n) ? 0 : -1;
}

int tavrik_http_ok(const tavrik_http *h)
{
    return h && h->struct_size >= TAVRIK_HTTP_SIZE_V1 && h->abi == 1 && h->request;
}

const tavrik_http *tavrik_http_from_ctx(const void *ctx)
{
    if (!ctx)
        return nullptr;
    // Only the two leading words are read before the tag is known to match:
    // a host's own context may be no larger than that.
    uint32_t head[2];
    memcpy(head, ctx, sizeof head);
    if (head[0] != TAVRIK_IO_HTTP_MAGIC || head[1] < sizeof(tavrik_io_http_ctx))
        return nullptr;
    const tavrik_io_http_ctx *x = (const tavrik_io_http_ctx *)ctx;
    const tavrik_http *h = __atomic_load_n(&x->http, __ATOMIC_ACQUIRE);
    return tavrik_http_ok(h) ? h : nullptr;
}

const tavrik_http *tavrik_http_of(const tavrik_io *io)
{
    return io ? tavrik_http_from_ctx(io->ctx) : nullptr;
}

}  // namespace kolv
