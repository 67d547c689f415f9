// A loopback HTTP/1.1 server for the listing benchmark: it answers every
// request with 207 and the file its path names (the first path segment
// picks the file), announcing the length with Content-Length or sending the
// body chunked, as nginx and Apache do. It reads the file in pieces, so a
// 417 MB answer costs it no memory.
#ifndef KOLV_BENCH_LISTING_SERVE_H
#define KOLV_BENCH_LISTING_SERVE_H

#include <sys/types.h>

#include <map>
#include <string>

// Starts the server in a child process on 127.0.0.1:port, serving
// routes[segment] for "/segment/...". Returns the child's pid, or -1.
pid_t serve_multistatus(int port, const std::map<std::string, std::string> &routes, bool chunked);

#endif
