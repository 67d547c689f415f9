// One window of the reader: a ranged GET under the pinned validator, and
// the verdict on its answer.
#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_run.h"
#include "kolv_client_transfer.h"
#include "kolv_reader_fetch.h"
#include "kolv_reader_pin.h"
#include "kolv_util_date.h"

namespace kolv {

namespace {

// The header hook's state: an answer whose ETag names another version is
// stopped before its body; its dates are judged once all headers are in.
struct watch {
    reader *rd;
    const sink *s;
    int if_range;  // the request carried If-Range
    int whole;     // and the answer was 200: stopped at once, see reader_fetch
    int changed;
    int64_t last_modified;  // ms, -1 for none
    int64_t date;           // ms, -1 for none
};

int watch_header(void *user, const char *name, const char *value)
{
    watch *w = (watch *)user;
    if (strcmp(name, ":status") == 0 && w->s->status == 200 && w->if_range) {
        w->whole = 1;
        return 1;
    }
    if (w->s->status != 200 && w->s->status != 206)
        return 0;
    if (kolv_ascii_casecmp(name, "etag") == 0 && etag_differs(&w->rd->pin, value))
        w->changed = 1;
    else if (kolv_ascii_casecmp(name, "last-modified") == 0)
        w->last_modified = kolv_parse_http_date(value);
    else if (kolv_ascii_casecmp(name, "date") == 0)
        w->date = kolv_parse_http_date(value);
    return w->changed;
}

int changed(const kolv_client *c, kolv_result *r, reader *rd)
{
    rd->changed = 1;
    kolv_c_error(c, r, KOLV_ERR_CHANGED, "GET %s: file changed since it was opened", rd->np);
    return KOLV_ERR_CHANGED;
}

// A body that stopped before the bytes the answer promised is a cut
// connection or a lying server, never a short file.
int short_body(const kolv_client *c, kolv_result *r, const reader *rd, size_t got, uint64_t due)
{
    kolv_c_error(c, r, KOLV_ERR_TRANSPORT, "GET %s: body ended after %llu of %llu bytes", rd->np,
                 (unsigned long long)got, (unsigned long long)due);
    return KOLV_ERR_TRANSPORT;
}

// A 206 must be the span asked for, of a file of the pinned size.
int judge_partial(const kolv_client *c, kolv_result *r, reader *rd, const sink *s, bool streamed,
                  size_t *got)
{
    long long first, last, total;
    if (!s->content_range[0] || parse_content_range(s->content_range, &first, &last, &total) != 0 ||
        first < 0 || last < first || (total >= 0 && last >= total)) {
        kolv_c_error(c, r, KOLV_ERR_HTTP, "GET %s: 206 with Content-Range '%.60s'", rd->np,
                     s->content_range);
        return KOLV_ERR_HTTP;
    }
    if (total >= 0 && rd->size >= 0 && total != rd->size)
        return changed(c, r, rd);
    if (first != s->range.start) {
        kolv_c_error(c, r, KOLV_ERR_HTTP, "GET %s: Content-Range '%.60s' does not start at %lld",
                     rd->np, s->content_range, (long long)s->range.start);
        return KOLV_ERR_HTTP;
    }
    if (rd->size < 0 && total >= 0)
        rd->size = total;
    uint64_t span = (uint64_t)(last - first) + 1;
    uint64_t due = span < (uint64_t)s->range.len ? span : (uint64_t)s->range.len;
    if (!streamed && s->range.chunk_len < due)
        return short_body(c, r, rd, s->range.chunk_len, due);
    *got = (size_t)due;
    return 0;
}

// A 200 is the whole file: a server that ignores Range (or one that found
// the validator stale but named no other: see the header's guarantees).
int judge_whole(const kolv_client *c, kolv_result *r, reader *rd, const sink *s, size_t *got)
{
    if (s->range.too_far) {
        kolv_c_error(c, r, KOLV_ERR_HTTP,
                     "GET %s: server ignores Range and start is beyond %llu bytes", rd->np,
                     (unsigned long long)KOLV_SKIP_MAX);
        return KOLV_ERR_HTTP;
    }
    if (s->content_length >= 0 && rd->size >= 0 && s->content_length != rd->size)
        return changed(c, r, rd);
    if (rd->size < 0 && s->content_length >= 0)
        rd->size = s->content_length;
    if (rd->size >= 0) {
        uint64_t left = rd->size > s->range.start ? (uint64_t)(rd->size - s->range.start) : 0;
        uint64_t due = left < (uint64_t)s->range.len ? left : (uint64_t)s->range.len;
        if (s->range.chunk_len < due)
            return short_body(c, r, rd, s->range.chunk_len, due);
    }
    kolv_warn(&r->diag, "server ignored Range (HTTP 200): skipped %lld bytes in the stream",
              (long long)s->range.skipped);
    *got = s->range.chunk_len;
    return 0;
}

// A 416 past the end is the end; one for a start inside the pinned size
// means the file is shorter now.
int judge_unsatisfiable(const kolv_client *c, kolv_result *r, reader *rd, const sink *s)
{
    long long first, last, total = -1;
    if (s->content_range[0])
        parse_content_range(s->content_range, &first, &last, &total);
    if (rd->size >= 0 && (s->range.start < rd->size || (total >= 0 && total != rd->size)))
        return changed(c, r, rd);
    if (rd->size < 0)
        rd->size = total >= 0 ? total : s->range.start;
    return 0;
}

// streamed: the body is still to be read; a 206 tells in *got how much of
// it is due.
int judge(const kolv_client *c, kolv_result *r, reader *rd, const sink *s, const watch *w,
          bool streamed, size_t *got)
{
    // 412: the only precondition a window carries is the validator.
    if (w->changed || s->status == 412)
        return changed(c, r, rd);
    if (s->encoded)
        return kolv_c_get_encoded(c, r, rd->np, s);
    if ((s->status == 200 || s->status == 206) && date_differs(&rd->pin, w->last_modified, w->date))
        return changed(c, r, rd);
    if (s->status == 206)
        return judge_partial(c, r, rd, s, streamed, got);
    if (s->status == 200)
        return judge_whole(c, r, rd, s, got);
    if (s->status == 416)
        return judge_unsatisfiable(c, r, rd, s);
    return kolv_c_get_refused(c, r, rd->np, s);
}

// The URL and header lines of a window: the range, and If-Range where the
// pin is sent. Non-zero on exhausted memory.
int window_request(const kolv_client *c, const reader *rd, const watch *w, int64_t start,
                   size_t want, kolv_buf *url, hdrs *h)
{
    char range[64];
    snprintf(range, sizeof range, "bytes=%lld-%lld", (long long)start,
             (long long)(start + (int64_t)want - 1));
    return kolv_c_get_request(c, rd->np, range, url, h) ||
           (w->if_range && hdr_add(h, "If-Range", rd->pin.value));
}

watch watch_of(reader *rd, const sink *s)
{
    watch w = {rd, s, rd->pin.kind != PIN_NONE && !rd->no_if_range, 0, 0, -1, -1};
    return w;
}

}  // namespace

int reader_short_body(const kolv_client *c, kolv_result *r, const reader *rd, size_t got,
                      uint64_t due)
{
    return short_body(c, r, rd, got, due);
}

void reader_stream_close(reader *rd)
{
    run_stream_close(&rd->st);
    hdrs_free(&rd->st_h);
    kolv_buf_free(&rd->st_url);
}

int reader_stream_open(kolv_client *c, kolv_result *r, reader *rd, int64_t start, size_t want,
                       size_t *due)
{
    *due = 0;
    reader_stream_close(rd);
    if (rd->changed)
        return changed(c, r, rd);
    sink s = sink_range(nullptr, start, (int64_t)want);
    watch w = watch_of(rd, &s);
    s.on_header = watch_header;
    s.header_user = &w;
    int rc = window_request(c, rd, &w, start, want, &rd->st_url, &rd->st_h)
                 ? kolv_c_oom(c, r)
                 : run_stream_open(c, r, rd->st_url.p, &rd->st_h, &s, &rd->st);
    rd->requests++;
    if (rc == 0 && w.whole) {
        // As for a buffered window, see reader_fetch.
        kolv_buf_free(&s.body);
        rd->no_if_range = 1;
        return reader_stream_open(c, r, rd, start, want, due);
    }
    if (rc == 0 && s.status == 200 && !w.changed) {
        // Range ignored: the file comes from its first byte, which the
        // buffered windows skip up to the window.
        rd->no_stream = 1;
    } else if (rc == 0) {
        rc = judge(c, r, rd, &s, &w, true, due);
    }
    if (rc || s.status != 206 || *due == 0)
        reader_stream_close(rd);
    kolv_buf_free(&s.body);
    return rc;
}

int reader_fetch(kolv_client *c, kolv_result *r, reader *rd, int64_t start, size_t want,
                 size_t *got)
{
    *got = 0;
    if (rd->changed)
        return changed(c, r, rd);
    sink s = sink_range(rd->buf, start, (int64_t)want);
    watch w = watch_of(rd, &s);
    s.on_header = watch_header;
    s.header_user = &w;
    kolv_buf url = {};
    hdrs h = {};
    int rc = window_request(c, rd, &w, start, want, &url, &h)
                 ? kolv_c_oom(c, r)
                 : run(c, r, "GET", url.p, &h, nullptr, 0, &s);
    hdrs_free(&h);
    kolv_buf_free(&url);
    rd->requests++;
    if (rc == 0 && w.whole) {
        // A 200 to If-Range is another version, or a server that will not
        // match this validator at all (Apache, for a date it calls weak).
        // The window is asked for again without it: the answers' own ETag
        // and date still tell the versions apart.
        kolv_buf_free(&s.body);
        rd->no_if_range = 1;
        return reader_fetch(c, r, rd, start, want, got);
    }
    if (rc == 0)
        rc = judge(c, r, rd, &s, &w, false, got);
    kolv_buf_free(&s.body);
    return rc;
}

}  // namespace kolv
