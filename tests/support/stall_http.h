// An HTTP extension for the cancel and failure tests: it answers a ranged
// GET with 206 and then, while stalled, sends nothing (asking the
// request's cancelled() every 5 ms when it claims TAVRIK_HTTP_CAP_CANCEL)
// or, in drip mode, one 16-byte piece every 10 ms without ever asking, as
// an engine built before cancel existed does. Unstalled it sends the whole
// window at once. It can also fail every request with a failure kind.
// Plain C++ over tavrik_http.h, so the ABI tests use it.
#ifndef KOLV_TEST_STALL_HTTP_H
#define KOLV_TEST_STALL_HTTP_H

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http_extension.h"
#include "script_http.h"
#include "tavrik_http.h"

struct StallHttp {
    static constexpr size_t kFileSize = 1 << 20;

    tavrik_http x;
    std::atomic<bool> stall{true};  // hold the body back
    bool drip = false;              // while stalled, trickle pieces instead of silence
    int fail_kind = 0;              // non-zero: fail at once, telling this kind
    std::atomic<int> entered{0};    // requests that reached the body
    long connect_ms = -1, stall_ms = -1, total_ms = -1;  // the last request's limits

    explicit StallHttp(uint32_t caps)
    {
        x = http_extension(this, request, [](void *, void *p) { free(p); });
        x.caps = caps;
    }
    StallHttp(const StallHttp &) = delete;
    StallHttp &operator=(const StallHttp &) = delete;

    // Waits until n requests have reached their body (at most 10 s).
    bool wait_entered(int n) const
    {
        for (int i = 0; i < 2000 && entered.load() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return entered.load() >= n;
    }

private:
    static bool asked_to_stop(const StallHttp *t, const tavrik_http_request *rq)
    {
        return (t->x.caps & TAVRIK_HTTP_CAP_CANCEL) && rq->cancelled &&
               rq->cancelled(rq->cancel_user);
    }

    static int fail(const tavrik_http_request *rq, int kind, char **err, const char *text)
    {
        if (rq->failure)
            *rq->failure = kind;
        *err = strdup(text);
        return -1;
    }

    // The window of a "bytes=a-b" Range, clamped to the file.
    static void window(const tavrik_http_request *rq, long long *a, long long *b)
    {
        *a = 0;
        *b = kFileSize - 1;
        for (size_t i = 0; i < rq->header_count; i++)
            if (sscanf(rq->headers[i], "Range: bytes=%lld-%lld", a, b) == 2)
                break;
        if (*b >= (long long)kFileSize)
            *b = kFileSize - 1;
    }

    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        StallHttp *t = static_cast<StallHttp *>(ctx);
        *code = 0;
        *err = nullptr;
        t->connect_ms = rq->connect_timeout_ms;
        t->stall_ms = rq->stall_ms;
        t->total_ms = rq->timeout_ms;
        if (t->fail_kind)
            return fail(rq, t->fail_kind, err, "scripted failure");
        long long a, b;
        window(rq, &a, &b);
        std::string range = "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                            std::to_string(kFileSize);
        if (rq->on_header(rq->user, ":status", "206") ||
            rq->on_header(rq->user, "Content-Range", range.c_str()) ||
            rq->on_header(rq->user, "Content-Length", std::to_string(b - a + 1).c_str())) {
            *code = 206;
            return 0;
        }
        t->entered++;
        long long at = a;
        for (int i = 0; i < 2000 && t->stall.load(); i++) {
            if (asked_to_stop(t, rq))
                return fail(rq, TAVRIK_HTTP_FAIL_CANCELLED, err, "stopped");
            if (t->drip && at <= b) {
                std::string piece = pattern((size_t)at, 16);
                at += 16;
                if (rq->on_body(rq->user, piece.data(), piece.size())) {
                    *code = 206;
                    return 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(t->drip ? 10 : 5));
        }
        if (at <= b) {
            std::string rest = pattern((size_t)at, (size_t)(b - at + 1));
            rq->on_body(rq->user, rest.data(), rest.size());
        }
        *code = 206;
        return 0;
    }
};

#endif
