// The client set-up the end-to-end benchmarks share: the fake transport
// serving a listing of BENCH_LIST_PATH under the base path /dav/.
#ifndef KOLV_BENCH_FIXTURE_H
#define KOLV_BENCH_FIXTURE_H

#include <string>

#include "kolv_client.h"

using namespace kolv;

constexpr const char *BENCH_SERVER = "http://127.0.0.1:8080/dav/";
constexpr const char *BENCH_LIST_PATH = "/Music";

// Selects the fake transport and the server for the library's own client
// and scripts the answer body (207) to a PROPFIND of BENCH_LIST_PATH, with
// a Content-Length header as most servers send, or without one as a
// server streaming its answer in chunks does.
bool bench_serve_listing(const std::string &body, bool announce_length = true);

// A private client of the engine on the fake transport, set up like the
// library's own (the media-source handler works the same way).
struct bench_client {
    kolv_client c;
    bench_client();
    ~bench_client();
    bench_client(const bench_client &) = delete;
    bench_client &operator=(const bench_client &) = delete;
};

#endif
