// Transport failures and refused requests of the curl engine: nothing to
// talk to on 127.0.0.1, a server that never answers, malformed requests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine_test.h"
#include "exchange.h"
#include "loopback_port.h"
#include "tavrik_curl.h"

namespace {

class EngineFailures : public EngineTest {
protected:
    // Limits connecting only. A test whose request connects and then waits has to set a limit of
    // its own.
    void configure(tavrik_curl_config *cfg) override { cfg->connect_timeout_ms = 5000; }
};

// The exchange goes out through the pointer because the return value is the time taken. The steady
// clock keeps a change of the system time out of the measurement.
double seconds_for(const tavrik_http *http, const Request &rq, Exchange *out) {
    auto start = std::chrono::steady_clock::now();
    *out = perform(http, rq);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(EngineFailures, RecordFollowsTheContract) {
    const tavrik_http *h = http();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->struct_size, sizeof(tavrik_http));
    EXPECT_EQ(h->abi, 1u);
    EXPECT_NE(h->request, nullptr);
    EXPECT_NE(h->free_buf, nullptr);
    EXPECT_EQ(tavrik_curl_http(nullptr), nullptr);
    tavrik_curl_destroy(nullptr);

    tavrik_curl_config small;
    tavrik_curl_config_init(&small);
    // Set after the init call, so that the size is the one thing wrong with an otherwise default
    // config. Creation then has to return null instead of reading fields beyond the 8 bytes.
    small.struct_size = 8;
    EXPECT_EQ(tavrik_curl_create(&small), nullptr);
}

TEST_F(EngineFailures, RefusedConnectionIsAFailureWithATextWithoutThePassword) {
    LoopbackPort closed(false);
    Request rq{"PROPFIND", closed.url()};
    rq.url = "http://someone:url-secret@" + closed.url().substr(7);
    rq.username = "user";
    rq.password = "pass-secret";
    rq.headers = {"Depth: 1"};
    Exchange ex = perform(http(), rq);
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.code, 0);
    EXPECT_TRUE(ex.headers.empty());
    ASSERT_TRUE(ex.err_set);
    // Left to the library, which names them in front of this text.
    EXPECT_EQ(ex.err.find("PROPFIND"), std::string::npos) << ex.err;
    EXPECT_EQ(ex.err.find("/dav/x"), std::string::npos) << ex.err;
    EXPECT_NE(ex.err.find("127.0.0.1"), std::string::npos) << "useful on its own: " << ex.err;
    EXPECT_EQ(ex.err.find("url-secret"), std::string::npos) << ex.err;
    EXPECT_EQ(ex.err.find("pass-secret"), std::string::npos) << ex.err;
    EXPECT_EQ(ex.err.find("someone"), std::string::npos) << ex.err;
}

// Three limits are tried on a port that accepts and stays silent: the request's overall one, the
// engine's overall one, and the request's stall limit.
TEST_F(EngineFailures, TimeLimitsOfTheEngineAndOfTheRequest) {
    LoopbackPort silent(true);
    Exchange ex;

    // The request's limit takes the place of the engine's (no overall limit).
    Request rq{"GET", silent.url()};
    rq.timeout_ms = 300;
    ex = perform(http(), rq);
    EXPECT_NE(ex.rc, 0);
    EXPECT_TRUE(ex.err_set);
    EXPECT_NE(ex.err.find("timed out"), std::string::npos) << ex.err;

    // The engine's own overall limit.
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    cfg.timeout_ms = 300;
    // A second engine is needed because the limit is part of the config given at creation. It is
    // destroyed here, apart from the fixture's own engine.
    tavrik_curl *quick = tavrik_curl_create(&cfg);
    ASSERT_NE(quick, nullptr);
    ex = perform(tavrik_curl_http(quick), {"GET", silent.url()});
    EXPECT_NE(ex.rc, 0);
    EXPECT_NE(ex.err.find("timed out"), std::string::npos) << ex.err;
    tavrik_curl_destroy(quick);

    // No progress for a second.
    Request stalled{"GET", silent.url()};
    stalled.stall_ms = 1000;
    double took = seconds_for(http(), stalled, &ex);
    EXPECT_NE(ex.rc, 0);
    // Slightly under the 1000 ms limit, to leave room for coarse timers. The check catches a
    // failure that comes at once for some other reason, which the result code alone would not
    // show.
    EXPECT_GE(took, 0.9);
}

TEST_F(EngineFailures, MalformedRequestsAreRefusedUnsent) {
    LoopbackPort silent(true);
    struct Bad {
        const char *why;
        Request rq;
        const char *username = nullptr;
        const char *password = nullptr;
    };
    // Rows that leave out the last two members get null credentials, so the method, header or URL
    // is their only defect.
    Bad cases[] = {
        {"method with a blank", {"GET X", silent.url()}},
        {"method with a line break", {"GET\r\nX-Injected: 1", silent.url()}},
        {"empty method", {"", silent.url()}},
        {"header with a line break", {"GET", silent.url(), {"X-A: 1\r\nX-Injected: 1"}}},
        {"header without colon", {"GET", silent.url(), {"X-A 1"}}},
        {"header with an empty name", {"GET", silent.url(), {": 1"}}},
        {"no URL", {"GET", ""}},
        {"user name with CR LF", {"GET", silent.url()}, "u\r\nX-Injected: 1", "p"},
        {"user name with a vertical tab", {"GET", silent.url()}, "u\vv", "p"},
        {"password with LF", {"GET", silent.url()}, "u", "p\nq"},
        {"password with DEL", {"GET", silent.url()}, "u", "p\x7f"},
    };
    Exchange ex;
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.why);
        // A request that went out would end at its limit, and its connection
        // would wait in the silent listener's queue.
        Request rq = c.rq;
        rq.timeout_ms = 5000;
        rq.username = c.username;
        rq.password = c.password;
        ex = perform(http(), rq);
        EXPECT_NE(ex.rc, 0);
        EXPECT_EQ(ex.code, 0);
        ASSERT_TRUE(ex.err_set);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(ex.err.rfind("tavrik_curl: ", 0), 0u) << ex.err;
        // Tells a refusal from a request that was sent and timed out, since that would also give a
        // failure with code 0.
        EXPECT_FALSE(silent.has_connection()) << "a connection was made";
    }

    // Calls the record's function directly, because the declared size itself is under test: 64
    // bytes, too few for a request.
    tavrik_http_request small{};
    small.struct_size = 64;
    small.method = "GET";
    // Starts at -1 so that the 0 expected below proves the engine wrote it, even though it refused
    // the request.
    long code = -1;
    char *err = nullptr;
    EXPECT_NE(http()->request(http()->ctx, &small, &code, &err), 0);
    EXPECT_EQ(code, 0);
    ASSERT_NE(err, nullptr);
    // The error text belongs to the caller after the call and goes back through the record's own
    // free_buf, with the same ctx.
    http()->free_buf(http()->ctx, err);
}

TEST_F(EngineFailures, OnlyHttpAndHttps) {
    // On a Unix system this file exists and can be read, so an empty body shows that the scheme
    // was refused, not that the file was missing.
    Exchange ex = perform(http(), {"GET", "file:///etc/passwd"});
    EXPECT_NE(ex.rc, 0);
    EXPECT_TRUE(ex.body.empty());
    EXPECT_TRUE(ex.err_set);
}

}  // namespace
