/*
 * Lets a caller pull a response body out of a running curl transfer. read lends its buffer to the
 * write callback through pending, which keeps what does not fit for the next call. read and close
 * both end a transfer through finish, which gives up the transfer and its handle; after that only
 * buffered bytes and a recorded failure remain.
 */
#include "tavrik_curl_stream.h"

#include <stdlib.h>
#include <string.h>

#include "tavrik_curl_failure.h"

using tavrik_curl_detail::Transfer;

namespace {

// Given to drive as its stop test, so that read returns with the first bytes instead of waiting
// for a full buffer.
bool has_pending(const Transfer &t)
{
    return t.pending->direct_len > 0 || !t.pending->empty();
}

}  // namespace

tavrik_http_stream::~tavrik_http_stream()
{
    // Must come before the free, as draining can still run the write callback.
    close();
    free(pending.bytes);
}

bool tavrik_http_stream::streaming(size_t capacity)
{
    pending.bytes = static_cast<char *>(malloc(capacity));
    pending.capacity = pending.bytes ? capacity : 0;
    return pending.bytes != nullptr;
}

void tavrik_http_stream::finish(CURLcode rc)
{
    Transfer &t = *transfer;
    const tavrik_curl_detail::Handle &h = pooled->get();
    // The handle leaves the multi handle first, and note_protocol needs it before pooled is reset.
    tavrik_curl_detail::stop(h);
    sockets->note_protocol(h.easy);
    attempt.rc = rc;
    attempt.cause = t.cause;
    attempt.connected = t.connected;
    if (rc == CURLE_OK && !pending.overflow) {
        pooled->healthy();
    } else {
        record_failure();
    }
    transfer.reset();
    pooled.reset();
}

void tavrik_http_stream::record_failure()
{
    // Tested first, because curl would report an overflow only as a general write error.
    if (pending.overflow) {
        failed = CURLE_WRITE_ERROR;
        failed_kind = TAVRIK_HTTP_FAIL_OTHER;
        failure = "tavrik_curl: a body piece larger than the stream's buffer";
    } else if (!response->stopped() && attempt.rc != CURLE_OK) {
        char *text = nullptr;
        failed =
            tavrik_curl_detail::fail_attempt(rq, *response, attempt, body, &text, &failed_kind);
        failure = text ? text : "";
        free(text);
    }
}

int tavrik_http_stream::read(void *buf, size_t n, size_t *got, char **out_err)
{
    *got = 0;
    *out_err = nullptr;
    for (;;) {
        // Buffered bytes go out before a failure or the end is reported.
        if (!pending.empty()) {
            *got = pending.take(buf, n);
            return 0;
        }
        if (failed) {
            *out_err = strdup(failure.c_str());
            return failed;
        }
        if (!transfer) {
            return 0;
        }
        pending.direct = static_cast<char *>(buf);
        pending.direct_cap = n;
        pending.direct_len = 0;
        // Stays CURLE_AGAIN after a resume, so the transfer is not taken for finished.
        CURLcode rc = CURLE_AGAIN;
        if (transfer->paused) {
            // Curl hands the piece it kept back to the write callback here.
            transfer->paused = false;
            curl_easy_pause(pooled->get().easy, CURLPAUSE_CONT);
        } else {
            rc = tavrik_curl_detail::drive(pooled->get(), *transfer, attempt.stall_ms, has_pending);
        }
        *got = pending.direct_len;
        pending.direct = nullptr;
        pending.direct_cap = pending.direct_len = 0;
        if (rc != CURLE_AGAIN) {
            finish(rc);
        }
        // Bytes that came with the end or a failure are delivered now; the next call reports the
        // outcome.
        if (*got > 0) {
            return 0;
        }
    }
}

void tavrik_http_stream::close()
{
    if (!transfer) {
        return;
    }
    // Emptying the buffer keeps the write callback from pausing again.
    pending.taken = pending.end;
    // Reading away a small rest asks no callback of the caller's.
    rq.cancelled = nullptr;
    response->stop();
    // Unless the rest is drained successfully, this keeps finish from marking the handle healthy.
    CURLcode rc = CURLE_WRITE_ERROR;
    if (response->draining()) {
        if (transfer->paused) {
            transfer->paused = false;
            curl_easy_pause(pooled->get().easy, CURLPAUSE_CONT);
        }
        rc = tavrik_curl_detail::drive(pooled->get(), *transfer, attempt.stall_ms, nullptr);
    }
    finish(rc);
}
