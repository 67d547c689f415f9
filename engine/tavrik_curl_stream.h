// A response body pulled by its caller (the stream functions of the engine
// contract): the exchange runs as request()'s does up to the final headers,
// then stays on its pooled handle, paused whenever the caller has not taken
// what arrived.
#ifndef TAVRIK_CURL_STREAM_H
#define TAVRIK_CURL_STREAM_H

#include <curl/curl.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "tavrik_curl_response.h"
#include "tavrik_curl_setup.h"
#include "tavrik_curl_transfer.h"
#include "tavrik_http.h"

struct tavrik_curl;

namespace tavrik_curl_detail {

// A handle of the engine's pool for the length of one exchange (a stream's:
// until it ends); only one marked healthy goes back into the pool.
class PooledHandle {
public:
    explicit PooledHandle(tavrik_curl &e);
    PooledHandle(const PooledHandle &) = delete;
    PooledHandle &operator=(const PooledHandle &) = delete;
    ~PooledHandle();
    const Handle &get() const { return h_; }
    long max_connections() const { return max_; }
    void healthy() { healthy_ = true; }

private:
    tavrik_curl &e_;
    long max_ = 0;
    Handle h_;
    bool healthy_ = false;
};

// The outcome of one transfer of a request.
struct Attempt {
    CURLcode rc = CURLE_OK;
    Cause cause = Cause::curl;
    bool connected = false;
    long stall_ms = 0;
    long offered = 0;  // CURLINFO_HTTPAUTH_AVAIL
    char errbuf[CURL_ERROR_SIZE] = "";
};

// The text and failure kind of a failed attempt, its code returned.
int fail_attempt(const tavrik_http_request &rq, const Response &response, const Attempt &attempt,
                 const BodySource &body, char **out_err, int *kind);

}  // namespace tavrik_curl_detail

// One exchange of request() or stream_open(); a stream keeps it until it is
// closed.
struct tavrik_http_stream {
    tavrik_http_stream() : rq{}, body(rq) {}
    ~tavrik_http_stream();
    tavrik_http_stream(const tavrik_http_stream &) = delete;
    tavrik_http_stream &operator=(const tavrik_http_stream &) = delete;

    // Reserves the receive buffer and diverts the response's body into it.
    bool streaming(size_t capacity);
    bool streamed() const { return pending.capacity > 0; }
    // The next body bytes, as stream_read.
    int read(void *buf, size_t n, size_t *got, char **out_err);
    // Abandons the rest, keeping the connection where little remains.
    void close();
    // Ends a transfer that stopped running with curl's result rc.
    void finish(CURLcode rc);
    // A transfer that failed after the headers were delivered (attempt
    // says how) fails the stream once the bytes before are read.
    void record_failure();

    tavrik_http_request rq;  // the caller's, at this engine's size
    tavrik_curl_detail::BodySource body;
    std::optional<tavrik_curl_detail::Response> response;
    tavrik_curl_detail::Attempt attempt;
    tavrik_curl_detail::Pending pending;
    tavrik_curl_detail::SocketRegistry *sockets = nullptr;
    // While the body still comes: the handle, the transfer on it and the
    // header lines curl was given.
    std::unique_ptr<tavrik_curl_detail::HeaderList> headers;
    std::unique_ptr<tavrik_curl_detail::PooledHandle> pooled;
    std::unique_ptr<tavrik_curl_detail::Transfer> transfer;
    // A stream that failed stays failed.
    int failed = 0;
    int failed_kind = TAVRIK_HTTP_FAIL_NONE;
    std::string failure;
};

#endif
