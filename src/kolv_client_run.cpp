// The request runner, its response sinks and the status mapping.
#include "kolv_client_run.h"

#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_source.h"

namespace kolv {

int hdr_add(hdrs *h, const char *name, const char *value)
{
    if (h->n >= KOLV_HDRS_MAX)
        return -1;
    size_t len = strlen(name) + strlen(value) + 3;
    char *line = (char *)kolv_malloc(len);
    if (!line)
        return -1;
    snprintf(line, len, "%s: %s", name, value);
    h->hdr[h->n] = line;
    h->own[h->n] = line;
    h->n++;
    return 0;
}

void hdrs_free(hdrs *h)
{
    for (size_t i = 0; i < h->n; i++) {
        kolv_free(h->own[i]);
        h->own[i] = nullptr;
        h->hdr[i] = nullptr;
    }
    h->n = 0;
}

// True when line is a header line named name (ASCII case ignored).
static int line_named(const char *line, const char *name)
{
    size_t len = strlen(name);
    return kolv_ascii_ncasecmp(line, name, len) == 0 && line[len] == ':';
}

// The engine's own lines win over the host's custom headers: a custom header
// named like one of them would otherwise be sent twice with two values.
static int hdr_finish(const kolv_client *c, kolv_result *r, hdrs *h)
{
    size_t own_lines = h->n;
    if (hdr_add(h, "User-Agent", c->ua ? c->ua : KOLV_DEFAULT_UA))
        return kolv_c_oom(c, r);
    for (int i = 0; i < c->nhdr; i++) {
        const char *name = c->hname[i];
        int dropped = kolv_ascii_casecmp(name, "User-Agent") == 0;
        for (size_t k = 0; k < own_lines && !dropped; k++)
            dropped = line_named(h->hdr[k], name);
        if (dropped) {
            kolv_warn(&r->diag, "custom header %.60s overridden by the engine", name);
            continue;
        }
        if (hdr_add(h, name, c->hval[i]))
            return kolv_c_oom(c, r);
    }
    return 0;
}

// A status line carries three digits; anything that is not a plain decimal
// number of at most six digits reads as 0, "no status".
static long read_status(const char *v)
{
    const char *end;
    int64_t st = kolv_digits(v, &end, 999999);
    return st < 0 || *end ? 0 : (long)st;
}

static void copy_cut(char *dst, size_t cap, const char *v)
{
    snprintf(dst, cap, "%s", v);
}

// Reads a Content-Length value: one length, or a list of the same length
// repeated, as a proxy may fold several headers into one (RFC 9110 8.6).
// -1 for anything else.
static int64_t read_length(const char *v)
{
    int64_t len = -1;
    for (;;) {
        while (*v == ' ' || *v == '\t')
            v++;
        int64_t n = kolv_digits(v, &v);
        if (n < 0)
            return -1;
        while (*v == ' ' || *v == '\t')
            v++;
        if (len != -1 && n != len)
            return -1;
        len = n;
        if (!*v)
            return len;
        if (*v++ != ',')
            return -1;
    }
}

// Two different lengths (or one that is none) leave the body's end
// unknown: RFC 9112 6.3 makes that an unrecoverable error, so the transfer
// stops before any of the body is taken.
static int content_length(sink *s, const char *value)
{
    int64_t n = read_length(value);
    if (n < 0 || (s->length_seen && n != s->content_length)) {
        s->bad_length = 1;
        return 1;
    }
    s->content_length = n;
    s->length_seen = 1;
    // A kept body announced past its cap is refused before any of it is read.
    if (s->mode == SINK_BUFFER && s->status >= 200 && s->status <= 299 &&
        (uint64_t)n > s->buffer.limit)
        return s->overflow = 1;
    return 0;
}

// An engine without TAVRIK_HTTP_CAP_CANCEL may never ask cancelled(): the
// callbacks stop the exchange at its next header line or body piece.
static int stop_for_cancel(const sink *s)
{
    return kolv_ctl_cancelled(s->ctl) ? 1 : 0;
}

// Downloads ask for the file's own bytes (Accept-Encoding: identity); a
// 2xx body encoded anyway would be stored or handed out as if it were
// them, so the transfer stops before any of it is taken.
static int content_encoding(sink *s, const char *value)
{
    if (s->mode == SINK_BUFFER || s->status < 200 || s->status > 299)
        return 0;
    while (*value == ' ' || *value == '\t')
        value++;
    size_t n = strlen(value);
    while (n && (value[n - 1] == ' ' || value[n - 1] == '\t'))
        n--;
    if (n == 0 || (n == 8 && kolv_ascii_ncasecmp(value, "identity", 8) == 0))
        return 0;
    snprintf(s->encoding, sizeof s->encoding, "%.*s", (int)n, value);
    s->encoded = 1;
    return 1;
}

// Every field zero but the unknown length, then the mode's own.
static sink sink_of(int mode)
{
    sink s;
    memset(&s, 0, sizeof s);
    s.mode = mode;
    s.content_length = -1;
    return s;
}

sink sink_buffer(size_t limit)
{
    sink s = sink_of(SINK_BUFFER);
    s.buffer.limit = limit;
    return s;
}

sink sink_range(unsigned char *chunk, int64_t start, int64_t len)
{
    sink s = sink_of(SINK_RANGE);
    s.range.chunk = chunk;
    s.range.start = start;
    s.range.len = len;
    return s;
}

sink sink_file(kolv_out *out)
{
    sink s = sink_of(SINK_FILE);
    s.file.out = out;
    return s;
}

sink sink_stream(int (*take)(void *user, const void *data, size_t n), void *user)
{
    sink s = sink_of(SINK_STREAM);
    s.stream.take = take;
    s.stream.user = user;
    return s;
}

int sink_header(void *user, const char *name, const char *value)
{
    sink *s = (sink *)user;
    if (stop_for_cancel(s))
        return 1;
    if (strcmp(name, ":status") == 0)
        s->status = read_status(value);
    else if (kolv_ascii_casecmp(name, "content-range") == 0)
        copy_cut(s->content_range, sizeof s->content_range, value);
    else if (kolv_ascii_casecmp(name, "content-length") == 0)
        return content_length(s, value);
    else if (kolv_ascii_casecmp(name, "location") == 0)
        copy_cut(s->location, sizeof s->location, value);
    else if (kolv_ascii_casecmp(name, "content-encoding") == 0 && content_encoding(s, value))
        return 1;
    return s->on_header ? s->on_header(s->header_user, name, value) : 0;
}

// Room for the whole announced body, taken before its first piece: a
// listing of tens of megabytes then lands without regrowth, whose doubling
// holds up to three times the body for a moment. A length above cap is
// not trusted, so an announcement reserves no more than the sink would
// keep anyway. 0, or -1 on exhausted memory.
static int reserve_announced(sink *s, size_t cap)
{
    if (s->body.p || s->content_length <= 0 || (uint64_t)s->content_length > cap)
        return 0;
    size_t want = (size_t)s->content_length + 1;  // and the terminator
    char *p = (char *)kolv_malloc(want);
    if (!p)
        return -1;
    p[0] = '\0';
    s->body.p = p;
    s->body.n = 0;
    s->body.cap = want;
    return 0;
}

// Collects a piece into body under cap; a piece that would pass it stops the
// transfer with overflow set and is not kept.
static int collect(sink *s, const void *data, size_t n, size_t cap)
{
    if (n > cap || s->body.n > cap - n) {
        s->overflow = 1;
        return 1;
    }
    if (reserve_announced(s, cap) != 0 || kolv_buf_add(&s->body, data, n) != 0) {
        s->oom = 1;
        return 1;
    }
    return 0;
}

static int window_add(sink *s, const unsigned char *data, size_t n)
{
    size_t want = s->range.len > 0 ? (size_t)s->range.len : 0;
    size_t room = want > s->range.chunk_len ? want - s->range.chunk_len : 0;
    size_t k = n < room ? n : room;
    if (k) {
        memcpy(s->range.chunk + s->range.chunk_len, data, k);
        s->range.chunk_len += k;
    }
    return s->range.chunk_len >= want ? 1 : 0;
}

// A server that ignores Range sends the resource from its first byte: the
// bytes before the window are discarded, but only up to KOLV_SKIP_MAX, so a
// window far into a huge file cannot keep the transfer running for ever.
static int window_skip(sink *s, const unsigned char *data, size_t n)
{
    if (s->range.skipped < s->range.start) {
        uint64_t left = (uint64_t)(s->range.start - s->range.skipped);
        size_t t = left < n ? (size_t)left : n;
        s->range.skipped += (int64_t)t;
        if (s->range.skipped > KOLV_SKIP_MAX) {
            s->range.too_far = 1;
            return 1;
        }
        if (t == n)
            return 0;
        data += t;
        n -= t;
    }
    return window_add(s, data, n);
}

int sink_body(void *user, const void *data, size_t n)
{
    sink *s = (sink *)user;
    const unsigned char *d = (const unsigned char *)data;
    // An engine that did not stop at the header.
    if (s->bad_length || s->encoded || stop_for_cancel(s))
        return 1;
    if (s->mode == SINK_BUFFER) {
        int ok2xx = s->status >= 200 && s->status <= 299;
        return collect(s, d, n, ok2xx ? s->buffer.limit : (size_t)KOLV_ERRPAGE_MAX);
    }
    if (s->mode == SINK_STREAM && s->status >= 200 && s->status <= 299)
        return s->stream.take(s->stream.user, d, n);
    if (s->mode == SINK_RANGE && s->status == 206)
        return window_add(s, d, n);
    if (s->mode == SINK_RANGE && s->status == 200)
        return window_skip(s, d, n);
    if (s->mode == SINK_FILE && s->status == 200) {
        if (kolv_out_write(s->file.out, d, n) != 0) {
            s->file.io_err = 1;
            return 1;
        }
        s->file.written += (int64_t)n;
        return 0;
    }
    return collect(s, d, n, KOLV_ERRPAGE_MAX);
}

static void release_text(const tavrik_http *x, char *text)
{
    if (text && x->free_buf)
        x->free_buf(x->ctx, text);
}

static int ask_cancelled(void *cancel_user)
{
    return kolv_ctl_cancelled((const kolv_run_ctl *)cancel_user) ? 1 : 0;
}

static uint32_t caps_of(const tavrik_http *x)
{
    return TAVRIK_HTTP_REACHES(x, tavrik_http, caps) ? x->caps : 0;
}

int kolv_c_cancelled(const kolv_client *c, kolv_result *r, const char *method, const char *url)
{
    c->ctl->hit = 1;
    r->failure = KOLV_FAIL_CANCELLED;
    kolv_c_error(c, r, KOLV_ERR_CANCELLED, "%s %s: cancelled", method, url);
    return KOLV_ERR_CANCELLED;
}

// The kind of a failed request: the engine's own word when it gives one.
static int failure_kind(const tavrik_http *x, int told)
{
    if (!(caps_of(x) & TAVRIK_HTTP_CAP_FAILURE) || told <= KOLV_FAIL_NONE || told > KOLV_FAIL_OTHER)
        return KOLV_FAIL_OTHER;
    return told;
}

static bool writes_state(const char *method)
{
    static const char *const writing[] = {"PUT", "DELETE", "MKCOL", "MOVE", "COPY", "PROPPATCH"};
    for (const char *m : writing)
        if (strcmp(method, m) == 0)
            return true;
    return false;
}

// The request record of one exchange: h completed, the sink's callbacks
// and the session's limits and cancel. 0, or a result code with its text.
static int prepare(const kolv_client *c, kolv_result *r, const char *method, const char *url,
                   hdrs *h, const void *body, size_t body_len, sink *s, tavrik_http_request *rq,
                   int *told)
{
    if (kolv_ctl_cancelled(c->ctl))
        return kolv_c_cancelled(c, r, method, url);
    // A held lock's token goes with the requests that change state, never
    // with reads (an If header on another resource would fail them).
    if (c->lock_if && writes_state(method) && hdr_add(h, "If", c->lock_if))
        return kolv_c_oom(c, r);
    int rc = hdr_finish(c, r, h);
    if (rc)
        return rc;
    memset(rq, 0, sizeof *rq);
    rq->struct_size = sizeof *rq;
    rq->method = method;
    rq->url = url;
    rq->headers = h->hdr;
    rq->header_count = h->n;
    rq->body = body;
    rq->body_len = body_len;
    rq->username = c->user;
    rq->password = c->user ? (c->pass ? c->pass : "") : nullptr;
    rq->flags = strcmp(method, "PROPFIND") == 0 ? TAVRIK_HTTP_FLAG_PROPFIND : 0;
    rq->on_header = sink_header;
    rq->on_body = sink_body;
    rq->user = s;
    *told = KOLV_FAIL_NONE;
    rq->failure = told;
    if (c->ctl) {
        rq->connect_timeout_ms = c->ctl->connect_ms;
        rq->stall_ms = c->ctl->stall_ms;
        rq->timeout_ms = c->ctl->total_ms;
        rq->cancelled = ask_cancelled;
        rq->cancel_user = c->ctl;
        s->ctl = c->ctl;
    }
    return 0;
}

// The verdict on a call of engine x that returned failed with err (released
// here): cancelled, a transport failure, or 0.
static int outcome(const kolv_client *c, const tavrik_http *x, kolv_result *r, const char *method,
                   const char *url, int failed, char *err, int told)
{
    if (kolv_ctl_cancelled(c->ctl)) {
        release_text(x, err);
        return kolv_c_cancelled(c, r, method, url);
    }
    if (failed != 0) {
        r->failure = failure_kind(x, told);
        kolv_c_error(c, r, KOLV_ERR_TRANSPORT, "%s %s: transport failure: %s", method, url,
                     err ? err : "unknown");
        release_text(x, err);
        return KOLV_ERR_TRANSPORT;
    }
    release_text(x, err);
    return 0;
}

// The answer's own checks once its headers (and, for run(), its body) are
// in.
static int answer(const kolv_client *c, kolv_result *r, const char *method, const char *url,
                  long code, sink *s)
{
    if (s->bad_length) {
        r->failure = KOLV_FAIL_PROTOCOL;
        kolv_c_error(c, r, KOLV_ERR_TRANSPORT,
                     "%s %s: transport failure: conflicting or invalid Content-Length", method,
                     url);
        return KOLV_ERR_TRANSPORT;
    }
    if (s->status == 0)
        s->status = code;
    r->http = s->status;
    // A body cut short for lack of memory must not be judged as if whole.
    if (s->oom)
        return kolv_c_oom(c, r);
    return 0;
}

int run(const kolv_client *c, kolv_result *r, const char *method, const char *url, hdrs *h,
        const void *body, size_t body_len, sink *s)
{
    tavrik_http_request rq;
    int told;
    int rc = prepare(c, r, method, url, h, body, body_len, s, &rq, &told);
    if (rc)
        return rc;
    if (s->source) {
        if ((rc = source_refused(c, r, method)) != 0)
            return rc;
        source_attach(s->source, &rq);
    }
    const tavrik_http *x = c->http;
    long code = 0;
    char *err = nullptr;
    int failed = x->request(x->ctx, &rq, &code, &err);
    if (s->bad_length && !kolv_ctl_cancelled(c->ctl)) {
        release_text(x, err);
        return answer(c, r, method, url, code, s);
    }
    rc = outcome(c, x, r, method, url, failed, err, told);
    return rc ? rc : answer(c, r, method, url, code, s);
}

bool can_stream(const kolv_client *c)
{
    const tavrik_http *x = c->http;
    return (caps_of(x) & TAVRIK_HTTP_CAP_STREAM) &&
           TAVRIK_HTTP_REACHES(x, tavrik_http, stream_close) && x->stream_open && x->stream_read &&
           x->stream_close;
}

int run_stream_open(const kolv_client *c, kolv_result *r, const char *url, hdrs *h, sink *s,
                    run_stream *st)
{
    st->es = nullptr;
    st->http = c->http;
    st->url = url;
    int rc = prepare(c, r, "GET", url, h, nullptr, 0, s, &st->rq, &st->told);
    if (rc)
        return rc;
    // A stream lasts across reads: the session's limit on one exchange
    // would end it mid-file. Its stall limit still holds.
    st->rq.timeout_ms = 0;
    const tavrik_http *x = c->http;
    long code = 0;
    char *err = nullptr;
    int failed = x->stream_open(x->ctx, &st->rq, &code, &err, &st->es);
    rc = outcome(c, x, r, "GET", url, failed, err, st->told);
    if (rc == 0)
        rc = answer(c, r, "GET", url, code, s);
    if (rc)
        run_stream_close(st);
    return rc;
}

int run_stream_read(const kolv_client *c, kolv_result *r, run_stream *st, void *buf, size_t n,
                    size_t *got)
{
    *got = 0;
    if (kolv_ctl_cancelled(c->ctl))
        return kolv_c_cancelled(c, r, "GET", st->url);
    const tavrik_http *x = st->http;
    char *err = nullptr;
    int failed = x->stream_read(x->ctx, st->es, buf, n, got, &err);
    int rc = outcome(c, x, r, "GET", st->url, failed, err, st->told);
    if (rc)
        *got = 0;
    return rc;
}

void run_stream_close(run_stream *st)
{
    if (st->es)
        st->http->stream_close(st->http->ctx, st->es);
    st->es = nullptr;
}

int map_status(long st, const long *ok, int nok)
{
    for (int i = 0; i < nok; i++)
        if (ok[i] == st)
            return st == 207 ? KOLV_ERR_HTTP : KOLV_OK;
    switch (st) {
    case 401:
    case 403: return KOLV_ERR_AUTH;
    case 409:
    case 412:
    case 423: return KOLV_ERR_CONFLICT;
    case 404:
    case 410: return KOLV_ERR_NOT_FOUND;
    default: return KOLV_ERR_HTTP;
    }
}

// True when the n bytes at p hold the text t.
static bool holds(const char *p, size_t n, const char *t)
{
    size_t tn = strlen(t);
    for (size_t i = 0; p && tn <= n && i <= n - tn; i++)
        if (memcmp(p + i, t, tn) == 0)
            return true;
    return false;
}

void http_error(const kolv_client *c, kolv_result *r, int code, const char *method,
                const char *path, const sink *s)
{
    // Over plain http, a redirect to https and the 400 page that Apache
    // ("speaking plain HTTP to an SSL-enabled server port") and nginx ("The
    // plain HTTP request was sent to HTTPS port") give on a TLS port mean
    // the server URL wants https.
    bool plain = c && strcmp(c->scheme, "http") == 0;
    if (s->status >= 300 && s->status <= 399 && s->location[0])
        kolv_c_error(c, r, code, "%s %s: HTTP %ld (redirect to %.120s, not followed%s)", method,
                     path, s->status, s->location,
                     plain && kolv_ascii_ncasecmp(s->location, "https://", 8) == 0
                         ? ": the server wants https, use an https:// server URL"
                         : "");
    else if (plain && s->status == 400 && holds(s->body.p, s->body.n, "plain HTTP"))
        kolv_c_error(c, r, code,
                     "%s %s: HTTP 400: the port speaks https, not plain http; use an https:// "
                     "server URL",
                     method, path);
    else
        kolv_c_error(c, r, code, "%s %s: HTTP %ld", method, path, s->status);
}

// Reads the decimal number at *p, moving *p past it.
static int read_num(const char **p, long long *out)
{
    int64_t v = kolv_digits(*p, p);
    if (v < 0)
        return -1;
    *out = (long long)v;
    return 0;
}

int parse_content_range(const char *v, long long *a, long long *b, long long *total)
{
    *a = *b = *total = -1;
    if (kolv_ascii_ncasecmp(v, "bytes", 5) != 0)
        return -1;
    const char *p = v + 5;
    while (*p == ' ')
        p++;
    if (*p == '*') {
        p++;
    } else {
        if (read_num(&p, a) || *p++ != '-' || read_num(&p, b))
            return -1;
    }
    if (*p++ != '/')
        return -1;
    if (*p == '*')
        return 0;
    return read_num(&p, total);
}

// The verdict of simple_request on an answer that arrived.
static int judge(const kolv_client *c, kolv_result *r, const char *method, const char *np,
                 const sink *s, const long *ok, int nok)
{
    int rc = map_status(s->status, ok, nok);
    if (s->status == 405 && rc == KOLV_ERR_HTTP && strcmp(method, "MKCOL") == 0)
        rc = KOLV_ERR_CONFLICT;
    if (rc == 0)
        return 0;
    if (s->status == 207)
        kolv_c_error(c, r, rc, "%s %s: HTTP 207 partial failure", method, np);
    else
        http_error(c, r, rc, method, np, s);
    return rc;
}

int simple_request(kolv_client *c, kolv_result *r, const char *method, const char *url,
                   const char *np, hdrs *h, const void *body, size_t n, const long *ok, int nok,
                   body_source *source)
{
    sink s = sink_buffer(KOLV_ERRPAGE_MAX);
    s.source = source;
    int rc = run(c, r, method, url, h, body, n, &s);
    if (rc == 0)
        rc = judge(c, r, method, np, &s, ok, nok);
    kolv_buf_free(&s.body);
    return rc;
}

}  // namespace kolv
