// The generated answers the benchmarks share: one per size, built once.
#ifndef KOLV_BENCH_BODY_H
#define KOLV_BENCH_BODY_H

#include <stddef.h>

#include <string>

// The collection every generated answer lists, as the server writes it
// (base path /dav/, listed path /Music).
constexpr const char *BENCH_DIR_HREF = "/dav/Music/";

// The Depth 1 answer for BENCH_DIR_HREF with files file entries.
const std::string &bench_body(size_t files);

#endif
