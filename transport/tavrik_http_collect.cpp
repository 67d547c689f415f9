// Response collection, header lookup, Content-Range and ranged GET.
#include "tavrik_http_collect.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kolv_text.h"

namespace kolv {

// Searches whole "Name: value" lines; the first match wins. The result points into the caller's
// line past the blanks, so it lives only as long as that line.
const char *tavrik_header_get(const tavrik_http_request *rq, const char *name)
{
    if (!rq || !name || !*name || !rq->headers || rq->header_count == 0)
        return nullptr;
    size_t k = strlen(name);
    for (size_t i = 0; i < rq->header_count; i++) {
        const char *line = rq->headers[i];
        // The colon must follow at once, so that "Range" does not match a line "Range-Unit: x".
        if (!line || kolv_ascii_ncasecmp(line, name, k) != 0 || line[k] != ':')
            continue;
        const char *v = line + k + 1;
        while (*v == ' ' || *v == '\t')
            v++;
        return v;
    }
    return nullptr;
}

// Walks the name and value strings that tavrik_collect_header stores back to back, each with its
// NUL. The result points into the buffer, so a later append may invalidate it.
const char *tavrik_hdrs_get(const tavrik_buf *hdrs, const char *name)
{
    if (!hdrs || !name || !hdrs->p)
        return nullptr;
    const char *base = (const char *)hdrs->p;
    size_t k = strlen(name);
    size_t at = 0;
    while (at < hdrs->n) {
        const char *n = base + at;
        size_t nl = strlen(n);
        const char *v = n + nl + 1;
        if (nl == k && kolv_ascii_ncasecmp(n, name, k) == 0)
            return v;
        // Steps over both strings and their NULs: "ETag" with value "x" takes 5 + 2 = 7 bytes.
        at += nl + 1 + strlen(v) + 1;
    }
    return nullptr;
}

int tavrik_content_range(const char *v, int64_t *a, int64_t *b, int64_t *total)
{
    *a = *b = *total = -1;
    if (!v || strncmp(v, "bytes", 5) != 0)
        return -1;
    const char *p = v + 5;
    while (*p == ' ')
        p++;
    if (*p == '*') {
        p++;
    } else if (*p) {
        int64_t first = kolv_digits(p, &p);
        if (first < 0 || *p != '-')
            return -1;
        *a = first;
        p++;
        if (*p == '*') {
            p++;
        } else {
            int64_t last = kolv_digits(p, &p);
            if (last < 0 || (*p && *p != '/') || last < first)
                return -1;
            *b = last;
        }
    }
    if (!*p)
        return 0;
    if (*p != '/')
        return -1;
    p++;
    if (p[0] == '*' && !p[1])
        return 0;
    int64_t t = kolv_digits(p, &p);
    if (t < 0 || *p || (*a >= 0 && *b >= 0 && *a > t))
        return -1;
    *total = t;
    return 0;
}

void tavrik_collect_init(tavrik_collect *c, size_t max)
{
    memset(c, 0, sizeof *c);
    // A max of 0 means no bound on the body.
    c->max = max;
}

// The ":status" pseudo-header goes to code, not into hdrs; a later one replaces it. Returns 1 when
// the buffer cannot grow.
int tavrik_collect_header(void *user, const char *name, const char *value)
{
    tavrik_collect *c = (tavrik_collect *)user;
    if (strcmp(name, ":status") == 0) {
        c->code = strtol(value ? value : "", nullptr, 10);
        return 0;
    }
    // Both terminators are stored, so each pair reads as two C strings.
    if (tavrik_buf_add(&c->hdrs, name, strlen(name) + 1) != 0)
        return 1;
    if (!value)
        value = "";
    return tavrik_buf_add(&c->hdrs, value, strlen(value) + 1) != 0 ? 1 : 0;
}

int tavrik_collect_body(void *user, const void *data, size_t n)
{
    tavrik_collect *c = (tavrik_collect *)user;
    // Subtracting avoids the overflow that body.n + n could meet. With max 10 and 8 bytes held, a
    // piece of 5 adds 2, sets truncated and returns 1; a piece of 2 fits exactly and is no
    // truncation.
    if (c->max && n > c->max - c->body.n) {
        size_t room = c->max - c->body.n;
        if (room)
            tavrik_buf_add(&c->body, data, room);
        c->truncated = 1;
        return 1;
    }
    if (n == 0)
        return 0;
    return tavrik_buf_add(&c->body, data, n) != 0 ? 1 : 0;
}

void tavrik_collect_free(tavrik_collect *c)
{
    tavrik_buf_free(&c->body);
    tavrik_buf_free(&c->hdrs);
}

// Both ends are included, and an open end of -1 is refused. c must be initialised beforehand, and
// the caller frees it on failure too.
int tavrik_http_range(const tavrik_http *h, const char *url, int64_t start, int64_t end,
                      tavrik_collect *c, long *status, char **out_err)
{
    if (end < start || start < 0 || !h || !url || !c) {
        *out_err = tavrik_strdup("bad range args");
        return -1;
    }
    char line[128];
    snprintf(line, sizeof line, "Range: bytes=%lld-%lld", (long long)start, (long long)end);
    const char *lines[1] = {line};
    tavrik_http_request rq;
    memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url;
    rq.headers = lines;
    rq.header_count = 1;
    rq.on_header = tavrik_collect_header;
    rq.on_body = tavrik_collect_body;
    rq.user = c;
    int rc = h->request(h->ctx, &rq, status, out_err);
    // A 200 means the server ignored the range and sent the file from byte 0, so the first start
    // bytes are cut: start 100 with 150 bytes leaves 50. Nothing is cut after end.
    if (rc != 0 || start == 0 || *status != 200)
        return rc;
    // The offset stays 64-bit until it is known to lie inside the body: on a
    // 32-bit system a start at 4 GiB would otherwise wrap to a small number.
    // A body that ends before start holds nothing of the range.
    if ((uint64_t)c->body.n <= (uint64_t)start) {
        c->body.n = 0;
    } else {
        size_t skip = (size_t)start;
        memmove(c->body.p, c->body.p + skip, c->body.n - skip);
        c->body.n -= skip;
    }
    // The move carries only the counted bytes, so the terminator is written again at the new
    // length.
    if (c->body.p)
        c->body.p[c->body.n] = '\0';
    return rc;
}

}  // namespace kolv
