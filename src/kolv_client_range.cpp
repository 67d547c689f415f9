// Ranged downloads: one window of a remote file into the result's chunk
// buffer, with the fallbacks for servers that ignore Range or refuse a
// window that crosses the end of the file.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_config.h"
#include "kolv_client_transfer.h"

namespace kolv {

namespace {

// What the Content-Range of an answer said.
struct range_seen {
    int read;         // the header was there, had the right shape and agrees with itself
    int outside;      // it had the right shape, but its span runs backwards or past its total
    long long first;  // its first byte, -1 for the "*" form
    long long last;   // its last byte, -1 for the "*" form
};

// A size as the host sees it: a byte count, or -1 for unknown. A negative
// number from the server is no size at all.
long long size_or_unknown(long long v)
{
    return v >= 0 ? v : -1;
}

// One GET of the bytes start..end straight into dst (which holds them).
// The sink is emptied first, so it can serve the retry.
int fetch(kolv_client *c, kolv_result *r, const char *np, long long start, long long end,
          unsigned char *dst, sink *s, range_seen *seen)
{
    kolv_buf_free(&s->body);
    *s = sink_range(dst, start, end - start + 1);

    char range[64];
    snprintf(range, sizeof range, "bytes=%lld-%lld", start, end);
    kolv_buf url = {};
    hdrs h = {};
    int rc = kolv_c_get_request(c, np, range, &url, &h)
                 ? kolv_c_oom(c, r)
                 : run(c, r, "GET", url.p, &h, nullptr, 0, s);
    hdrs_free(&h);
    kolv_buf_free(&url);
    if (rc)
        return rc;

    long long total;
    seen->read = s->content_range[0] &&
                 parse_content_range(s->content_range, &seen->first, &seen->last, &total) == 0;
    // A span that ends past the file it claims to be part of (or before it
    // begins) says nothing reliable, not even the file's size.
    seen->outside = seen->read && seen->first >= 0 &&
                    (seen->last < seen->first || (total >= 0 && seen->last >= total));
    if (seen->outside)
        seen->read = 0;
    if (seen->read)
        r->range_total = size_or_unknown(total);
    return 0;
}

// A 416 that names the file size, for a window that starts inside the file
// and runs past its end: such a window is worth asking for again, cut at
// the end.
bool crosses_eof(const sink *s, const range_seen *seen, long long total, long long start,
                 long long end)
{
    return seen->read && s->status == 416 && total > 0 && start < total && end >= total;
}

// A 206 must be the span its Content-Range names. The window holds the
// span's bytes up to the window's end; a body that stops short of that is
// a connection cut or a lying server, not a short file: the file's end
// shows in the span itself. Bytes past the span are not the file's.
int judge_partial(kolv_client *c, kolv_result *r, const char *np, long long start, const sink *s,
                  const range_seen *seen)
{
    if (!s->content_range[0]) {
        kolv_warn(&r->diag, "206 without Content-Range");
        r->chunk_len = s->range.chunk_len;
        return 0;
    }
    if (seen->outside) {
        kolv_c_error(c, r, KOLV_ERR_HTTP, "GET %s: Content-Range '%.60s' lies outside the file", np,
                     s->content_range);
        return KOLV_ERR_HTTP;
    }
    if (!seen->read || seen->first != start) {
        kolv_c_error(c, r, KOLV_ERR_HTTP, "GET %s: Content-Range '%.60s' does not start at %lld",
                     np, s->content_range, start);
        return KOLV_ERR_HTTP;
    }
    uint64_t span = (uint64_t)(seen->last - seen->first) + 1;
    uint64_t due = span < (uint64_t)s->range.len ? span : (uint64_t)s->range.len;
    if ((uint64_t)s->range.chunk_len < due) {
        kolv_c_error(c, r, KOLV_ERR_TRANSPORT,
                     "GET %s: body ended after %llu of the %llu bytes of Content-Range '%.60s'", np,
                     (unsigned long long)s->range.chunk_len, (unsigned long long)due,
                     s->content_range);
        return KOLV_ERR_TRANSPORT;
    }
    r->chunk_len = (size_t)due;
    return 0;
}

int judge(kolv_client *c, kolv_result *r, const char *np, long long start, const sink *s,
          const range_seen *seen)
{
    if (s->encoded)
        return kolv_c_get_encoded(c, r, np, s);
    if (s->status == 200) {
        r->range_total = size_or_unknown(s->content_length);
        if (s->range.too_far) {
            kolv_c_error(c, r, KOLV_ERR_HTTP,
                         "GET %s: server ignores Range and start is beyond %llu bytes", np,
                         (unsigned long long)KOLV_SKIP_MAX);
            return KOLV_ERR_HTTP;
        }
        kolv_warn(&r->diag, "server ignored Range (HTTP 200): skipped %lld bytes in the stream",
                  (long long)s->range.skipped);
        r->chunk_len = s->range.chunk_len;
        return 0;
    }
    if (s->status == 206)
        return judge_partial(c, r, np, start, s, seen);
    int rc = kolv_c_get_refused(c, r, np, s);
    if (s->status == 416)
        kolv_c_error(c, r, rc, "GET %s: HTTP 416 range not satisfiable (file size %lld)", np,
                     (long long)r->range_total);
    return rc;
}

}  // namespace

int kolv_c_range(kolv_client *c, kolv_result *r, const char *path, long long start, long long end,
                 unsigned char *into)
{
    char np[KOLV_PATH_MAX];
    int rc = kolv_c_check_ready(c, r);
    if (rc)
        return rc;
    // start >= 0 and end >= start keep end - start free of overflow.
    if (start < 0 || end < start || end - start >= KOLV_RANGE_MAX) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG,
                     "range must be 0 <= start <= end, at most %u bytes", (unsigned)KOLV_RANGE_MAX);
        return KOLV_ERR_INVALID_ARG;
    }
    rc = kolv_c_norm_arg(c, r, path, np, nullptr);
    if (rc)
        return rc;

    size_t want = (size_t)(end - start + 1);
    if (!into && r->chunk_cap < want) {
        unsigned char *p = (unsigned char *)kolv_realloc(r->chunk, want);
        if (!p)
            return kolv_c_oom(c, r);
        r->chunk = p;
        r->chunk_cap = want;
    }

    sink s = sink_range(nullptr, 0, 0);
    range_seen seen = {0, 0, -1, -1};
    unsigned char *dst = into ? into : r->chunk;
    rc = fetch(c, r, np, start, end, dst, &s, &seen);
    if (rc == 0 && crosses_eof(&s, &seen, r->range_total, start, end)) {
        long long last = r->range_total - 1;
        kolv_warn(&r->diag, "server answered 416 for a range crossing EOF; retried with end %lld",
                  last);
        rc = fetch(c, r, np, start, last, dst, &s, &seen);
    }
    if (rc == 0)
        rc = judge(c, r, np, start, &s, &seen);
    kolv_buf_free(&s.body);
    return rc;
}

}  // namespace kolv
