// The engine object: a pool of curl easy handles, the remembered
// authentication schemes, and request(), which runs one exchange on a
// handle of its own and maps the outcome onto the engine contract.
#include "tavrik_curl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tavrik_curl_auth.h"
#include "tavrik_curl_response.h"
#include "tavrik_curl_setup.h"

using tavrik_curl_detail::Defaults;
using tavrik_curl_detail::ExpectLine;
using tavrik_curl_detail::HeaderList;
using tavrik_curl_detail::Response;

namespace {

// Idle handles kept for reuse; each keeps its connections open.
constexpr size_t kMaxIdleHandles = 8;
constexpr unsigned long kNegotiate = CURLAUTH_BASIC | CURLAUTH_DIGEST;
// Request bodies up to this size may go into a 401 on an origin's first
// request: sending them costs about what a probe's round trip would.
constexpr size_t kMaxBodyIntoChallenge = 16 * 1024;

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_FAILED_INIT;

extern "C" size_t on_curl_header(char *p, size_t size, size_t n, void *u)
{
    auto *r = static_cast<Response *>(u);
    try {
        return r->header_line(p, size * n) ? size * n : 0;
    } catch (const std::bad_alloc &) {
        r->out_of_memory();
        return 0;
    }
}

extern "C" size_t on_curl_body(char *p, size_t size, size_t n, void *u)
{
    return static_cast<Response *>(u)->body(p, size * n) ? size * n : CURL_WRITEFUNC_ERROR;
}

// Curl calls this at least once a second, also while nothing arrives.
extern "C" int on_curl_progress(void *u, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Response *>(u)->drain_overdue() ? 1 : 0;
}

char *heap_text(const std::string &s)
{
    return strdup(s.c_str());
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

}  // namespace

struct tavrik_curl {
    tavrik_http http;
    Defaults defaults;

    // Connections, TLS sessions and DNS answers common to every handle: a
    // request finds the connection the last one left open whichever pooled
    // handle it runs on, and a connection made again resumes its TLS session.
    ShareLocks share_locks;
    CURLSH *share = nullptr;

    std::mutex lock;
    std::vector<CURL *> idle;
    tavrik_curl_detail::AuthMemory auth;

    CURL *take_handle()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            if (!idle.empty()) {
                CURL *h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL *h)
    {
        curl_easy_reset(h);
        {
            std::lock_guard<std::mutex> g(lock);
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(h);  // capacity reserved at creation: no throw
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    int request(const tavrik_http_request &rq, long *http_code, char **out_err);

private:
    struct Attempt {
        CURLcode rc = CURLE_OK;
        long offered = 0;  // CURLINFO_HTTPAUTH_AVAIL
        char errbuf[CURL_ERROR_SIZE] = "";
    };
    // One transfer of rq into response, curl answering curl_scheme itself
    // (0: curl gets no credentials).
    void perform(const tavrik_http_request &rq, const std::string &authorization, ExpectLine expect,
                 unsigned long curl_scheme, Response &response, Attempt &out);
    // Hands out the text of a failed attempt; returns its code.
    static int fail(const tavrik_http_request &rq, const Response &response, const Attempt &attempt,
                    char **out_err);
};

namespace {

// Returns a pooled handle to the engine however the exchange ends.
class PooledHandle {
public:
    explicit PooledHandle(tavrik_curl &e) : e_(e), h_(e.take_handle()) {}
    PooledHandle(const PooledHandle &) = delete;
    PooledHandle &operator=(const PooledHandle &) = delete;
    ~PooledHandle()
    {
        if (h_) {
            e_.give_back(h_);
        }
    }
    CURL *get() const { return h_; }

private:
    tavrik_curl &e_;
    CURL *h_;
};

}  // namespace

void tavrik_curl::perform(const tavrik_http_request &rq, const std::string &authorization,
                          ExpectLine expect, unsigned long curl_scheme, Response &response,
                          Attempt &out)
{
    HeaderList headers;
    if (!tavrik_curl_detail::build_headers(rq, headers, authorization, expect)) {
        response.out_of_memory();
        out.rc = CURLE_OUT_OF_MEMORY;
        return;
    }
    PooledHandle h(*this);
    if (!h.get()) {
        snprintf(out.errbuf, sizeof out.errbuf, "cannot create a curl handle");
        out.rc = CURLE_FAILED_INIT;
        return;
    }
    tavrik_http_request sent = rq;
    if (curl_scheme == 0) {
        sent.username = sent.password = nullptr;
    }
    out.rc = tavrik_curl_detail::apply_request(h.get(), sent, defaults, headers, curl_scheme);
    if (out.rc != CURLE_OK) {
        return;
    }
    curl_easy_setopt(h.get(), CURLOPT_SHARE, share);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, out.errbuf);
    curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_curl_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &response);
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
    out.rc = curl_easy_perform(h.get());
    if (out.rc == CURLE_OK) {
        response.finish();
    }
    curl_easy_getinfo(h.get(), CURLINFO_HTTPAUTH_AVAIL, &out.offered);
}

int tavrik_curl::request(const tavrik_http_request &rq, long *http_code, char **out_err)
{
    std::string key = rq.username ? tavrik_curl_detail::auth_key(rq.url, rq.username) : "";
    bool large_body = rq.body && rq.body_len > kMaxBodyIntoChallenge;
    Attempt attempt;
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
        Response seen(probe, false);
        perform(probe, "", ExpectLine::kNone, 0, seen, attempt);
        if (attempt.rc != CURLE_OK && seen.status() == 0) {
            return fail(rq, seen, attempt, out_err);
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
        Response response(rq, !final_round, tavrik_curl_detail::asks_continue(rq, expect));
        attempt = Attempt();
        perform(rq, plan.authorization, expect, plan.curl_scheme, response, attempt);
        if (response.expectation_failed()) {
            // The same round once more, without any Expect line (and a
            // Digest answer with a fresh count): a second 417 is the answer.
            expect_refused = true;
            retry = round > 0 ? auth.plan(key, rq) : retry;
            --round;
            continue;
        }
        if (response.wants_retry()) {
            retry = auth.learn(key, response.challenges(), attempt.offered, &rq);
            continue;
        }
        *http_code = response.status();
        if (plan.curl_scheme == kNegotiate && response.challenged() && response.status() != 401 &&
            response.status() != 0) {
            auth.learn(key, response.challenges(), attempt.offered);
        }
        if (attempt.rc == CURLE_OK || response.stopped()) {
            return 0;
        }
        return fail(rq, response, attempt, out_err);
    }
}

int tavrik_curl::fail(const tavrik_http_request &rq, const Response &response,
                      const Attempt &attempt, char **out_err)
{
    const char *what = response.problem() ? response.problem()
                       // Curl reports a header line over its 100 KB cap as
                       // running out of memory.
                       : attempt.rc == CURLE_OUT_OF_MEMORY && response.in_headers()
                           ? "response headers too large"
                       : attempt.errbuf[0] ? attempt.errbuf
                                           : curl_easy_strerror(attempt.rc);
    *out_err = heap_text(tavrik_curl_detail::failure_text(rq, what));
    return attempt.rc;
}

namespace {

extern "C" int engine_request(void *ctx, const tavrik_http_request *rq, long *http_code,
                              char **out_err)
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
    try {
        return static_cast<tavrik_curl *>(ctx)->request(*rq, http_code, out_err);
    } catch (const std::bad_alloc &) {
        *out_err = strdup("out of memory");
        return CURLE_OUT_OF_MEMORY;
    } catch (const std::exception &e) {
        *out_err = strdup(e.what());
        return CURLE_FAILED_INIT;
    }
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
        e->idle.reserve(kMaxIdleHandles);
        e->http.struct_size = sizeof(tavrik_http);
        e->http.abi = 1;
        e->http.ctx = e;
        e->http.request = engine_request;
        e->http.free_buf = engine_free_buf;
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
    for (CURL *h : engine->idle) {
        curl_easy_cleanup(h);
    }
    // The shared connection cache closes its connections here, after the
    // last handle that used it is gone.
    if (engine->share) {
        curl_share_cleanup(engine->share);
    }
    delete engine;
}

}  // extern "C"
