/*
 * Adapts an HTTP extension's request call, which delivers the answer in pieces, to a GET and POST
 * interface that returns it as one string. Both entry points go through exchange, which gathers
 * the pieces in a local string and hands out malloc'd copies. http_io_init must have filled the
 * record first, since exchange takes its extension from the context set there.
 */
#include "http_io.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace kolv_tool {

namespace {

int collect(void *user, const void *data, size_t n)
{
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
    return 0;
}

// One exchange with the whole answer collected; texts handed out are malloc'd,
// released by free_buf below.
int exchange(void *ctx, const char *method, const char *url, const char *body,
             const char *content_type, char **out_body, long *http_code, char **out_err)
{
    const tavrik_http *http = static_cast<HttpIo::Ctx *>(ctx)->http;
    *out_body = nullptr;
    *out_err = nullptr;
    *http_code = 0;
    // Must outlive the request call, because lines points into this string's buffer.
    std::string header = std::string("Content-Type: ") + (content_type ? content_type : "");
    const char *lines[1] = {header.c_str()};

    tavrik_http_request rq;
    memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url;
    rq.headers = lines;
    rq.header_count = body ? 1 : 0;
    rq.body = body;
    rq.body_len = body ? strlen(body) : 0;
    std::string answer;
    rq.on_body = collect;
    rq.user = &answer;

    char *err = nullptr;
    int rc = http->request(http->ctx, &rq, http_code, &err);
    // The extension's text is copied and given back to its own free_buf, since the caller releases
    // what it gets with io_free instead.
    if (err) {
        *out_err = strdup(err);
        if (http->free_buf)
            http->free_buf(http->ctx, err);
    }
    if (rc != 0) {
        if (!*out_err)
            *out_err = strdup("transport failure");
        return -1;
    }
    *out_body = strdup(answer.c_str());
    // A 404 for which the extension returned 0 also ends here as success: the caller has to look
    // at *http_code.
    return *out_body ? 0 : -1;
}

int io_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err)
{
    return exchange(ctx, "GET", url, nullptr, nullptr, out_body, http_code, out_err);
}

int io_post(void *ctx, const char *url, const char *body, const char *content_type, char **out_body,
            long *http_code, char **out_err)
{
    // A null body becomes an empty one, so that exchange still sends the Content-Type header, with
    // length 0.
    return exchange(ctx, "POST", url, body ? body : "", content_type, out_body, http_code, out_err);
}

void io_free(void *, void *p)
{
    free(p);
}

}  // namespace

// io.ctx points into hio itself, so a copy of the record would still refer to the original's
// context.
void http_io_init(HttpIo *hio, const tavrik_http *http)
{
    hio->ctx.zero[0] = hio->ctx.zero[1] = 0;
    hio->ctx.http = http;
    hio->io.ctx = &hio->ctx;
    hio->io.http_get = io_get;
    hio->io.http_post = io_post;
    hio->io.free_buf = io_free;
}

}  // namespace kolv_tool
