/*
 * Stands between the library and an HTTP engine, so that each exchange can be traced, timed and
 * given the bearer line. traced_http_init fills a record whose ctx is the TracedHttp itself.
 * traced_request then puts on_header and on_body in place of the caller's callbacks; they reach
 * the Exchange on its stack, watch the rate and pass the data on. A failure code ends up in a
 * process-wide atomic, which last_transport_failure reads.
 */
#include "traced_http.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "report.h"

namespace kolv_tool {

namespace {

// Atomic because worker threads may store failures at the same moment. A later success does not
// reset it.
std::atomic<int> g_last_failure{0};

// The monotonic clock keeps a change of the system time from stretching or cutting a rate window.
// 2 s and 345678901 ns give 2345.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Values that carry a secret, in either direction.
bool is_secret_header(const char *name)
{
    // Header names are case-insensitive in HTTP, hence strcasecmp.
    for (const char *s : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
        if (strcasecmp(name, s) == 0)
            return true;
    return false;
}

void trace_header(char dir, const std::string &name, const std::string &value)
{
    fprintf(stderr, "%c %s: %s\n", dir, printable(name).c_str(),
            is_secret_header(name.c_str()) ? "[redacted]" : printable(value).c_str());
}

// One exchange in flight: the caller's callbacks and the rate watch.
struct Exchange {
    const TracedHttp *t;
    const tavrik_http_request *rq;
    int64_t window_start = 0;  // 0 until the first byte of the answer
    int64_t window_bytes = 0;
    int64_t body_bytes = 0;
    // Lets traced_request tell an abort by the rate watch from one by the caller's callback; both
    // reach the engine as a nonzero return.
    bool too_slow = false;
    // errno as the library's sink left it when it refused bytes (a local
    // write failed), carried through the engine's cleanup back to the
    // library, so that its caller can tell why.
    int refused_errno = 0;

    // False when the transfer ran below the minimum rate for a whole window.
    bool count(size_t n)
    {
        window_bytes += (int64_t)n;
        if (t->min_bytes_per_s <= 0)
            return true;
        int64_t now = now_ms();
        // The clock starts at the first callback, so the wait for an answer is not held against
        // the rate.
        if (window_start == 0) {
            window_start = now;
            window_bytes = (int64_t)n;
            return true;
        }
        // Runs only when a header or a piece of body arrives, so the span can exceed
        // rate_window_ms; the test below therefore uses the measured span.
        int64_t span = now - window_start;
        if (span < t->rate_window_ms)
            return true;
        // Multiplied out to avoid rounding. With a minimum of 1000 and a span of 30000 ms, 20000
        // bytes give 20000000 < 30000000 and fail; 40000 bytes pass.
        if (window_bytes * 1000 < t->min_bytes_per_s * span) {
            too_slow = true;
            return false;
        }
        // Each window is judged alone, so a fast start cannot make up for a crawl later.
        window_start = now;
        window_bytes = 0;
        return true;
    }
};

int on_header(void *user, const char *name, const char *value)
{
    Exchange *x = static_cast<Exchange *>(user);
    if (x->t->verbose) {
        // The status comes as a header of this name. "404" prints "< HTTP 404 Not Found"; a code
        // without a phrase prints no trailing space.
        if (strcmp(name, ":status") == 0) {
            const char *phrase = reason_phrase(atol(value));
            fprintf(stderr, "< HTTP %s%s%s\n", printable(value).c_str(), *phrase ? " " : "",
                    phrase);
        } else {
            trace_header('<', name, value);
        }
    }
    // A header adds no bytes to the window but can start or close it.
    if (!x->count(0))
        return 1;
    return x->rq->on_header ? x->rq->on_header(x->rq->user, name, value) : 0;
}

int on_body(void *user, const void *data, size_t n)
{
    Exchange *x = static_cast<Exchange *>(user);
    x->body_bytes += (int64_t)n;
    if (!x->count(n))
        return 1;
    int rc = x->rq->on_body ? x->rq->on_body(x->rq->user, data, n) : 0;
    // Read right after the sink returns, before another call can overwrite errno.
    if (rc != 0)
        x->refused_errno = errno;
    return rc;
}

void trace_request(const tavrik_http_request &rq)
{
    fprintf(stderr, "> %s %s\n", printable(rq.method).c_str(), printable(rq.url).c_str());
    for (size_t i = 0; i < rq.header_count; i++) {
        std::string line = rq.headers[i];
        // "Depth: 1" has its colon at 5 and its value at 7. A header with nothing after the colon
        // gets an empty value.
        size_t colon = line.find(':');
        size_t start = line.find_first_not_of(' ', colon + 1);
        trace_header('>', line.substr(0, colon),
                     start == std::string::npos ? "" : line.substr(start));
    }
    if (rq.username)
        fprintf(stderr, "* answering the server's challenge as %s\n",
                printable(rq.username).c_str());
    if (rq.read_body)
        fprintf(stderr, "> (%lld bytes of body)\n", (long long)rq.body_size);
    else if (rq.body && rq.body_len)
        fprintf(stderr, "> (%zu bytes of body)\n", rq.body_len);
}

// Moves an engine's text into malloc memory and releases the original, so that free_text fits
// whatever traced_request hands out. May return null, also when strdup fails.
char *own_copy(const tavrik_http *engine, char *text)
{
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    if (engine->free_buf)
        engine->free_buf(engine->ctx, text);
    return copy;
}

int traced_request(void *ctx, const tavrik_http_request *rq, long *http_code, char **out_err)
{
    const TracedHttp *t = static_cast<const TracedHttp *>(ctx);
    // Copies the pointers, not the strings. The vector must outlive the engine call, as
    // copy.headers points into it.
    std::vector<const char *> lines(rq->headers, rq->headers + rq->header_count);
    if (!t->bearer_line.empty())
        lines.push_back(t->bearer_line.c_str());
    tavrik_http_request copy = *rq;
    copy.headers = lines.data();
    copy.header_count = lines.size();
    // Keeps the original rq, whose callbacks and user pointer are replaced in copy just below.
    Exchange x{t, rq};
    copy.on_header = on_header;
    copy.on_body = on_body;
    copy.user = &x;
    if (t->verbose)
        trace_request(copy);

    *http_code = 0;
    char *err = nullptr;
    int rc = t->engine->request(t->engine->ctx, &copy, http_code, &err);
    *out_err = own_copy(t->engine, err);
    // The engine's text would only describe an aborted callback, so it gives way to the real
    // reason, and -1 replaces whatever code the engine returned.
    if (x.too_slow) {
        free(*out_err);
        char text[160];
        snprintf(text, sizeof text,
                 "too slow: under %lld bytes/s for %lld s (see --speed-limit and --speed-time)",
                 (long long)t->min_bytes_per_s, (long long)(t->rate_window_ms / 1000));
        *out_err = strdup(text);
        rc = -1;
    }
    if (rc != 0) {
        g_last_failure = rc;
        if (t->verbose)
            fprintf(stderr, "* transport failure: %s\n",
                    *out_err ? printable(*out_err).c_str() : "(no text)");
    } else if (t->verbose) {
        fprintf(stderr, "< (%lld bytes of body)\n", (long long)x.body_bytes);
    }
    // Restored last, because the cleanup, free and fprintf above may all change errno.
    if (x.refused_errno)
        errno = x.refused_errno;
    return rc;
}

void free_text(void *, void *p)
{
    free(p);
}

}  // namespace

TracedHttp::~TracedHttp()
{
    // Wipes the token before the string releases its memory; a plain memset here could be
    // optimized away.
    explicit_bzero(&bearer_line[0], bearer_line.size());
}

void traced_http_init(TracedHttp *t, const tavrik_http *engine)
{
    t->engine = engine;
    t->http.struct_size = sizeof t->http;
    t->http.abi = 1;
    t->http.ctx = t;
    t->http.request = traced_request;
    t->http.free_buf = free_text;
    // The request's copy passes a streamed body, cancelled() and the
    // failure kind through untouched; response streams are not forwarded.
    t->http.caps =
        TAVRIK_HTTP_REACHES(engine, tavrik_http, caps) ? engine->caps & ~TAVRIK_HTTP_CAP_STREAM : 0;
}

int last_transport_failure()
{
    return g_last_failure;
}

// Never returns null, so on_header can test the first character directly. The texts are static and
// need no release.
const char *reason_phrase(long status)
{
    struct Phrase {
        long status;
        const char *text;
    };
    static const Phrase kPhrases[] = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
    };
    for (const Phrase &p : kPhrases)
        if (p.status == status)
            return p.text;
    return "";
}

}  // namespace kolv_tool
