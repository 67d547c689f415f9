// The request runner: every HTTP request of the engine goes through run(),
// which completes the header list with the user agent and the host's custom
// headers, calls the client's extension and lets the answer stream into a
// sink. Around it: the status mapping every operation shares, the uniform
// HTTP error text, the Content-Range reader, and simple_request() for the
// requests whose answer body does not matter (PUT, MKCOL, DELETE, MOVE,
// COPY).
//
// A typical operation:
//
//   hdrs h = {};                       // the operation's own lines first
//   if (hdr_add(&h, "Depth", "1")) { hdrs_free(&h); return kolv_c_oom(c, r); }
//   sink s = sink_buffer(64 * 1024 * 1024);  // whatever the operation allows
//   int rc = run(c, r, "PROPFIND", url, &h, body, len, &s);
//   hdrs_free(&h);
//   if (rc == 0) { ... judge s.status, read s.body / s.overflow ... }
//   kolv_buf_free(&s.body);
#ifndef KOLV_CLIENT_RUN_H
#define KOLV_CLIENT_RUN_H

#include <stddef.h>
#include <stdint.h>

#include "kolv_client.h"
#include "kolv_file_out.h"
#include "kolv_util.h"

namespace kolv {

enum {
    KOLV_HDRS_MAX = 44,               // the operation's lines, the user agent, 32 custom
    KOLV_ERRPAGE_MAX = 4096,          // bytes kept of any error page
    KOLV_SKIP_MAX = 64 * 1024 * 1024  // most bytes discarded before a range window
};

#define KOLV_DEFAULT_UA "WebDAVClient/1.0.0.0"

// The request header lines of one request, each "Name: value" without line
// end, in sending order. hdr is what the extension sees, own the same lines
// as heap strings to free. A zero-filled record is an empty list.
struct hdrs {
    const char *hdr[KOLV_HDRS_MAX];
    char *own[KOLV_HDRS_MAX];
    size_t n;
};

// Appends "name: value". 0, or -1 when the list is full or memory runs out
// (the list is then unchanged). Values are not checked here: callers pass
// only values that passed kolv_header_value_ok or that they built
// themselves.
int hdr_add(hdrs *h, const char *name, const char *value);
// Frees every line and empties the list; the list can then be built again.
void hdrs_free(hdrs *h);

enum { SINK_BUFFER = 0, SINK_RANGE = 1, SINK_FILE = 2, SINK_STREAM = 3 };

// The state of one answer. Made by the initialiser of its mode
// (sink_buffer, sink_range, sink_file, sink_stream), which sets every field: run() it,
// read it, then kolv_buf_free(&s.body). Whatever the mode, a body whose
// status the mode does not expect is an error page and lands in body, at
// most KOLV_ERRPAGE_MAX bytes (more sets overflow and stops the transfer).
struct sink {
    int mode;
    long status;                 // of the answer (":status", else the extension's code)
    kolv_buf body;               // SINK_BUFFER body, or the error page in every mode
    int overflow;                // a body went past its cap; the transfer was stopped
    int oom;                     // a body piece could not be kept; the transfer was stopped
    char content_range[128];     // last Content-Range value, cut to 127 bytes
    int64_t content_length;      // the Content-Length value; -1 for unknown
    int length_seen;             // a Content-Length header arrived
    int bad_length;              // Content-Length headers disagreed or one was no length;
                                 // the transfer was stopped and run() fails
    char location[256];          // last Location value, cut to 255 bytes
    int encoded;                 // SINK_RANGE, SINK_FILE: a 2xx body came with a
                                 // Content-Encoding other than identity; stopped
    char encoding[32];           // that Content-Encoding value, cut to 31 bytes
    const kolv_run_ctl *ctl;     // set by run(): the callbacks stop once it is cancelled
    struct body_source *source;  // set by the caller: the request body comes from it
    struct {
        size_t limit;  // most bytes kept of a 2xx body
    } buffer;
    struct {
        int64_t start;         // first wanted byte of the resource
        int64_t len;           // wanted bytes; chunk holds at least this many
        int64_t skipped;       // bytes discarded of a 200 answer
        int too_far;           // more than KOLV_SKIP_MAX to discard; stopped
        unsigned char *chunk;  // the window, not owned
        size_t chunk_len;      // bytes placed into chunk
    } range;
    struct {
        kolv_out *out;    // open for writing, not owned
        int io_err;       // a write failed (callers also set it on close)
        int64_t written;  // bytes written
    } file;
    struct {
        int (*take)(void *user, const void *data, size_t n);  // non-zero stops
        void *user;
    } stream;
    // Optional: sees every header after the sink did, ":status" included;
    // non-zero stops the transfer (an answer judged by its headers alone).
    int (*on_header)(void *user, const char *name, const char *value);
    void *header_user;  // first argument of on_header
};

// SINK_BUFFER keeps a 2xx body up to limit bytes; a piece that would pass
// it sets overflow and stops the transfer, nothing of it kept.
sink sink_buffer(size_t limit);
// SINK_RANGE fills chunk with len bytes from start: a 206 body is the
// window itself, a 200 body (Range ignored) is skipped up to start first;
// the transfer stops once the window is full.
sink sink_range(unsigned char *chunk, int64_t start, int64_t len);
// SINK_FILE writes a 200 body to out, counting written; a failed write
// sets io_err and stops.
sink sink_file(kolv_out *out);
// SINK_STREAM hands each piece of a 2xx body to take(user, ...) as it
// arrives.
sink sink_stream(int (*take)(void *user, const void *data, size_t n), void *user);

// The callbacks of the extension; exposed for tests that feed a sink.
int sink_header(void *user, const char *name, const char *value);
int sink_body(void *user, const void *data, size_t n);

// Runs one request through c->http (check_ready must have passed). Appends
// the user agent and the custom headers to h (a custom header named
// User-Agent or like one of the operation's own lines is dropped with a
// warning); the caller frees h afterwards, also on failure. body may be
// null with body_len 0.
// 0 when an answer arrived, whatever its status: s->status and r->http hold
// it, and the caller judges it (map_status, http_error).
// KOLV_ERR_TRANSPORT, also for an answer whose Content-Length headers
// disagree or do not hold a length (its framing cannot be trusted: the
// body may belong to another answer); KOLV_ERR_OOM header list full or out
// of memory (also when the sink could not keep a body piece); both with their
// message already written to r.
int run(const kolv_client *c, kolv_result *r, const char *method, const char *url, hdrs *h,
        const void *body, size_t body_len, sink *s);

// A GET whose body is pulled as its caller reads it, for an engine that
// sets TAVRIK_HTTP_CAP_STREAM (can_stream). The record lives as long as the
// stream: the engine holds on to it.
struct run_stream {
    tavrik_http_request rq;
    const tavrik_http *http;  // the engine it was opened on
    tavrik_http_stream *es;   // null when none is open
    const char *url;          // rq.url, for the error texts
    int told;                 // the failure kind of the last engine call
};

// Whether c's engine offers response streams.
bool can_stream(const kolv_client *c);
// run() for a GET up to its answer's headers, which reach s as in run();
// the body is not read. 0 with st->es open (also for an answer a header
// hook stopped, whose body then reads as ended), or a result code as run()'s
// with nothing left open. url and h (and what they point at) must stay
// valid until run_stream_close; the session's limit on a whole exchange
// does not apply, its stall limit does.
int run_stream_open(const kolv_client *c, kolv_result *r, const char *url, hdrs *h, sink *s,
                    run_stream *st);
// The next body bytes of st, at most n, into buf: *got 0 only at the end.
// A cancel ends it with KOLV_ERR_CANCELLED, a failure with
// KOLV_ERR_TRANSPORT ("GET url: transport failure: ..."); the stream must
// then be closed.
int run_stream_read(const kolv_client *c, kolv_result *r, run_stream *st, void *buf, size_t n,
                    size_t *got);
// Abandons the rest of st's body; nothing when none is open.
void run_stream_close(run_stream *st);

// Ends the step in flight as cancelled: KOLV_ERR_CANCELLED with the text
// "METHOD url: cancelled" and the failure kind KOLV_FAIL_CANCELLED, and
// marks the session's operation as having met its cancel. Call only when
// kolv_ctl_cancelled(c->ctl) holds.
int kolv_c_cancelled(const kolv_client *c, kolv_result *r, const char *method, const char *url);

// Result code of status st when the nok statuses of ok are accepted:
// 0 for an accepted one, except 207 (a partial failure of a one-resource
// request, KOLV_ERR_HTTP); 401/403 KOLV_ERR_AUTH, 409/412/423
// KOLV_ERR_CONFLICT, 404/410 KOLV_ERR_NOT_FOUND, anything else (0, 3xx, an
// unaccepted 2xx) KOLV_ERR_HTTP. Operations that judge some statuses
// themselves call it with the rest.
int map_status(long st, const long *ok, int nok);

// Writes the error of an HTTP failure into r with code:
// "METHOD path: HTTP 404", or for a 3xx with Location
// "METHOD path: HTTP 301 (redirect to ..., not followed)". path is the
// normalised path the host named, never the URL.
void http_error(const kolv_client *c, kolv_result *r, int code, const char *method,
                const char *path, const sink *s);

// Reads a Content-Range value: "bytes 0-99/1000" gives 0, 99, 1000;
// "bytes */1000" gives -1, -1, 1000; "bytes 0-99/*" gives 0, 99, -1.
// 0 when the value has that shape (absent parts are -1), else -1. The
// numbers are not checked against each other or the request: callers do.
int parse_content_range(const char *v, long long *a, long long *b, long long *total);

// Runs a request whose answer body is of no interest and judges its status
// against the nok statuses of ok (map_status; a 405 to MKCOL is
// KOLV_ERR_CONFLICT). The
// body is read at most up to KOLV_ERRPAGE_MAX bytes. On failure the error
// names np, the normalised path; a 207 reads "METHOD np: HTTP 207 partial
// failure". h is released by the caller as for run().
int simple_request(kolv_client *c, kolv_result *r, const char *method, const char *url,
                   const char *np, hdrs *h, const void *body, size_t n, const long *ok, int nok,
                   struct body_source *source = nullptr);

}  // namespace kolv

#endif
