// One transfer on a pooled curl handle, driven through a multi handle of its
// own so that the engine regains control every few milliseconds: to ask the
// request's cancelled(), to measure a stall in milliseconds, and to pull a
// streamed request body through the request's reader.
#ifndef TAVRIK_CURL_TRANSFER_H
#define TAVRIK_CURL_TRANSFER_H

#include <curl/curl.h>
#include <stdint.h>

#include "tavrik_curl_failure.h"
#include "tavrik_curl_response.h"
#include "tavrik_curl_sockets.h"
#include "tavrik_http.h"

namespace tavrik_curl_detail {

// An easy handle and the multi handle that drives it; both live and die
// together in the engine's pool.
struct Handle {
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
};

// A streamed request body (read_body non-NULL) across the attempts of one
// request: how much of it went out, and starting it over.
class BodySource {
public:
    explicit BodySource(const tavrik_http_request &rq) : rq_(rq) {}
    bool streamed() const { return rq_.read_body != nullptr; }
    // Up to n bytes at buf, never past body_size: their number, or -1 when
    // the source failed or ended early (problem() tells).
    int64_t read(char *buf, size_t n);
    // The next read gives the first byte again; false (problem() tells) when
    // the source cannot start over.
    bool rewind();
    const char *problem() const { return problem_; }

private:
    const tavrik_http_request &rq_;
    int64_t sent_ = 0;
    const char *problem_ = nullptr;
};

// Body bytes of a streamed response that the caller has not taken yet. The
// write callback pauses the transfer while any are left, so that the engine
// never holds more than one of curl's receive pieces.
struct Pending {
    char *bytes = nullptr;  // capacity bytes, taken by reserve
    size_t capacity = 0;
    size_t end = 0;         // bytes placed
    size_t taken = 0;       // bytes handed to the caller
    bool overflow = false;  // a piece larger than capacity came: the stream fails
    // While a stream_read waits: its buffer, which pieces fill first (saving
    // a copy through bytes).
    char *direct = nullptr;
    size_t direct_cap = 0;
    size_t direct_len = 0;
    bool empty() const { return taken == end; }
    // A piece of n bytes can be placed now (else the transfer pauses).
    bool fits(size_t n) const
    {
        size_t room = direct_cap - direct_len;
        return n <= room || (empty() ? n - room <= capacity : n <= capacity - end);
    }
    // Takes up to n bytes into buf; returns their number.
    size_t take(void *buf, size_t n);
    // Response's body callback for a streamed response (user: the Pending).
    static int append(void *user, const void *data, size_t n);
};

// What the callbacks of one transfer share with the loop that drives it.
struct Transfer {
    Transfer(const tavrik_http_request &rq, Response &response, BodySource *body,
             SocketRegistry &sockets)
        : rq(rq), response(response), body(body), sockets(sockets)
    {
    }
    const tavrik_http_request &rq;
    Response &response;
    BodySource *body;  // null: no streamed body
    SocketRegistry &sockets;
    CURL *easy = nullptr;  // set by attach
    // Bytes that moved either way, and the connection being ready: the
    // stall clock runs from the last change of either.
    uint64_t moved = 0;
    bool connected = false;
    Cause cause = Cause::curl;
    // A streamed response: body pieces wait here for the caller, and the
    // write callback paused the transfer while some did.
    Pending *pending = nullptr;
    bool paused = false;

    // Asks rq.cancelled(); remembers a yes.
    bool cancel_asked();
};

// Sets the callbacks of t on easy (sockets, header, body, progress,
// pre-request, and the body reader when t.body is set). The pre-request
// callback abandons a transfer on a kept connection with unread bytes
// (cause stale_connection) before anything is sent.
CURLcode attach(CURL *easy, Transfer &t);

// Runs the transfer to its end. stall_ms > 0: fail with
// CURLE_OPERATION_TIMEDOUT (cause stalled) once the connection is ready and
// nothing moved for that long. Returns curl's result, or
// CURLE_ABORTED_BY_CALLBACK with t.cause set when the engine ended it.
CURLcode run(const Handle &h, Transfer &t, long stall_ms);

// run() in steps, for a response read as its caller asks: start() adds the
// transfer to its multi handle; drive() runs it as run() does, but returns
// CURLE_AGAIN, the transfer still going, as soon as enough(t) holds
// (checked whenever curl returns control; null: never); stop() ends it
// (mid-transfer: as a stopped exchange, the connection closed or the HTTP/2
// stream reset). The stall clock starts anew with each drive().
CURLcode start(const Handle &h);
CURLcode drive(const Handle &h, Transfer &t, long stall_ms, bool (*enough)(const Transfer &));
void stop(const Handle &h);

}  // namespace tavrik_curl_detail

#endif
