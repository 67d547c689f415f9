// The tool's HTTP record in front of the curl engine's. Every exchange of
// the library and of the media-source handler passes through it, which lets
// the tool
//  - print each request and response head on stderr (-v), with credentials
//    and cookies redacted;
//  - add the bearer token's Authorization line, so the token never enters
//    the library;
//  - end a transfer that runs below a minimum rate for too long, which the
//    engine's own stall limit (under 1 byte a second) lets through;
//  - remember why the last exchange failed, for the hints of report.h.
#ifndef KOLV_TOOL_TRACED_HTTP_H
#define KOLV_TOOL_TRACED_HTTP_H

#include <stdint.h>

#include <string>

#include "tavrik_http.h"

namespace kolv_tool {

struct TracedHttp {
    tavrik_http http;  // the record handed to the library
    const tavrik_http *engine = nullptr;
    bool verbose = false;
    std::string bearer_line;      // "Authorization: Bearer TOKEN" or ""
    int64_t min_bytes_per_s = 0;  // 0: no minimum rate
    int64_t rate_window_ms = 0;   // the span the minimum is measured over

    TracedHttp() = default;
    TracedHttp(const TracedHttp &) = delete;
    TracedHttp &operator=(const TracedHttp &) = delete;
    ~TracedHttp();
};

// Points t->http at t itself and at engine. t must stay where it is while
// the library uses t->http.
void traced_http_init(TracedHttp *t, const tavrik_http *engine);

// The engine's failure code (a CURLcode) of the most recent exchange that
// failed in this process; 0 when none did.
int last_transport_failure();

// The standard reason phrase of an HTTP status ("Not Found"); "" for codes
// without one.
const char *reason_phrase(long status);

}  // namespace kolv_tool

#endif
