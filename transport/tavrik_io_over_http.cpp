// The adapter's static interface and its GET and POST over request().
#include "tavrik_io_over_http.h"

#include <string.h>

#include "kolv_alloc.h"
#include "tavrik_http_util.h"

namespace kolv {

static int io_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
static int io_post(void *ctx, const char *url, const char *body, const char *content_type,
                   char **out_body, long *http_code, char **out_err);
static void io_free_buf(void *ctx, void *p);

// One context and one interface for the whole process, constant-initialised
// so that loading the library runs no code.
static tavrik_io_http_ctx g_over_ctx = {TAVRIK_IO_HTTP_MAGIC, sizeof(tavrik_io_http_ctx), nullptr,
                                        nullptr};
static tavrik_io g_over_io = {&g_over_ctx, io_get, io_post, io_free_buf};

const tavrik_io *tavrik_io_over_http(const tavrik_http *http, void *user)
{
    if (!http)
        return nullptr;
    // Handler calls read the context on other threads while a host
    // re-targets it; the stores are atomic so a reader sees one whole pointer.
    __atomic_store_n(&g_over_ctx.http, http, __ATOMIC_RELEASE);
    __atomic_store_n(&g_over_ctx.user, user, __ATOMIC_RELEASE);
    return &g_over_io;
}

// The body as it arrives. oom remembers that a piece could not be kept: the
// body is then incomplete and must not be handed out as if it were whole.
struct strsink {
    tavrik_buf b;
    int oom;
};

static int str_body(void *u, const void *d, size_t n)
{
    strsink *s = (strsink *)u;
    if (tavrik_buf_add(&s->b, d, n) == 0)
        return 0;
    s->oom = 1;
    return 1;
}

static int io_do(const char *method, const char *url, const char *body, const char *ctype,
                 const tavrik_http *h, char **out_body, long *http_code, char **out_err)
{
    if (!h) {
        *out_err = tavrik_strdup("io_over_http: no transport installed");
        return -1;
    }
    tavrik_http_request rq;
    memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url;
    char line[256];
    const char *lines[1] = {line};
    if (body) {
        if (tavrik_header_line("Content-Type", ctype ? ctype : "application/x-www-form-urlencoded",
                               line, sizeof line) != 0) {
            *out_err = tavrik_strdup("bad content type");
            return -1;
        }
        rq.headers = lines;
        rq.header_count = 1;
        rq.body = body;
        rq.body_len = strlen(body);
    }
    strsink s;
    memset(&s, 0, sizeof s);
    rq.on_body = str_body;
    rq.user = &s;
    *out_body = nullptr;
    int rc = h->request(h->ctx, &rq, http_code, out_err);
    if (rc == 0 && *out_err) {
        // An engine may leave a text even on success; the interface promises
        // one only on failure, so a host would never release this one.
        if (h->free_buf)
            h->free_buf(h->ctx, *out_err);
        *out_err = nullptr;
    }
    if (rc != 0) {
        tavrik_buf_free(&s.b);
        return rc;
    }
    // The appended NUL makes an empty body an allocated "" as well.
    if (s.oom || tavrik_buf_addc(&s.b, '\0') != 0) {
        tavrik_buf_free(&s.b);
        *out_err = tavrik_strdup("oom");
        return -1;
    }
    *out_body = (char *)s.b.p;
    return 0;
}

static int io_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err)
{
    return io_do("GET", url, nullptr, nullptr, tavrik_http_from_ctx(ctx), out_body, http_code,
                 out_err);
}

static int io_post(void *ctx, const char *url, const char *body, const char *content_type,
                   char **out_body, long *http_code, char **out_err)
{
    return io_do("POST", url, body ? body : "", content_type, tavrik_http_from_ctx(ctx), out_body,
                 http_code, out_err);
}

static void io_free_buf(void *, void *p)
{
    kolv_free(p);
}

}  // namespace kolv
