// The failure kind (TAVRIK_HTTP_FAIL_*) of a transfer that ended without an
// answer, from curl's result code and what the engine itself saw.
#ifndef TAVRIK_CURL_FAILURE_H
#define TAVRIK_CURL_FAILURE_H

#include <curl/curl.h>

namespace tavrik_curl_detail {

// Why the engine itself ended a transfer, beyond curl's own codes.
enum class Cause {
    curl,             // curl's result code tells
    cancelled,        // the request's cancelled() said so
    stalled,          // no progress for the stall limit
    protocol,         // the engine refused the answer (framing, header size)
    body_source,      // the request body's source failed or could not start over
    stale_connection  // a kept connection held unread bytes; nothing was sent
};

// connected: the connection was ready, so that what curl refused came from
// the server (an HTTP/0.9 answer) rather than from the request (a scheme
// other than http and https).
int failure_kind(CURLcode rc, Cause cause, bool connected);

}  // namespace tavrik_curl_detail

#endif
