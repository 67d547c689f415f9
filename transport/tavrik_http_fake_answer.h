// The fake extension's answers: what it records of a request, the answer of
// a file route, and delivery to the request's callbacks. Nothing here
// touches the route table, so all of it runs outside the fake's lock.
#ifndef TAVRIK_HTTP_FAKE_ANSWER_H
#define TAVRIK_HTTP_FAKE_ANSWER_H

#include <stddef.h>

#include "tavrik_http.h"

namespace kolv {

// The body bytes of a route, shared by the route and every answer being
// delivered from them, so that no request copies a whole file or listing:
// whoever lets go last frees them. refs is only changed under the fake's
// lock (or before the bytes are shared at all).
struct fake_bytes {
    unsigned long refs;
    size_t n;
    unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(this + 1); }
};

// An answer taken out of the route table, delivered once the lock is gone.
struct fake_answer {
    long code;
    const char *headers;        // header text, one "Name: value\n" per line
    char *own_headers;          // heap copy that headers points to, or null
    char fixed[160];            // header text of a file answer
    const unsigned char *body;  // inside pin's bytes, not owned
    size_t body_len;
    fake_bytes *pin;  // the route's bytes, held for the delivery; null for none
    int drip;         // send the body in paced 64-byte chunks
    int drop_after;   // with drip: stop after this many chunks when above 0
};

// The request as one line of JSON (method, URL, header lines, body length,
// whether credentials came along; never the password nor the body). Always
// valid UTF-8. Null when memory is exhausted.
char *fake_record(const tavrik_http_request *rq);

// Fills a with the answer of file (null for an empty one) to rq (200, 206
// or 416, honouring rq's Range as range_support allows); a->body points
// into file, which the caller keeps pinned while a is delivered.
void fake_file_answer(const fake_bytes *file, int range_support, const tavrik_http_request *rq,
                      fake_answer *a);

// Sends a to rq's callbacks: ":status", the header lines, then the body;
// a callback's non-zero return ends the delivery. A dripping answer asks
// rq's cancelled() around each pause: 0, or -1 when it said stop.
int fake_deliver(const tavrik_http_request *rq, const fake_answer *a);

// Frees what a owns (its header copy); the pin is the caller's to release.
void fake_answer_free(fake_answer *a);

}  // namespace kolv

#endif
