// The engine object: a pool of curl easy handles, the remembered
// authentication schemes, and request(), which runs one exchange on a
// handle of its own and maps the outcome onto the engine contract.
#include "tavrik_curl.h"

#include <stdlib.h>
#include <string.h>

#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tavrik_curl_response.h"
#include "tavrik_curl_setup.h"

using tavrik_curl_detail::Defaults;
using tavrik_curl_detail::HeaderList;
using tavrik_curl_detail::Response;

namespace {

// Idle handles kept for reuse; each keeps its connections open.
constexpr size_t kMaxIdleHandles = 8;
// Origins remembered; the map is emptied when it would grow past this.
constexpr size_t kMaxRememberedOrigins = 64;
constexpr unsigned long kNegotiate = CURLAUTH_BASIC | CURLAUTH_DIGEST;

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_FAILED_INIT;

extern "C" size_t on_curl_header(char *p, size_t size, size_t n, void *u) {
    auto *r = static_cast<Response *>(u);
    try {
        return r->header_line(p, size * n) ? size * n : 0;
    } catch (const std::bad_alloc &) {
        r->out_of_memory();
        return 0;
    }
}

extern "C" size_t on_curl_body(char *p, size_t size, size_t n, void *u) {
    return static_cast<Response *>(u)->body(p, size * n) ? size * n : CURL_WRITEFUNC_ERROR;
}

char *heap_text(const std::string &s) {
    return strdup(s.c_str());
}

// Curl's share locks: one mutex per kind of shared data, so that a DNS
// look-up on one thread does not wait for a connection hand-over on another.
struct ShareLocks {
    std::mutex of[CURL_LOCK_DATA_LAST];
};

extern "C" void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *u) {
    static_cast<ShareLocks *>(u)->of[data].lock();
}

extern "C" void share_unlock(CURL *, curl_lock_data data, void *u) {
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
    // Origin and user name -> the one scheme the server asked for last.
    std::map<std::string, unsigned long> schemes;

    CURL *take_handle() {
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

    void give_back(CURL *h) {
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

    unsigned long remembered(const std::string &key) {
        std::lock_guard<std::mutex> g(lock);
        auto it = schemes.find(key);
        return it == schemes.end() ? 0 : it->second;
    }

    void remember(const std::string &key, unsigned long scheme) {
        std::lock_guard<std::mutex> g(lock);
        if (scheme == 0) {
            schemes.erase(key);
            return;
        }
        if (schemes.size() >= kMaxRememberedOrigins && schemes.find(key) == schemes.end()) {
            schemes.clear();
        }
        schemes[key] = scheme;
    }

    int request(const tavrik_http_request &rq, long *http_code, char **out_err);
};

namespace {

// Returns a pooled handle to the engine however the exchange ends.
class PooledHandle {
public:
    explicit PooledHandle(tavrik_curl &e) : e_(e), h_(e.take_handle()) {}
    PooledHandle(const PooledHandle &) = delete;
    PooledHandle &operator=(const PooledHandle &) = delete;
    ~PooledHandle() {
        if (h_) {
            e_.give_back(h_);
        }
    }
    CURL *get() const { return h_; }

private:
    tavrik_curl &e_;
    CURL *h_;
};

// The scheme to send at once next time, from what the server offered in
// its last challenge: curl prefers Digest when both are offered.
unsigned long scheme_offered(CURL *h) {
    long avail = 0;
    if (curl_easy_getinfo(h, CURLINFO_HTTPAUTH_AVAIL, &avail) != CURLE_OK) {
        return 0;
    }
    if (avail & CURLAUTH_DIGEST) {
        return CURLAUTH_DIGEST;
    }
    return (avail & CURLAUTH_BASIC) ? CURLAUTH_BASIC : 0;
}

}  // namespace

int tavrik_curl::request(const tavrik_http_request &rq, long *http_code, char **out_err) {
    HeaderList headers;
    if (!tavrik_curl_detail::build_headers(rq, headers)) {
        *out_err = heap_text(tavrik_curl_detail::failure_text(rq, "out of memory"));
        return CURLE_OUT_OF_MEMORY;
    }
    std::string key = rq.username ? tavrik_curl_detail::auth_key(rq.url, rq.username) : "";
    // A remembered scheme saves the round trip that finds out which one the
    // server wants (and a second copy of a PUT body); when the server refuses
    // it, the exchange is made once more the long way, unseen by the caller.
    for (int attempt = 0;; ++attempt) {
        unsigned long scheme = key.empty() || attempt > 0 ? 0 : remembered(key);
        PooledHandle h(*this);
        if (!h.get()) {
            *out_err = heap_text(tavrik_curl_detail::failure_text(rq, "cannot create a curl handle"));
            return CURLE_FAILED_INIT;
        }
        Response response(rq, scheme != 0);
        char errbuf[CURL_ERROR_SIZE] = "";
        CURLcode rc = tavrik_curl_detail::apply_request(h.get(), rq, defaults, headers,
                                                        scheme ? scheme : kNegotiate);
        if (rc == CURLE_OK) {
            curl_easy_setopt(h.get(), CURLOPT_SHARE, share);
            curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
            curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_curl_header);
            curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &response);
            curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_curl_body);
            curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &response);
            rc = curl_easy_perform(h.get());
            if (rc == CURLE_OK) {
                response.finish();
            }
        }
        if (response.wants_retry()) {
            remember(key, 0);
            continue;
        }
        *http_code = response.status();
        if (!key.empty() && response.challenged() && response.status() != 401 &&
            response.status() != 0) {
            remember(key, scheme_offered(h.get()));
        }
        if (rc == CURLE_OK || response.stopped()) {
            return 0;
        }
        const char *what = response.problem() ? response.problem()
                           // Curl reports a header line over its 100 KB cap
                           // as running out of memory.
                           : rc == CURLE_OUT_OF_MEMORY && response.in_headers()
                               ? "response headers too large"
                           : errbuf[0] ? errbuf
                                       : curl_easy_strerror(rc);
        *out_err = heap_text(tavrik_curl_detail::failure_text(rq, what));
        return rc;
    }
}

namespace {

extern "C" int engine_request(void *ctx, const tavrik_http_request *rq, long *http_code,
                              char **out_err) {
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

extern "C" void engine_free_buf(void *, void *p) {
    free(p);
}

}  // namespace

extern "C" {

void tavrik_curl_config_init(tavrik_curl_config *cfg) {
    if (!cfg) {
        return;
    }
    memset(cfg, 0, sizeof *cfg);
    cfg->struct_size = sizeof *cfg;
    cfg->connect_timeout_ms = 30000;
    cfg->stall_ms = 60000;
}

tavrik_curl *tavrik_curl_create(const tavrik_curl_config *cfg) {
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
        bool shared = e->share &&
                      curl_share_setopt(e->share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
                      curl_share_setopt(e->share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
                      curl_share_setopt(e->share, CURLSHOPT_USERDATA, &e->share_locks) == CURLSHE_OK;
        for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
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

const tavrik_http *tavrik_curl_http(const tavrik_curl *engine) {
    return engine ? &engine->http : nullptr;
}

void tavrik_curl_destroy(tavrik_curl *engine) {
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
