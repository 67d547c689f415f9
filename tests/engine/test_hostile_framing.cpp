// Answers whose framing a hostile or broken server gets wrong, replayed byte
// for byte by a canned server: a 417 to "Expect: 100-continue", a 101 that
// nobody asked for, a response framed both by chunks and by a length. Each
// must end the exchange with one clear result; where the server then holds
// the connection open, waiting for it to close would wait for ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canned_server.h"
#include "engine_test.h"
#include "exchange.h"
#include "tavrik_curl.h"

namespace {

class EngineHostileFraming : public EngineTest {};

const char kExpectationFailed[] = "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n";
const char kCreated[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
const char kOpen[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Enough refusals that a client retrying on each would run out of them
// long before it gave up on its own.
std::vector<CannedReply> refusals(std::vector<CannedReply> first, int n) {
    for (int i = 0; i < n; ++i) {
        first.push_back({kExpectationFailed, true});
    }
    return first;
}

// The Expect line goes out either as the engine's own (a large body for an
// origin whose authentication is not known yet: the probe finds none) or as
// the caller's. Either way one 417 costs one retry without any Expect line,
// whose answer is final.
TEST_F(EngineHostileFraming, A417CostsOneRetryWithoutExpect) {
    struct Case {
        const char *why;
        bool engines_expect;
        bool second_refused;
    } cases[] = {
        {"the engine's Expect, then created", true, false},
        {"the engine's Expect, refused again", true, true},
        {"the caller's Expect, then created", false, false},
        {"the caller's Expect, refused again", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        tavrik_curl *engine = tavrik_curl_create(nullptr);
        ASSERT_NE(engine, nullptr);
        std::vector<CannedReply> first;
        if (c.engines_expect) {
            first.push_back({kOpen});
        }
        first.push_back({kExpectationFailed, true});
        if (!c.second_refused) {
            first.push_back({kCreated});
        }
        CannedServer srv(refusals(first, 20));
        Request put{"PUT", srv.url("/dav/up.bin")};
        put.body = std::string(100000, 'u');
        if (c.engines_expect) {
            put.username = "u";
            put.password = "p";
        } else {
            put.headers = {"Expect: 100-continue"};
        }
        Exchange ex = perform(tavrik_curl_http(engine), put);
        tavrik_curl_destroy(engine);
        EXPECT_EQ(ex.rc, 0) << ex.err;
        EXPECT_EQ(ex.code, c.second_refused ? 417 : 201);
        EXPECT_EQ(ex.status_calls(), 1);

        std::vector<std::string> got = srv.requests();
        size_t puts = c.engines_expect ? 1 : 0;
        ASSERT_EQ(got.size(), puts + 2);
        if (c.engines_expect) {
            EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "HEAD /dav/up.bin HTTP/1.1");
        }
        EXPECT_TRUE(has_line(got[puts], "Expect: 100-continue"));
        EXPECT_FALSE(has_line(got[puts + 1], "Expect:")) << got[puts + 1].substr(0, 400);
        if (!c.second_refused) {
            EXPECT_TRUE(body_of(got[puts + 1]) == put.body);
        }
    }
}

TEST_F(EngineHostileFraming, AnUnaskedSwitchOfProtocolsIsAProtocolFailureAtOnce) {
    CannedServer srv(std::vector<CannedReply>{
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false, true}});
    Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.code, 0);
    EXPECT_TRUE(ex.headers.empty());
    EXPECT_EQ(ex.err, "unrequested 101 Switching Protocols response");
}

TEST_F(EngineHostileFraming, InterimAnswersStillPassOnAHeldConnection) {
    CannedServer srv(std::vector<CannedReply>{
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
         false, true}});
    Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 200);
    EXPECT_EQ(ex.body, "abc");
}

// A length and chunks at once leave the end of the body to whichever the
// reader believes (and an HTTP/1.0 answer has no chunks at all): nothing of
// such an answer is delivered.
TEST_F(EngineHostileFraming, ChunksAndALengthTogetherAreAProtocolFailureAtOnce) {
    const char *heads[] = {
        "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 0\r\n\r\n",
    };
    for (const char *head : heads) {
        SCOPED_TRACE(head);
        CannedServer srv(std::vector<CannedReply>{{head, false, true}});
        Exchange ex = perform(http(), {"GET", srv.url("/dav/empty")});
        EXPECT_NE(ex.rc, 0);
        EXPECT_EQ(ex.code, 0);
        EXPECT_TRUE(ex.headers.empty());
        EXPECT_TRUE(ex.body.empty());
        EXPECT_EQ(ex.err, "response framed both by Transfer-Encoding and by Content-Length");
    }
}

// Where no body can follow, the framing headers only describe the
// resource: a HEAD answer may carry both.
TEST_F(EngineHostileFraming, AnAnswerWithoutBodyMayNameBoth) {
    CannedServer srv({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n"});
    Exchange ex = perform(http(), {"HEAD", srv.url("/dav/f")});
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 200);
    EXPECT_EQ(ex.header("Content-Length"), "10");
}

}  // namespace
