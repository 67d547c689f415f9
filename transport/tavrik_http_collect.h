// Helpers for code that drives an extension directly: header lookup in a
// request, a collector for a whole response, the strict Content-Range
// reader and a one-range GET. The library's own runner does not use them.
#ifndef TAVRIK_HTTP_COLLECT_H
#define TAVRIK_HTTP_COLLECT_H

#include <stddef.h>
#include <stdint.h>

#include "tavrik_http.h"
#include "tavrik_http_util.h"

namespace kolv {

// A whole response. hdrs holds name, NUL, value, NUL for every header in the
// order received; ":status" goes to code instead. With max non-zero the body
// keeps at most max bytes and truncated marks that the transfer was stopped.
struct tavrik_collect {
    tavrik_buf body;
    tavrik_buf hdrs;
    long code;
    size_t max;
    int truncated;
};

// The value of the first request header line called name (ASCII case
// ignored), after the colon and any blanks or tabs; null when there is none.
const char *tavrik_header_get(const tavrik_http_request *rq, const char *name);
// The value of the first collected header called name (ASCII case ignored).
const char *tavrik_hdrs_get(const tavrik_buf *hdrs, const char *name);

// Reads a Content-Range value ("bytes a-b/total", "bytes */total", ...)
// strictly; absent parts read -1. 0 when accepted, -1 otherwise.
int tavrik_content_range(const char *v, int64_t *a, int64_t *b, int64_t *total);

void tavrik_collect_init(tavrik_collect *c, size_t max);
// The collector's on_header and on_body callbacks (user is the collector).
int tavrik_collect_header(void *user, const char *name, const char *value);
int tavrik_collect_body(void *user, const void *data, size_t n);
void tavrik_collect_free(tavrik_collect *c);

// GETs bytes start to end (inclusive) of url into c. When the server ignored
// the range and sent the whole resource with 200, the bytes before start are
// dropped from the body (all of it when it ends before start). Returns the extension's code, or -1
// with "bad range args" for arguments that make no range.
int tavrik_http_range(const tavrik_http *h, const char *url, int64_t start, int64_t end,
                      tavrik_collect *c, long *status, char **out_err);

}  // namespace kolv

#endif
