// One request through an engine, with everything the callbacks saw
// recorded in order.
#ifndef TAVRIK_ENGINE_TEST_EXCHANGE_H
#define TAVRIK_ENGINE_TEST_EXCHANGE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tavrik_http.h"

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    const char *username = nullptr;
    const char *password = nullptr;
    long timeout_ms = 0, connect_timeout_ms = 0, stall_ms = 0;
    int stop_at_header = -1;  // the on_header call (0 = ":status") that returns 1
    int stop_at_body = -1;    // the on_body call that returns 1
    // Stop once this many body bytes arrived, as a ranged read does when its
    // window is full; 0 for never.
    size_t stop_after_bytes = 0;
    // Asked by the engine while it waits; true abandons the exchange.
    std::function<bool()> cancelled;
    // With read_body the body is streamed from it (body_size bytes) in place
    // of body; rewind_body may stay empty (the engine then cannot start over).
    int64_t body_size = 0;
    std::function<int64_t(void *buf, size_t n)> read_body;
    std::function<int()> rewind_body;
    // The struct_size the record goes out with; 0 for its full size.
    uint32_t record_size = 0;
};

struct Exchange {
    int rc = -1;
    long code = -1;
    std::string err;
    bool err_set = false;
    int failure = -1;  // what the engine stored into *failure; -1: nothing
    // Every on_header call, ":status" included, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int body_calls = 0;
    bool header_after_body = false;

    int status_calls() const;
    // Value of the first header of that name (ASCII case ignored), or
    // "<absent>".
    std::string header(const std::string &name) const;
};

Exchange perform(const tavrik_http *http, const Request &rq);

#endif
