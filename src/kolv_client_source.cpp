/*
 * Feeds a request body from the host's callback to the engine and holds back the final piece until
 * a one-byte probe confirms the source has ended. A body_source goes through source_init, then
 * source_start and source_attach, then the request, and last source_fault. The fault field links
 * these steps: pull and probe_end record what went wrong, and source_fault turns it into the
 * result.
 */
#include "kolv_client_source.h"

#include <stdio.h>
#include <string.h>

namespace kolv {

namespace {

// One byte asked of a source that should be at its end: 0 when it is.
int probe_end(body_source *src)
{
    char extra;
    long long k = src->read(src->user, &extra, 1);
    if (k < 0)
        src->fault = SOURCE_FAILED;
    else if (k > 0)
        src->fault = SOURCE_LONG;
    return src->fault;
}

// The engine's read_body: never more than remains, and the last bytes only
// once the source says it has no more.
int64_t pull(void *user, void *buf, size_t n)
{
    body_source *src = (body_source *)user;
    // A fault is final: the host's callback is not asked again, even if the engine keeps pulling.
    if (src->fault)
        return -1;
    uint64_t left = (uint64_t)(src->size - src->given);
    if (left == 0)
        return 0;
    size_t want = n < left ? n : (size_t)left;
    long long k = src->read(src->user, buf, want);
    // The sign is tested first, since a negative k cast to size_t would look like a huge count.
    if (k < 0 || (size_t)k > want) {
        src->fault = k < 0 ? SOURCE_FAILED : SOURCE_LONG;
        return -1;
    }
    if (k == 0) {
        src->fault = SOURCE_SHORT;
        return -1;
    }
    // With size 10 and given 6, a read of 4 triggers the probe; if a further byte comes, these 4
    // are withheld and given stays 6.
    if ((uint64_t)k == left && probe_end(src))
        return -1;
    src->given += k;
    return k;
}

}  // namespace

void source_init(body_source *src, int64_t size, long long (*read)(void *, void *, size_t),
                 void *user)
{
    memset(src, 0, sizeof *src);
    src->size = size;
    src->read = read;
    src->user = user;
}

int source_refused(const kolv_client *c, kolv_result *r, const char *method)
{
    const tavrik_http *x = c->http;
    // caps is read only if the engine's record extends that far; otherwise it counts as having no
    // capabilities.
    uint32_t caps = TAVRIK_HTTP_REACHES(x, tavrik_http, caps) ? x->caps : 0;
    if (caps & TAVRIK_HTTP_CAP_BODY_READER)
        return 0;
    kolv_c_error(c, r, KOLV_ERR_NO_IO,
                 "%s not sent: the HTTP engine cannot send a body from a read callback (no "
                 "TAVRIK_HTTP_CAP_BODY_READER)",
                 method);
    return KOLV_ERR_NO_IO;
}

void source_start(body_source *src)
{
    // The outcome is only recorded in fault, so the caller learns of it through source_fault.
    if (src->size == 0 && !src->fault)
        probe_end(src);
}

void source_attach(body_source *src, tavrik_http_request *rq)
{
    rq->body = nullptr;
    rq->body_len = 0;
    rq->body_size = src->size;
    rq->read_body = pull;
    rq->rewind_body = nullptr;
    rq->body_user = src;
}

int source_fault(const kolv_client *c, kolv_result *r, const char *method, const char *np,
                 const body_source *src)
{
    if (src->fault == SOURCE_OK)
        return 0;
    const long long got = (long long)src->given, size = (long long)src->size;
    char what[96];
    if (src->fault == SOURCE_LONG)
        snprintf(what, sizeof what, "gave more than the %lld bytes announced", size);
    else
        snprintf(what, sizeof what, "%s after %lld of %lld bytes",
                 src->fault == SOURCE_FAILED ? "failed" : "ended", got, size);
    kolv_c_error(c, r, KOLV_ERR_INVALID_ARG,
                 "%s %s: the read callback %s; the upload was abandoned before its end", method, np,
                 what);
    r->failure = KOLV_FAIL_NONE;  // the host's source, not the transport
    return KOLV_ERR_INVALID_ARG;
}

}  // namespace kolv
