// The engine object: a pool of curl easy handles, the remembered
// authentication schemes, and request(), which runs one exchange on a
// handle of its own and maps the outcome onto the engine contract.
#include "tavrik_curl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tavrik_curl_auth.h"
#include "tavrik_curl_response.h"
#include "tavrik_curl_setup.h"
#include "tavrik_curl_stream.h"
#include "tavrik_curl_transfer.h"

using tavrik_curl_detail::Attempt;
using tavrik_curl_detail::BodySource;
using tavrik_curl_detail::Defaults;
using tavrik_curl_detail::ExpectLine;
using tavrik_curl_detail::Handle;
using tavrik_curl_detail::HeaderList;
using tavrik_curl_detail::PooledHandle;
using tavrik_curl_detail::Response;
using tavrik_curl_detail::Transfer;

namespace {

// Connections the shared cache keeps, at the least and per request in flight
// at the busiest moment so far: each caller thread keeps the connection it
// used last (curl's default of 5 would make nearly every request of more
// than 5 threads a new connection), with room for a few origins each, as
// curl sizes the cache of a multi handle (4 per transfer).
constexpr long kMinConnections = 8;
constexpr long kConnectionsPerRequest = 4;
constexpr unsigned long kNegotiate = CURLAUTH_BASIC | CURLAUTH_DIGEST;
// Request bodies up to this size may go into a 401 on an origin's first
// request: sending them costs about what a probe's round trip would.
constexpr int64_t kMaxBodyIntoChallenge = 16 * 1024;

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_FAILED_INIT;

char *heap_text(const std::string &s)
{
    return strdup(s.c_str());
}

long positive_or(long value, long fallback)
{
    return value > 0 ? value : fallback;
}

// Curl's share locks: one mutex per kind of shared data, so that a DNS
// look-up on one thread does not wait for a connection hand-over on another.
struct ShareLocks {
    std::mutex of[CURL_LOCK_DATA_LAST];
};

extern "C" void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *u)
{
    static_cast<ShareLocks *>(u)->of[data].lock();
}

extern "C" void share_unlock(CURL *, curl_lock_data data, void *u)
{
    static_cast<ShareLocks *>(u)->of[data].unlock();
}

void destroy_handle(const Handle &h)
{
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
}

}  // namespace

struct tavrik_curl {
    tavrik_http http;
    Defaults defaults;

    // Connections, TLS sessions and DNS answers common to every handle: a
    // request finds the connection the last one left open whichever pooled
    // handle it runs on, and a connection made again resumes its TLS session.
    ShareLocks share_locks;
    CURLSH *share = nullptr;
    // The sockets of the shared connections; outlives the share.
    tavrik_curl_detail::SocketRegistry sockets;

    std::mutex lock;
    // Handles kept for reuse, at most as many as requests ran at once.
    std::vector<Handle> idle;
    size_t in_flight = 0;
    size_t peak_in_flight = 0;
    tavrik_curl_detail::AuthMemory auth;

    // A pooled handle, or a new one when none is idle; easy null when none
    // could be made. Counts the request in flight, and tells how many
    // connections the shared cache is to keep now.
    Handle take_handle(long *max_connections)
    {
        Handle h;
        {
            std::lock_guard<std::mutex> g(lock);
            ++in_flight;
            peak_in_flight = std::max(peak_in_flight, in_flight);
            *max_connections = std::max(kMinConnections,
                                        kConnectionsPerRequest * static_cast<long>(peak_in_flight));
            if (!idle.empty()) {
                h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        h.easy = new_easy();
        h.multi = curl_multi_init();
        if (!h.easy || !h.multi) {
            destroy_handle(h);
            std::lock_guard<std::mutex> g(lock);
            --in_flight;
            return Handle();
        }
        return h;
    }

    // A handle whose set-up or transfer failed may hold state that a reset
    // does not clear (curl refuses a receive buffer size once it holds a
    // buffer): its easy handle is never used again. The multi handle stays,
    // for the certificate store curl keeps in it: loading that again costs
    // a new https connection about 20 ms of CPU.
    void give_back(Handle h, bool healthy)
    {
        if (healthy) {
            curl_easy_reset(h.easy);
        } else {
            curl_easy_cleanup(h.easy);
            h.easy = new_easy();
        }
        {
            std::lock_guard<std::mutex> g(lock);
            --in_flight;
            if (h.easy && idle.size() < peak_in_flight) {
                try {
                    idle.push_back(h);
                    return;
                } catch (const std::bad_alloc &) {
                }
            }
        }
        destroy_handle(h);
    }

    // The share survives curl_easy_reset: set once, for the handle's life.
    CURL *new_easy()
    {
        CURL *easy = curl_easy_init();
        if (easy && curl_easy_setopt(easy, CURLOPT_SHARE, share) != CURLE_OK) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        return easy;
    }

    // Runs the exchange x holds, as request() does; a streamed x stops once
    // the final headers are in and keeps the transfer going on its handle.
    int exchange(tavrik_http_stream &x, long *http_code, char **out_err, int *kind);

private:
    // One transfer of rq into response, curl answering curl_scheme itself
    // (0: curl gets no credentials); body: the streamed body, or null;
    // keep: the stream that takes the transfer over once its headers are
    // in, or null.
    void perform(const tavrik_http_request &rq, BodySource *body, const std::string &authorization,
                 ExpectLine expect, unsigned long curl_scheme, Response &response, Attempt &out,
                 tavrik_http_stream *keep = nullptr);
};

namespace tavrik_curl_detail {

PooledHandle::PooledHandle(tavrik_curl &e) : e_(e), h_(e.take_handle(&max_)) {}

PooledHandle::~PooledHandle()
{
    if (h_.easy) {
        e_.give_back(h_, healthy_);
    }
}

}  // namespace tavrik_curl_detail

namespace {

// The final response's headers were released and its body is to be read
// by the stream's caller.
bool headers_in(const Transfer &t)
{
    return t.response.status() != 0 && !t.response.stopped();
}

// The engine refused the answer itself (rather than running out of memory
// while reading it).
bool refused_answer(const Response &response)
{
    return response.problem() && strcmp(response.problem(), "out of memory") != 0;
}

}  // namespace

void tavrik_curl::perform(const tavrik_http_request &rq, BodySource *body,
                          const std::string &authorization, ExpectLine expect,
                          unsigned long curl_scheme, Response &response, Attempt &out,
                          tavrik_http_stream *keep)
{
    auto owned_headers = std::make_unique<HeaderList>();
    HeaderList &headers = *owned_headers;
    if (!tavrik_curl_detail::build_headers(rq, headers, authorization, expect)) {
        response.out_of_memory();
        out.rc = CURLE_OUT_OF_MEMORY;
        return;
    }
    tavrik_http_request sent = rq;
    if (curl_scheme == 0) {
        sent.username = sent.password = nullptr;
    }
    out.stall_ms = positive_or(rq.stall_ms, defaults.stall_ms);
    // A kept connection found holding unread bytes is given up for a new
    // one.
    for (bool fresh_connection = false;; fresh_connection = true) {
        auto pooled = std::make_unique<PooledHandle>(*this);
        PooledHandle &h = *pooled;
        CURL *easy = h.get().easy;
        if (!easy) {
            snprintf(out.errbuf, sizeof out.errbuf, "cannot create a curl handle");
            out.rc = CURLE_FAILED_INIT;
            return;
        }
        auto owned = std::make_unique<Transfer>(rq, response, body, sockets);
        Transfer &transfer = *owned;
        if (keep) {
            transfer.pending = &keep->pending;
        }
        out.rc = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, out.errbuf);
        if (out.rc == CURLE_OK) {
            out.rc = tavrik_curl_detail::apply_request(easy, sent, defaults, headers, curl_scheme);
        }
        if (out.rc == CURLE_OK) {
            out.rc = tavrik_curl_detail::attach(easy, transfer);
        }
        if (out.rc == CURLE_OK && fresh_connection) {
            out.rc = curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        }
        if (out.rc == CURLE_OK && curl_multi_setopt(h.get().multi, CURLMOPT_MAXCONNECTS,
                                                    h.max_connections()) != CURLM_OK) {
            out.rc = CURLE_FAILED_INIT;
        }
        if (out.rc != CURLE_OK) {
            return;
        }
        out.rc = tavrik_curl_detail::start(h.get());
        if (out.rc == CURLE_OK) {
            out.rc = tavrik_curl_detail::drive(h.get(), transfer, out.stall_ms,
                                               keep ? headers_in : nullptr);
            if (out.rc == CURLE_AGAIN) {
                out.rc = CURLE_OK;
                keep->headers = std::move(owned_headers);
                keep->pooled = std::move(pooled);
                keep->transfer = std::move(owned);
                return;
            }
            tavrik_curl_detail::stop(h.get());
        }
        if (transfer.cause == tavrik_curl_detail::Cause::stale_connection && !fresh_connection) {
            continue;
        }
        out.cause = transfer.cause;
        out.connected = transfer.connected;
        // Also after a stop: an HTTP/2 connection outlives its reset stream.
        sockets.note_protocol(easy);
        if (out.rc == CURLE_OK) {
            response.finish();
            h.healthy();
        }
        curl_easy_getinfo(easy, CURLINFO_HTTPAUTH_AVAIL, &out.offered);
        return;
    }
}

int tavrik_curl::exchange(tavrik_http_stream &x, long *http_code, char **out_err, int *kind)
{
    using tavrik_curl_detail::fail_attempt;
    const tavrik_http_request &rq = x.rq;
    std::string key = rq.username ? tavrik_curl_detail::auth_key(rq.url, rq.username) : "";
    BodySource &body = x.body;
    int64_t body_bytes = body.streamed() ? rq.body_size
                         : rq.body       ? static_cast<int64_t>(rq.body_len)
                                         : 0;
    bool large_body = body_bytes > kMaxBodyIntoChallenge;
    Attempt &attempt = x.attempt;
    if (!key.empty() && large_body && !auth.knows(key)) {
        // A large body never goes into a 401: a bodiless request finds out
        // first what the origin asks for.
        tavrik_http_request probe{};
        probe.struct_size = sizeof probe;
        probe.method = "HEAD";
        probe.url = rq.url;
        // For the challenge checks only: curl gets no credentials here.
        probe.username = rq.username;
        probe.password = rq.password;
        probe.timeout_ms = rq.timeout_ms;
        probe.connect_timeout_ms = rq.connect_timeout_ms;
        probe.stall_ms = rq.stall_ms;
        probe.cancelled = rq.cancelled;
        probe.cancel_user = rq.cancel_user;
        Response seen(probe, false);
        perform(probe, nullptr, "", ExpectLine::kNone, 0, seen, attempt);
        if (attempt.rc != CURLE_OK && seen.status() == 0) {
            return fail_attempt(rq, seen, attempt, body, out_err, kind);
        }
        if (seen.challenged()) {
            auth.learn(key, seen.challenges(), attempt.offered);
        } else {
            auth.mark_open(key);
        }
    }
    // The first attempt answers what the origin asked for before, or goes
    // without credentials to find out; a 401 to it is held back and the
    // second attempt answers the challenge it brought (a stale Digest nonce
    // included). The second attempt is final, and where nothing usable was
    // learnt curl negotiates on its own.
    tavrik_curl_detail::AuthPlan retry;
    bool expect_refused = false;
    for (int round = 0;; ++round) {
        tavrik_curl_detail::AuthPlan plan;
        if (!key.empty()) {
            plan = round == 0 ? auth.plan(key, rq) : retry;
            if (round > 0 && !plan.known) {
                plan.curl_scheme = kNegotiate;
            }
        }
        bool final_round = key.empty() || round > 0;
        // Unknown to need credentials, a large body waits for the server's
        // go-ahead, so that a 401 comes before it.
        ExpectLine expect = expect_refused                              ? ExpectLine::kWithout
                            : large_body && !key.empty() && !plan.known ? ExpectLine::kContinue
                                                                        : ExpectLine::kNone;
        Response &response =
            x.response.emplace(rq, !final_round, tavrik_curl_detail::asks_continue(rq, expect));
        if (x.streamed()) {
            response.divert_body(tavrik_curl_detail::Pending::append, &x.pending);
        }
        attempt = Attempt();
        // Every attempt sends the whole body from its first byte (a no-op
        // while none of it went out).
        if (!body.rewind()) {
            attempt.cause = tavrik_curl_detail::Cause::body_source;
            attempt.rc = CURLE_SEND_FAIL_REWIND;
            return fail_attempt(rq, response, attempt, body, out_err, kind);
        }
        perform(rq, body.streamed() ? &body : nullptr, plan.authorization, expect, plan.curl_scheme,
                response, attempt, x.streamed() ? &x : nullptr);
        if (attempt.cause == tavrik_curl_detail::Cause::curl && response.expectation_failed()) {
            // The same round once more, without any Expect line (and a
            // Digest answer with a fresh count): a second 417 is the answer.
            expect_refused = true;
            retry = round > 0 ? auth.plan(key, rq) : retry;
            --round;
            continue;
        }
        if (attempt.cause == tavrik_curl_detail::Cause::curl && response.wants_retry()) {
            retry = auth.learn(key, response.challenges(), attempt.offered, &rq);
            continue;
        }
        *http_code = response.status();
        if (plan.curl_scheme == kNegotiate && response.challenged() && response.status() != 401 &&
            response.status() != 0) {
            auth.learn(key, response.challenges(), attempt.offered);
        }
        if (x.streamed() && response.status() != 0) {
            // The headers are out: a failure after them is the stream's.
            x.record_failure();
            *kind = TAVRIK_HTTP_FAIL_NONE;
            return 0;
        }
        if (attempt.rc == CURLE_OK || response.stopped()) {
            *kind = TAVRIK_HTTP_FAIL_NONE;
            return 0;
        }
        return fail_attempt(rq, response, attempt, body, out_err, kind);
    }
}

int tavrik_curl_detail::fail_attempt(const tavrik_http_request &rq, const Response &response,
                                     const Attempt &attempt, const BodySource &body, char **out_err,
                                     int *kind)
{
    using tavrik_curl_detail::Cause;
    Cause cause =
        attempt.cause == Cause::curl && refused_answer(response) ? Cause::protocol : attempt.cause;
    *kind = tavrik_curl_detail::failure_kind(attempt.rc, cause, attempt.connected);
    std::string what;
    if (cause == Cause::cancelled) {
        what = "cancelled";
    } else if (cause == Cause::stalled) {
        what = "nothing sent or received for " + std::to_string(attempt.stall_ms) + " ms";
    } else if (cause == Cause::body_source && body.problem()) {
        what = body.problem();
    } else if (response.problem()) {
        what = response.problem();
    } else if (attempt.rc == CURLE_OUT_OF_MEMORY && response.in_headers()) {
        // Curl reports a header line over its 100 KB cap as running out of
        // memory.
        what = "response headers too large";
        *kind = TAVRIK_HTTP_FAIL_PROTOCOL;
    } else {
        what = attempt.errbuf[0] ? attempt.errbuf : curl_easy_strerror(attempt.rc);
    }
    *out_err = heap_text(tavrik_curl_detail::failure_text(rq, what.c_str()));
    return attempt.rc;
}

namespace {

// The caller's record as this engine's own sizeof: fields past the caller's
// struct_size read as absent (zero), so that nothing below has to ask.
tavrik_http_request full_record(const tavrik_http_request &rq)
{
    tavrik_http_request full{};
    memcpy(&full, &rq, rq.struct_size < sizeof full ? rq.struct_size : sizeof full);
    full.struct_size = sizeof full;
    return full;
}

// Runs the caller's request on x (request(): a local one; stream_open: the
// stream's).
int request_of(void *ctx, const tavrik_http_request *rq, long *http_code, char **out_err, int *kind,
               tavrik_http_stream *stream)
{
    if (!http_code || !out_err) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    *http_code = 0;
    *out_err = nullptr;
    if (!ctx) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    if (const char *problem = tavrik_curl_detail::request_problem(rq)) {
        *out_err = heap_text(std::string("tavrik_curl: ") + problem);
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    tavrik_http_request full = full_record(*rq);
    if (full.read_body && full.body_size < 0) {
        *out_err = heap_text("tavrik_curl: body_size is negative");
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    try {
        auto *e = static_cast<tavrik_curl *>(ctx);
        if (stream) {
            stream->rq = full;
            stream->sockets = &e->sockets;
            if (!stream->streaming(tavrik_curl_detail::kReceiveBufferBytes)) {
                throw std::bad_alloc();
            }
            return e->exchange(*stream, http_code, out_err, kind);
        }
        tavrik_http_stream x;
        x.rq = full;
        return e->exchange(x, http_code, out_err, kind);
    } catch (const std::bad_alloc &) {
        *out_err = strdup("out of memory");
        return CURLE_OUT_OF_MEMORY;
    } catch (const std::exception &e) {
        *out_err = strdup(e.what());
        return CURLE_FAILED_INIT;
    }
}

extern "C" int engine_request(void *ctx, const tavrik_http_request *rq, long *http_code,
                              char **out_err)
{
    int kind = TAVRIK_HTTP_FAIL_OTHER;
    int rc = request_of(ctx, rq, http_code, out_err, &kind, nullptr);
    if (rq && TAVRIK_HTTP_REACHES(rq, tavrik_http_request, failure) && rq->failure) {
        *rq->failure = rc == 0 ? TAVRIK_HTTP_FAIL_NONE : kind;
    }
    return rc;
}

extern "C" int engine_stream_open(void *ctx, const tavrik_http_request *rq, long *http_code,
                                  char **out_err, tavrik_http_stream **stream)
{
    if (!stream) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    *stream = nullptr;
    tavrik_http_stream *x = nullptr;
    int kind = TAVRIK_HTTP_FAIL_OTHER;
    int rc = CURLE_OUT_OF_MEMORY;
    if (rq) {
        x = new (std::nothrow) tavrik_http_stream;
    }
    if (x || !rq) {
        rc = request_of(ctx, rq, http_code, out_err, &kind, x);
    } else if (http_code && out_err) {
        *http_code = 0;
        *out_err = strdup("out of memory");
    }
    if (rq && TAVRIK_HTTP_REACHES(rq, tavrik_http_request, failure) && rq->failure) {
        *rq->failure = rc == 0 ? TAVRIK_HTTP_FAIL_NONE : kind;
    }
    if (rc != 0) {
        delete x;
        return rc;
    }
    *stream = x;
    return 0;
}

extern "C" int engine_stream_read(void *, tavrik_http_stream *stream, void *buf, size_t n,
                                  size_t *got, char **out_err)
{
    if (!stream || !got || !out_err || (!buf && n > 0)) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    int rc = stream->read(buf, n, got, out_err);
    if (stream->rq.failure) {
        *stream->rq.failure = rc == 0 ? TAVRIK_HTTP_FAIL_NONE : stream->failed_kind;
    }
    return rc;
}

extern "C" void engine_stream_close(void *, tavrik_http_stream *stream)
{
    delete stream;
}

extern "C" void engine_free_buf(void *, void *p)
{
    free(p);
}

}  // namespace

extern "C" {

void tavrik_curl_config_init(tavrik_curl_config *cfg)
{
    if (!cfg) {
        return;
    }
    memset(cfg, 0, sizeof *cfg);
    cfg->struct_size = sizeof *cfg;
    cfg->connect_timeout_ms = 30000;
    cfg->stall_ms = 60000;
}

tavrik_curl *tavrik_curl_create(const tavrik_curl_config *cfg)
{
    tavrik_curl_config fallback;
    if (!cfg) {
        tavrik_curl_config_init(&fallback);
        cfg = &fallback;
    }
    if (cfg->struct_size < sizeof(tavrik_curl_config)) {
        return nullptr;
    }
    try {
        std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (g_curl_init != CURLE_OK) {
            return nullptr;
        }
        auto *e = new tavrik_curl;
        e->share = curl_share_init();
        bool shared =
            e->share && curl_share_setopt(e->share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
            curl_share_setopt(e->share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
            curl_share_setopt(e->share, CURLSHOPT_USERDATA, &e->share_locks) == CURLSHE_OK;
        for (curl_lock_data d :
             {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
            shared = shared && curl_share_setopt(e->share, CURLSHOPT_SHARE, d) == CURLSHE_OK;
        }
        if (!shared) {
            tavrik_curl_destroy(e);
            return nullptr;
        }
        e->defaults.timeout_ms = cfg->timeout_ms;
        e->defaults.connect_timeout_ms = cfg->connect_timeout_ms;
        e->defaults.stall_ms = cfg->stall_ms;
        e->defaults.tls_no_verify = cfg->tls_no_verify != 0;
        e->defaults.ca_file = cfg->ca_file ? cfg->ca_file : "";
        e->http.struct_size = sizeof(tavrik_http);
        e->http.abi = 1;
        e->http.ctx = e;
        e->http.request = engine_request;
        e->http.free_buf = engine_free_buf;
        e->http.caps = TAVRIK_HTTP_CAP_CANCEL | TAVRIK_HTTP_CAP_FAILURE |
                       TAVRIK_HTTP_CAP_BODY_READER | TAVRIK_HTTP_CAP_STREAM;
        e->http.stream_open = engine_stream_open;
        e->http.stream_read = engine_stream_read;
        e->http.stream_close = engine_stream_close;
        return e;
    } catch (const std::exception &) {
        return nullptr;
    }
}

const tavrik_http *tavrik_curl_http(const tavrik_curl *engine)
{
    return engine ? &engine->http : nullptr;
}

void tavrik_curl_destroy(tavrik_curl *engine)
{
    if (!engine) {
        return;
    }
    for (const Handle &h : engine->idle) {
        destroy_handle(h);
    }
    // The shared connection cache closes its connections here, after the
    // last handle that used it is gone.
    if (engine->share) {
        curl_share_cleanup(engine->share);
    }
    delete engine;
}

}  // extern "C"
