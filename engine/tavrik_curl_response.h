// Turns what curl reports during one transfer into the callbacks of the
// engine contract.
//
// Curl hands over the header lines of every response it reads: interim 1xx
// responses and the 401 of an authentication round come before the final
// one, each starting with its own status line. Which response is final is
// only certain once body bytes flow (curl passes no body of a response it is
// going to retry) or once the transfer has ended, so the headers of the
// current response are held back until then and released in one go,
// ":status" first.
#ifndef TAVRIK_CURL_RESPONSE_H
#define TAVRIK_CURL_RESPONSE_H

#include <stddef.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrik_http.h"

namespace tavrik_curl_detail {

// Header bytes of one response held back at most: a hostile server could
// otherwise make the engine buffer without end (curl itself streams them).
constexpr size_t kMaxHeldHeaderBytes = 300 * 1024;

// Body bytes still to come that the engine reads and drops after a callback
// stopped an HTTP/1.x exchange, so that the connection stays usable: a
// ranged read that stops at the end of its window would otherwise cost a
// new connection (and over TLS a new handshake) per read. Past this, closing
// and reconnecting is cheaper than reading on.
constexpr long long kMaxDrainBytes = 256 * 1024;
// ... and for at most this long: on a slow link, waiting for the rest would
// hold up the caller longer than a new connection costs.
constexpr std::chrono::milliseconds kMaxDrainTime{1000};

// Whether s holds a byte that could end or split a header line it is put
// into: a control byte other than a tab (which is a blank like a space), or
// DEL.
bool has_control_byte(std::string_view s);

class Response {
public:
    // retry_on_401: a final 401 is not delivered but reported through
    // wants_retry(), for an attempt made with a remembered authentication
    // scheme that the server may no longer accept. retry_on_417: the
    // request asks for 100 Continue, and a 417 ends the transfer at once,
    // reported through expectation_failed().
    Response(const tavrik_http_request &rq, bool retry_on_401, bool retry_on_417 = false);

    // One header line as curl passes it, line end included. False asks curl
    // to abort, with problem() saying why: held headers over the limit, an
    // unrequested 101, a body framed both by chunks and by a length, a
    // challenge that would be answered (a 401's when the request carries
    // credentials, a proxy's 407) holding a control byte other than a tab.
    // Also false, without a problem, for a 417 with retry_on_417.
    bool header_line(const char *p, size_t n);

    // One piece of the body. False asks curl to abort: a callback stopped
    // the exchange (unless the rest is small enough to drain, see
    // kMaxDrainBytes), or the response is being retried.
    bool body(const char *p, size_t n);

    // The body goes to on_body(user, ...) in place of the request's on_body.
    void divert_body(int (*on_body)(void *, const void *, size_t), void *user)
    {
        on_body_ = on_body;
        body_user_ = user;
    }
    // Stops the exchange as a callback's non-zero return does (the rest is
    // drained where small: see draining()).
    void stop() { drain(); }

    // After a transfer that ended without error: releases a response that
    // had no body.
    void finish();

    // Status of the released response; 0 when none was released.
    long status() const { return status_; }
    bool stopped() const { return stopped_; }
    // A callback stopped the exchange and the rest of the body is being read
    // and dropped.
    bool draining() const { return draining_; }
    // Draining for longer than kMaxDrainTime: the transfer is to be aborted.
    bool drain_overdue() const;
    bool wants_retry() const { return retry_; }
    // A 417 answered the request's Expect line (with retry_on_417 only).
    bool expectation_failed() const { return expectation_failed_; }
    // Why the engine itself aborted the transfer, or null.
    const char *problem() const { return problem_; }
    // Curl's callbacks cannot carry an exception: they note it here instead.
    void out_of_memory() { problem_ = "out of memory"; }
    // Nothing of the final response was released yet.
    bool in_headers() const { return !released_ && !retry_; }
    // A 401 arrived at some point of the transfer.
    bool challenged() const { return challenged_; }
    // The WWW-Authenticate values of the last 401 of the transfer.
    const std::vector<std::string> &challenges() const { return challenges_; }

private:
    bool release();
    bool status_line(std::string_view line);
    bool end_of_headers();
    bool content_length(std::string_view value);
    bool answered(std::string_view name) const;
    bool challenge_ok(std::string_view value);
    // After a stop: true (keep reading, silently) when the rest is small.
    bool drain();
    bool small_rest() const;
    void start_draining();

    int (*on_header_)(void *, const char *, const char *);
    int (*on_body_)(void *, const void *, size_t);
    void *user_;
    void *body_user_;
    bool retry_on_401_;
    bool retry_on_417_;
    bool has_credentials_;   // the request carries a user name
    bool bodiless_request_;  // HEAD: no answer to it has a body

    std::vector<std::pair<std::string, std::string>> held_;
    size_t held_bytes_ = 0;
    long held_status_ = 0;
    bool held_http2_ = false;  // status line of HTTP/2 or later
    // Content-Length of the held response, -1 while unknown.
    long long held_length_ = -1;
    bool held_chunked_ = false;  // a Transfer-Encoding line came
    long long body_bytes_ = 0;
    bool draining_ = false;
    std::chrono::steady_clock::time_point drain_start_;
    long status_ = 0;
    bool released_ = false;
    bool stopped_ = false;
    bool retry_ = false;
    bool expectation_failed_ = false;
    const char *problem_ = nullptr;
    bool challenged_ = false;
    std::vector<std::string> challenges_;
};

}  // namespace tavrik_curl_detail

#endif
