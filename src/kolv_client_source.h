// A request body pulled from the host's read callback while the engine
// sends it, held to the exact size the host announced: a source that fails,
// ends early or has more to give fails the request before its last byte
// goes out, so that a server never completes a body other than the one
// announced.
#ifndef KOLV_CLIENT_SOURCE_H
#define KOLV_CLIENT_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "kolv_client.h"

namespace kolv {

enum { SOURCE_OK = 0, SOURCE_FAILED, SOURCE_SHORT, SOURCE_LONG };

struct body_source {
    int64_t size;                                        // bytes the host announced
    long long (*read)(void *user, void *buf, size_t n);  // the host's callback
    void *user;
    int64_t given;  // bytes handed to the engine so far
    int fault;      // SOURCE_*: what ended the body early
};

void source_init(body_source *src, int64_t size, long long (*read)(void *, void *, size_t),
                 void *user);

// 0 when the engine of c sends streamed bodies, else KOLV_ERR_NO_IO with the
// message written to r: an engine without TAVRIK_HTTP_CAP_BODY_READER is
// never handed one.
int source_refused(const kolv_client *c, kolv_result *r, const char *method);

// Before the request: a source of 0 bytes is asked once whether it is
// empty indeed, since no engine asks it for anything (source_fault tells).
void source_start(body_source *src);

// Hands src to rq (rewind_body stays NULL: a host's callback cannot start
// over). source_refused must have passed.
void source_attach(body_source *src, tavrik_http_request *rq);

// KOLV_ERR_INVALID_ARG with the message (naming np, the normalised path)
// written to r when the source ended the body, whatever the engine made of
// it; else 0.
int source_fault(const kolv_client *c, kolv_result *r, const char *method, const char *np,
                 const body_source *src);

}  // namespace kolv

#endif
