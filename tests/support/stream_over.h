// An engine that offers response streams over one that does not: each
// stream_open runs the inner engine's request() whole, with its body kept,
// and stream_read hands the body out. For the reader's streamed windows
// over the fake and the scripted answers, without a server. With hold set,
// stream_read waits, asking the request's cancelled() every millisecond, as
// on a connection that stalled.
#ifndef KOLV_TEST_STREAM_OVER_H
#define KOLV_TEST_STREAM_OVER_H

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tavrik_http.h"

// Turns an engine that answers whole requests into a streaming one by buffering. open() runs the
// inner request to its end, passing headers on at once and collecting the body in the stream
// object; read() copies it out from position at, and the close callback deletes the object. The
// stream keeps the caller's request pointer, which must stay valid until the last read because
// read() uses its cancelled and failure members.
struct tavrik_http_stream {
    const tavrik_http_request *rq;
    std::string body;
    size_t at = 0;
    int fail = 0;  // the inner request's failure, given once the body is out
    std::string err;
    int kind = TAVRIK_HTTP_FAIL_NONE;
};

// x.ctx points back to this object and inner is borrowed: the object must stay in place, and the
// inner engine alive, while x is in use.
struct StreamOver {
    tavrik_http x;
    const tavrik_http *inner;
    std::atomic<bool> hold{false};
    std::atomic<int> waiting{0};  // stream_read calls waiting in hold
    int opened = 0;               // stream_open calls

    explicit StreamOver(const tavrik_http *in) : inner(in)
    {
        memset(&x, 0, sizeof x);
        x.struct_size = sizeof x;
        x.abi = 1;
        x.ctx = this;
        x.request = [](void *ctx, const tavrik_http_request *rq, long *code, char **err) {
            const tavrik_http *in = static_cast<StreamOver *>(ctx)->inner;
            char *e = nullptr;
            // The text lands in e first because it belongs to the inner engine, while a caller
            // frees what it gets through this engine's free_buf.
            int rc = in->request(in->ctx, rq, code, &e);
            *err = own(in, e);
            return rc;
        };
        x.free_buf = [](void *, void *p) { free(p); };
        // The inner caps are added only when TAVRIK_HTTP_REACHES finds that field in the inner
        // struct; otherwise they count as 0.
        x.caps = TAVRIK_HTTP_CAP_CANCEL | TAVRIK_HTTP_CAP_FAILURE | TAVRIK_HTTP_CAP_STREAM |
                 (TAVRIK_HTTP_REACHES(in, tavrik_http, caps) ? in->caps : 0u);
        x.stream_open = open;
        x.stream_read = read;
        x.stream_close = [](void *, tavrik_http_stream *s) { delete s; };
    }

private:
    // A text of the inner engine as one of this engine's (malloc'd).
    static char *own(const tavrik_http *in, char *e)
    {
        char *mine = e ? strdup(e) : nullptr;
        if (e && in->free_buf)
            in->free_buf(in->ctx, e);
        return mine;
    }
    static void tell(const tavrik_http_request *rq, int kind)
    {
        if (rq->failure)
            *rq->failure = kind;
    }

    static int open(void *ctx, const tavrik_http_request *rq, long *code, char **err,
                    tavrik_http_stream **out)
    {
        auto *self = static_cast<StreamOver *>(ctx);
        self->opened++;
        auto *s = new tavrik_http_stream;
        s->rq = rq;
        struct Seen {
            const tavrik_http_request *rq;
            tavrik_http_stream *s;
            bool status = false, stopped = false;
        } seen{rq, s};
        // The copy keeps the caller's other settings, while user, both callbacks and failure are
        // redirected to locals. That works because request() finishes before open() returns.
        tavrik_http_request inner = *rq;
        inner.user = &seen;
        inner.on_header = [](void *u, const char *name, const char *value) {
            auto *v = static_cast<Seen *>(u);
            v->status = true;
            // A missing on_header counts as consent; a non-zero answer is remembered and passed on
            // to stop the inner request.
            v->stopped = v->rq->on_header && v->rq->on_header(v->rq->user, name, value) != 0;
            return v->stopped ? 1 : 0;
        };
        inner.on_body = [](void *u, const void *p, size_t n) {
            static_cast<Seen *>(u)->s->body.append(static_cast<const char *>(p), n);
            return 0;
        };
        int kind = TAVRIK_HTTP_FAIL_NONE;
        inner.failure = &kind;
        char *e = nullptr;
        int rc = self->inner->request(self->inner->ctx, &inner, code, &e);
        *err = own(self->inner, e);
        // No header arrived, so there is no response to stream and open() itself fails, with kind
        // OTHER when the inner engine named none.
        if (rc != 0 && !seen.status) {
            delete s;
            *out = nullptr;
            tell(rq, kind == TAVRIK_HTTP_FAIL_NONE ? TAVRIK_HTTP_FAIL_OTHER : kind);
            return rc;
        }
        // Headers were already delivered, so open() succeeds and the failure waits in the stream.
        // If 5 body bytes came before a reset, read() hands out those 5 first and then this code.
        // The text moves to s->err, as a successful open returns none.
        if (rc != 0) {
            s->fail = rc;
            s->err = *err ? *err : "";
            s->kind = kind == TAVRIK_HTTP_FAIL_NONE ? TAVRIK_HTTP_FAIL_RESET : kind;
            free(*err);
            *err = nullptr;
        }
        if (seen.stopped)
            s->body.clear();
        tell(rq, TAVRIK_HTTP_FAIL_NONE);
        *out = s;
        return 0;
    }

    static int read(void *ctx, tavrik_http_stream *s, void *buf, size_t n, size_t *got, char **err)
    {
        auto *self = static_cast<StreamOver *>(ctx);
        *got = 0;
        *err = nullptr;
        const tavrik_http_request *rq = s->rq;
        // Only cancelled() ends this wait; clearing hold does not. The waiting count lets a test
        // see that a reader is blocked here before it cancels.
        if (self->hold) {
            self->waiting++;
            while (!(rq->cancelled && rq->cancelled(rq->cancel_user)))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            self->waiting--;
            *err = strdup("cancelled");
            tell(rq, TAVRIK_HTTP_FAIL_CANCELLED);
            return 1;
        }
        // A body that ended without a stored failure falls through and gives 0 with *got at 0,
        // which marks the end.
        if (s->at == s->body.size() && s->fail) {
            *err = strdup(s->err.c_str());
            tell(rq, s->kind);
            return s->fail;
        }
        *got = s->body.size() - s->at < n ? s->body.size() - s->at : n;
        // *got is the smaller of the rest and n: a 10-byte body read with n = 4 gives 4, 4, 2 and
        // then 0.
        memcpy(buf, s->body.data() + s->at, *got);
        s->at += *got;
        tell(rq, TAVRIK_HTTP_FAIL_NONE);
        return 0;
    }
};

#endif
