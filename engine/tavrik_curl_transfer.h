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

}  // namespace tavrik_curl_detail

#endif
