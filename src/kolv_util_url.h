// Server URLs and paths. Every server address and every path argument or
// href passes through here: the canonical path form begins with "/", has
// single separators, no trailing "/" (the root is "/"), no "." or ".."
// segment and no byte 1..31, backslash or DEL. It is a decoded path, not a
// URL path; kolv_path_encode turns it into one.
#ifndef KOLV_UTIL_URL_H
#define KOLV_UTIL_URL_H

#include <stddef.h>

#include "kolv_util.h"

namespace kolv {

struct kolv_url {
    char scheme[8];  // "http" or "https", lower case
    char host[256];  // as written; an IPv6 literal keeps its brackets
    int port;        // explicit, else 80 / 443
    int port_explicit;
    char path[4096];  // as written, still percent-encoded, may be empty
};

// Splits http(s)://host[:port][/path]; no user information, query or
// fragment. 0, or KOLV_ERR_INVALID_ARG for every refusal (u is then not to
// be used).
int kolv_url_parse(const char *url, kolv_url *u);

// Reads a port that fills p[0..n): decimal digits only, value 1 to 65535.
// 0 with *port set, or -1 with *port unchanged.
int kolv_url_port(const char *p, size_t n, int *port);

// Writes the canonical form of path into out (n bytes). 0; KOLV_ERR_UNSAFE_PATH
// for a "." or ".." segment, a backslash, DEL or a byte 1..31;
// KOLV_ERR_INVALID_ARG for null input, n < 2, an input of 4096 bytes or more,
// or an output that does not fit. is_dir (optional) is 1 when the input ends
// with "/" or normalises to the root. Percent escapes are not decoded here.
int kolv_path_norm(const char *path, char *out, size_t n, int *is_dir);

// Appends path to out with every byte but ASCII letters, digits and -./_~
// written as %XX (upper-case hex). 0, or -1 on exhausted memory.
int kolv_path_encode(const char *path, kolv_buf *out);

// Appends d[0..n) to out with every %XX escape decoded (%00 gives a NUL
// byte, which callers must look for); malformed escapes and "+" stay as they
// are. 0, or -1 on exhausted memory.
int kolv_pct_decode(const char *d, size_t n, kolv_buf *out);

}  // namespace kolv

#endif
