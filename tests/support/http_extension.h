// The tavrik_http table of a test's HTTP extension: ABI 1, its own size, and
// ctx handed back to request() and free_buf(). Plain C++ over tavrik_http.h,
// so the ABI tests use it too.
#ifndef KOLV_TEST_HTTP_EXTENSION_H
#define KOLV_TEST_HTTP_EXTENSION_H

#include <string.h>

#include "tavrik_http.h"

inline tavrik_http http_extension(void *ctx, decltype(tavrik_http::request) request,
                                  decltype(tavrik_http::free_buf) free_buf = nullptr)
{
    tavrik_http x;
    memset(&x, 0, sizeof x);
    x.struct_size = sizeof x;
    x.abi = 1;
    x.ctx = ctx;
    x.request = request;
    x.free_buf = free_buf;
    return x;
}

#endif
