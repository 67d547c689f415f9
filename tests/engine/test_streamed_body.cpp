// Request bodies that the curl engine pulls through read_body: every byte
// arrives, in order, with the announced length (a scripted server and
// Apache's disk); an authentication round after the body went out starts it
// over through rewind_body or fails clearly; a failing or short source fails
// the request.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "apache_server.h"
#include "engine_test.h"
#include "exchange.h"
#include "script_server.h"
#include "tavrik_curl.h"

namespace {

unsigned char byte_at(int64_t i) {
    return static_cast<unsigned char>((i * 131 + i / 7) & 0xff);
}

// A body of size bytes made on the fly, in pieces of whatever size the
// engine asks for; fail_at >= 0 makes the read that reaches it fail.
struct Source {
    int64_t size;
    int64_t fail_at = -1;
    bool short_by_one = false;
    int64_t pos = 0;
    int rewinds = 0;

    int64_t read(void *buf, size_t n) {
        int64_t end = short_by_one ? size - 1 : size;
        if (fail_at >= 0 && pos + static_cast<int64_t>(n) > fail_at) {
            return -1;
        }
        int64_t take = std::min<int64_t>(static_cast<int64_t>(n), end - pos);
        for (int64_t i = 0; i < take; ++i) {
            static_cast<unsigned char *>(buf)[i] = byte_at(pos + i);
        }
        pos += take;
        return take;
    }
    int rewind() {
        ++rewinds;
        pos = 0;
        return 0;
    }
    void stream_into(Request &rq, bool rewindable = true) {
        rq.body_size = size;
        rq.read_body = [this](void *buf, size_t n) { return read(buf, n); };
        if (rewindable) {
            rq.rewind_body = [this] { return rewind(); };
        }
    }
};

// True when the next n bytes on fd are the pattern's first n.
bool pattern_arrives(int fd, int64_t n) {
    for (int64_t at = 0; at < n;) {
        std::string piece = read_exactly(fd, static_cast<size_t>(std::min<int64_t>(n - at, 1 << 20)));
        if (piece.empty()) {
            return false;
        }
        for (unsigned char c : piece) {
            if (c != byte_at(at++)) {
                return false;
            }
        }
    }
    return true;
}

// Every request on a connection: its head and whether its body was the
// pattern. With a challenge, a request without an Authorization header is
// answered with it.
struct Recorder {
    std::atomic<int> requests{0}, exact{0};
    std::atomic<int64_t> last_length{-1};
    std::string challenge;
    bool refuse_expect = false;  // a 417 (and a close) for an Expect line

    void serve(int fd) {
        for (std::string head; !(head = read_head(fd)).empty();) {
            ++requests;
            if (refuse_expect && head.find("\r\nExpect: 100-continue") != std::string::npos) {
                send_all(fd, "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\n"
                             "Content-Length: 0\r\n\r\n");
                return;
            }
            int64_t n = static_cast<int64_t>(content_length_of(head));
            last_length = n;
            exact += pattern_arrives(fd, n);
            bool refused = !challenge.empty() && head.find("\r\nAuthorization: ") == std::string::npos;
            send_all(fd, refused ? "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
                                       "\r\nContent-Length: 0\r\n\r\n"
                                 : "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        }
    }
};

class EngineStreamedBody : public EngineTest {
protected:
    uint32_t needs() const override { return TAVRIK_HTTP_CAP_BODY_READER; }
    // A PUT of source with credentials, to a server that asks for them.
    Exchange put_with_login(Source &source, bool rewindable = true) const {
        Request rq{"PUT", server_.url("/a")};
        rq.username = "u";
        rq.password = "p";
        source.stream_into(rq, rewindable);
        return go(rq);
    }
    // A login PUT of 10000 bytes answered by challenge first: each of the
    // rounds carries the whole body, started over once.
    void expect_login_rounds(const char *challenge, int rounds) {
        recorder_.challenge = challenge;
        Source source{10000};
        Exchange ex = put_with_login(source);
        ASSERT_EQ(ex.rc, 0) << ex.err;
        EXPECT_EQ(ex.code, 201);
        EXPECT_EQ(source.rewinds, 1);
        EXPECT_EQ(recorder_.requests, rounds);
        EXPECT_EQ(recorder_.exact, rounds);
        EXPECT_EQ(recorder_.last_length, 10000);
    }

    Recorder recorder_;
    ScriptServer server_{[this](int fd, int) { recorder_.serve(fd); }};
};

TEST_F(EngineStreamedBody, SixtyFourMebibytesArriveByteForByte) {
    Source source{64 << 20};
    Request rq{"PUT", server_.url("/big.bin")};
    source.stream_into(rq);
    Exchange ex = go(rq);
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(recorder_.last_length, 64 << 20);
    EXPECT_EQ(recorder_.exact, 1);
    EXPECT_EQ(source.rewinds, 0);
}

TEST_F(EngineStreamedBody, AnEmptyStreamedBodySaysContentLengthZero) {
    Source source{0};
    Request rq{"PUT", server_.url("/empty")};
    source.stream_into(rq);
    Exchange ex = go(rq);
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(recorder_.last_length, 0);
}

TEST_F(EngineStreamedBody, AnAuthenticationRoundStartsTheBodyOver) {
    // A small body goes into the first, unauthenticated attempt.
    expect_login_rounds("Basic realm=\"r\"", 2);
}

TEST_F(EngineStreamedBody, CurlsOwnAuthenticationRoundsStartTheBodyOverToo) {
    // A Digest algorithm the engine leaves to curl: the engine's second
    // attempt lets curl negotiate, which costs curl a round of its own (with
    // an empty body, so that only the engine's round starts the body over).
    expect_login_rounds("Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", algorithm=SHA-256", 3);
}

TEST_F(EngineStreamedBody, A417RoundSendsTheWholeBodyOnce) {
    recorder_.refuse_expect = true;
    Source source{1 << 20};
    Request rq{"PUT", server_.url("/a")};
    rq.headers = {"Expect: 100-continue"};
    source.stream_into(rq);
    Exchange ex = go(rq);
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(recorder_.requests, 2);
    EXPECT_EQ(recorder_.exact, 1);
    EXPECT_EQ(recorder_.last_length, 1 << 20);
}

TEST_F(EngineStreamedBody, WithoutRewindAnAuthenticationRoundFailsUnsent) {
    recorder_.challenge = "Basic realm=\"r\"";
    Source source{10000};
    Exchange ex = put_with_login(source, false);
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.failure, TAVRIK_HTTP_FAIL_OTHER);
    EXPECT_NE(ex.err.find("cannot start over"), std::string::npos) << ex.err;
    EXPECT_EQ(recorder_.requests, 1) << "no second body went out";
}

TEST_F(EngineStreamedBody, AFailingOrShortSourceFailsTheRequest) {
    struct Case {
        const char *why;
        Source source;
        const char *text;
    };
    Case cases[] = {
        {"fails at once", {100000, 0}, "source failed"},
        {"fails in the middle", {1 << 20, 300000}, "source failed"},
        {"ends one byte early", {100000, -1, true}, "ended before body_size"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.why);
        Request rq{"PUT", server_.url("/f")};
        c.source.stream_into(rq);
        Exchange ex = go(rq);
        EXPECT_NE(ex.rc, 0);
        EXPECT_EQ(ex.code, 0);
        EXPECT_EQ(ex.failure, TAVRIK_HTTP_FAIL_OTHER);
        EXPECT_NE(ex.err.find(c.text), std::string::npos) << ex.err;
    }
    EXPECT_EQ(recorder_.exact, 0);
}

// The first connection takes a first request and answers it, then reads a
// second one whole and closes without an answer, as a server does that
// drops a kept connection at the wrong moment; later connections answer.
struct DiesUnderTheSecond {
    std::atomic<int> exact{0};
    void serve(int fd, int connection) {
        for (int n = 0;; ++n) {
            std::string head = read_head(fd);
            if (head.empty()) {
                return;
            }
            exact += pattern_arrives(fd, static_cast<int64_t>(content_length_of(head)));
            if (connection == 0 && n == 1) {
                return;
            }
            send_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        }
    }
};

TEST(EngineStreamedBodyRetry, CurlsRetryOnADeadKeptConnectionStartsTheBodyOverOrFails) {
    for (bool rewindable : {true, false}) {
        SCOPED_TRACE(rewindable ? "with rewind" : "without rewind");
        DiesUnderTheSecond script;
        ScriptServer server([&](int fd, int connection) { script.serve(fd, connection); });
        tavrik_curl *engine = tavrik_curl_create(nullptr);
        ASSERT_NE(engine, nullptr);
        Source first{1000}, second{100000};
        Request rq{"PUT", server.url("/a")};
        first.stream_into(rq, rewindable);
        ASSERT_EQ(perform(tavrik_curl_http(engine), rq).code, 201);
        second.stream_into(rq, rewindable);
        Exchange ex = perform(tavrik_curl_http(engine), rq);
        tavrik_curl_destroy(engine);
        if (rewindable) {
            EXPECT_EQ(ex.rc, 0) << ex.err;
            EXPECT_EQ(ex.code, 201);
            EXPECT_EQ(second.rewinds, 1);
            EXPECT_EQ(script.exact, 3);
        } else {
            EXPECT_NE(ex.rc, 0);
            EXPECT_EQ(ex.failure, TAVRIK_HTTP_FAIL_OTHER);
            EXPECT_NE(ex.err.find("cannot start over"), std::string::npos) << ex.err;
            EXPECT_EQ(script.exact, 2) << "no second body went out";
        }
    }
}

TEST(EngineStreamedBodyApache, SixtyFourMebibytesReachTheDiskBehindDigest) {
    // Large and to an origin whose scheme is unknown: a HEAD learns Digest
    // first, and the body goes out once, answered at once.
    ApacheServer server;
    ASSERT_EQ(server.error(), "");
    tavrik_curl *engine = tavrik_curl_create(nullptr);
    ASSERT_NE(engine, nullptr);
    Source source{64 << 20};
    Request rq{"PUT", server.origin() + "/digest/streamed.bin"};
    rq.username = ApacheServer::kUser;
    rq.password = ApacheServer::kPassword;
    source.stream_into(rq);
    Exchange ex = perform(tavrik_curl_http(engine), rq);
    tavrik_curl_destroy(engine);
    ASSERT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(source.rewinds, 0);
    std::ifstream f(server.tree() + "/streamed.bin", std::ios::binary);
    std::ostringstream disk;
    disk << f.rdbuf();
    std::string got = disk.str();
    ASSERT_EQ(got.size(), size_t{64} << 20);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(static_cast<unsigned char>(got[i]), byte_at(static_cast<int64_t>(i))) << "at " << i;
    }
}

}  // namespace
