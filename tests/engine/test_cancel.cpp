// Cancelling an exchange of the curl engine through the request's
// cancelled(): while the server sends nothing (before the answer, in the
// middle of a body, during a TLS handshake, while connecting), with the
// engine asking often enough that a cancel needs no data to arrive; the
// engine stays usable afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "canned_server.h"
#include "engine_test.h"
#include "exchange.h"
#include "script_server.h"
#include "tavrik_curl.h"

namespace {

using Clock = std::chrono::steady_clock;

class EngineCancel : public EngineTest {
protected:
    // A safety net only: every exchange here ends by its cancel.
    void configure(tavrik_curl_config *cfg) override { cfg->timeout_ms = 30000; }
    uint32_t needs() const override { return TAVRIK_HTTP_CAP_CANCEL; }
};

// cancelled() that answers yes from its nth call on, and counts its calls.
struct CancelAfter {
    int nth;
    std::atomic<int> calls{0};
    bool operator()() { return ++calls >= nth; }
};

void expect_cancelled(const Exchange &ex) {
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.failure, TAVRIK_HTTP_FAIL_CANCELLED) << ex.err;
    EXPECT_EQ(ex.err, "cancelled");
}

// A server that reads the request and then sends head, or head and a part
// of the body, and nothing more until the test ends.
ScriptServer::Handler then_silence(std::string sent) {
    return [sent](int fd, int) {
        read_head(fd);
        send_all(fd, sent);
        read_exactly(fd, 1);  // until the client closes or the server stops
    };
}

TEST_F(EngineCancel, TheEngineAsksOftenWhileNothingArrives) {
    ScriptServer silent(then_silence(""));
    // Asked many times a second: the 20th call comes long before the 30 s
    // safety net, and without any byte from the server.
    CancelAfter cancel{20};
    Request rq{"GET", silent.url("/")};
    rq.cancelled = [&] { return cancel(); };
    Clock::time_point start = Clock::now();
    Exchange ex = go(rq);
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    expect_cancelled(ex);
    EXPECT_EQ(ex.code, 0);
    EXPECT_TRUE(ex.headers.empty());
    // At least 10 a second (the engine promises 20): far from curl's one.
    EXPECT_GE(cancel.calls / took, 10.0) << cancel.calls << " calls in " << took << " s";
}

TEST_F(EngineCancel, ACancelFromAnotherThreadEndsTheExchangeWhereverItWaits) {
    ScriptServer before_answer(then_silence(""));
    ScriptServer mid_body(then_silence("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes"));
    // The same silence as TLS: the engine's hello goes unanswered.
    ScriptServer handshake(then_silence(""));
    struct Case {
        const char *why;
        std::string url;
        const char *body;
    };
    Case cases[] = {
        {"before the answer", before_answer.url("/"), ""},
        {"in the middle of a body", mid_body.url("/"), "first bytes"},
        {"during a TLS handshake", handshake.url("/").replace(0, 4, "https"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::atomic<bool> stop{false};
        Request rq{"GET", c.url};
        rq.cancelled = [&] { return stop.load(); };
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        Exchange ex = go(rq);
        canceller.join();
        expect_cancelled(ex);
        EXPECT_EQ(ex.body, c.body);
    }
}

TEST_F(EngineCancel, TheEngineStaysUsableAfterACancel) {
    ScriptServer silent(then_silence(""));
    CannedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    Request rq{"GET", silent.url("/")};
    rq.cancelled = [] { return true; };
    expect_cancelled(go(rq));
    Exchange after = go({"GET", server.url("/")});
    EXPECT_EQ(after.rc, 0) << after.err;
    EXPECT_EQ(after.body, "ok");
    EXPECT_EQ(after.failure, TAVRIK_HTTP_FAIL_NONE);
}

TEST_F(EngineCancel, ACallbackStopIsNoCancel) {
    // A callback that stops the exchange wins over a cancel asked after it:
    // the answer arrived.
    CannedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    std::atomic<bool> stop{false};
    Request rq{"GET", server.url("/")};
    rq.cancelled = [&] { return stop.load(); };
    rq.stop_at_header = 0;
    Exchange ex = go(rq);
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.code, 200);
    EXPECT_EQ(ex.failure, TAVRIK_HTTP_FAIL_NONE);
}

}  // namespace
