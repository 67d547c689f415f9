// A scripted HTTP extension: answers requests from a table of routes keyed
// by exact method and URL, counts what it receives and records the last
// request as one line of JSON, so that every operation can run without a
// server. Safe for concurrent requests; its lock is never held while a
// callback runs or while a dripping answer pauses.
#ifndef TAVRIK_HTTP_FAKE_H
#define TAVRIK_HTTP_FAKE_H

#include <stddef.h>

#include "tavrik_http.h"

namespace kolv {

// The fake extension (a constant record).
const tavrik_http *tavrik_http_fake(void);

// Forgets every route, the counters and the recorded request.
void tavrik_fake_reset(void);

// Route setters. Registering a method and URL again replaces the answer and
// keeps its call count. Each returns 0, or -1 for a null method or URL, a
// full table (256 routes) or exhausted memory; a failed setter leaves the
// table as it was.
//
// A canned answer: status, header text ("Name: value\n" per line, null for
// none) and body. The method must be a token.
int tavrik_fake_set(const char *method, const char *url, long http_code, const char *headers,
                    const unsigned char *body, size_t body_len);
// A GET file of n bytes. range_support 0 ignores Range, 1 answers ranges and
// clamps an end beyond the file, 2 refuses an end beyond the file with 416.
int tavrik_fake_file(const char *url, const unsigned char *data, size_t n, int range_support);
// A slow GET: the body goes out in 64-byte chunks 10 ms apart and, with
// drop_after above 0, ends after that many chunks as if it were complete.
// Between chunks it asks the request's cancelled() and, told to stop, fails
// the request as cancelled.
int tavrik_fake_drip(const char *url, long http_code, const unsigned char *data, size_t n,
                     int drop_after);
// A transport failure with the given text (a default one for null).
int tavrik_fake_fail(const char *method, const char *url, const char *transport_error);

// Calls answered by the route of method and url; with either null, every
// request accepted since the last reset.
unsigned long tavrik_fake_calls(const char *method, const char *url);
// Calls answered by all routes of method; with null, every accepted request.
unsigned long tavrik_fake_calls_method(const char *method);
// Accepted requests with a writing method, answered or not.
unsigned long tavrik_fake_writes_sent(void);
// A copy of the last accepted request as JSON, or null (also when the copy
// cannot be made). Requests do not touch the copy: it stays valid until the
// next call of this function or reset, from whichever thread.
const char *tavrik_fake_last_request(void);

}  // namespace kolv

#endif
