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
//   sink s = {};
//   s.mode = SINK_BUFFER;
//   s.limit = 64 * 1024 * 1024;        // whatever the operation allows
//   s.content_length = -1;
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

// The state of one answer. Zero-fill it, set mode and the fields of that
// mode (content_length = -1 when you read it), run(), read it, then
// kolv_buf_free(&s.body). Whatever the mode, a body whose status the mode
// does not expect is an error page and lands in body, at most
// KOLV_ERRPAGE_MAX bytes (more sets overflow and stops the transfer).
struct sink {
    int mode;
    long status;              // of the answer (":status", else the extension's code)
    kolv_buf body;            // SINK_BUFFER body, or the error page in every mode
    size_t limit;             // SINK_BUFFER: most bytes kept of a 2xx body
    int overflow;             // a body went past its cap; the transfer was stopped
    int oom;                  // a body piece could not be kept; the transfer was stopped
    int64_t want_start;       // SINK_RANGE: first wanted byte of the resource
    int64_t want_len;         // SINK_RANGE: wanted bytes; chunk holds at least this many
    int64_t skipped;          // SINK_RANGE: bytes discarded of a 200 answer
    int too_far;              // SINK_RANGE: more than KOLV_SKIP_MAX to discard; stopped
    unsigned char *chunk;     // SINK_RANGE: the window, not owned
    size_t chunk_len;         // SINK_RANGE: bytes placed into chunk
    kolv_out *out;            // SINK_FILE: open for writing, not owned
    int io_err;               // SINK_FILE: a write failed (callers also set it on close)
    int64_t written;          // SINK_FILE: bytes written
    char content_range[128];  // last Content-Range value, cut to 127 bytes
    int64_t content_length;   // the Content-Length value; preset -1 for unknown
    int length_seen;          // a Content-Length header arrived
    int bad_length;           // Content-Length headers disagreed or one was no length;
                              // the transfer was stopped and run() fails
    char location[256];       // last Location value, cut to 255 bytes
    int (*take)(void *take_user, const void *data, size_t n);  // SINK_STREAM: gets each
    void *take_user;                                           // piece; non-zero stops
    struct body_source *source;  // the request body comes from it, not body/body_len
    const kolv_run_ctl *ctl;     // set by run(): the callbacks stop once it is cancelled
};

// SINK_BUFFER keeps a 2xx body up to limit bytes; a piece that would pass
// it sets overflow and stops the transfer, nothing of it kept.
// SINK_RANGE fills chunk with want_len bytes from want_start: a 206 body is
// the window itself, a 200 body (Range ignored) is skipped up to want_start
// first; the transfer stops once the window is full.
// SINK_FILE writes a 200 body to out, counting written; a failed write
// sets io_err and stops.
// SINK_STREAM hands each piece of a 2xx body to take as it arrives.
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
// -1 transport failure, also for an answer whose Content-Length headers
// disagree or do not hold a length (its framing cannot be trusted: the
// body may belong to another answer); -11 header list full or out of
// memory (also when the sink could not keep a body piece); both with their
// message already written to r.
int run(const kolv_client *c, kolv_result *r, const char *method, const char *url, hdrs *h,
        const void *body, size_t body_len, sink *s);

// Result code of status st when the nok statuses of ok are accepted:
// 0 for an accepted one, except 207 (a partial failure of a one-resource
// request, -2); 401/403 -4, 409/412/423 -6, 404/410 -5, anything else
// (0, 3xx, an unaccepted 2xx) -2. Operations that judge some statuses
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
// against the nok statuses of ok (map_status; a 405 to MKCOL is -6). The
// body is read at most up to KOLV_ERRPAGE_MAX bytes. On failure the error
// names np, the normalised path; a 207 reads "METHOD np: HTTP 207 partial
// failure". h is released by the caller as for run().
int simple_request(kolv_client *c, kolv_result *r, const char *method, const char *url,
                   const char *np, hdrs *h, const void *body, size_t n, const long *ok, int nok,
                   struct body_source *source = nullptr);

}  // namespace kolv

#endif
