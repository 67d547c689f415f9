// The curl engine against a canned loopback server: the exact bytes it
// sends, and answers a real server gives only now and then.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "canned_server.h"
#include "engine_test.h"
#include "exchange.h"
#include "loopback_port.h"
#include "tavrik_curl.h"

namespace {

// Runs requests against scripted loopback answers and checks both sides: the bytes the engine sent
// and the result its caller saw. Most tests give a CannedServer its replies in the order they will
// be used up, perform the requests, then read the recorded ones back through requests(). The
// number and order of replies thus encode the rounds expected of the engine, including those the
// caller never hears of. What an engine learns about an origin outlasts a request, so tests that
// need a blank memory create and destroy an engine of their own. The stopped transfer drives its
// own socket, because it needs a server that stalls.
class EngineWire : public EngineTest {};

// The zero length ends the answer without a close, so the connection may serve the next request.
const char kEmptyOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST_F(EngineWire, SendsExactlyTheCallersLinesAndBody) {
    CannedServer srv({kEmptyOk, kEmptyOk, kEmptyOk});
    std::string host = srv.url("").substr(7);

    Request put{"PUT", srv.url("/dav/a%20b.bin")};
    put.headers = {"X-Test: v", "X-Empty: ", "User-Agent: ua/1"};
    // The explicit length of 6 keeps the NUL bytes; built from the bare literal, the string would
    // end after "a".
    put.body = std::string("a\0b\r\n\0", 6);
    Exchange ex = perform(http(), put);
    ASSERT_EQ(ex.rc, 0) << ex.err;

    Request propfind{"PROPFIND", srv.url("/dav/./x/../")};
    propfind.headers = {"Depth: 1", "Content-Type: application/xml"};
    propfind.body = "<propfind xmlns=\"DAV:\"><allprop/></propfind>";
    ASSERT_EQ(perform(http(), propfind).rc, 0);

    ASSERT_EQ(perform(http(), {"DELETE", srv.url("/dav/gone")}).rc, 0);

    std::vector<std::string> got = srv.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "PUT /dav/a%20b.bin HTTP/1.1");
    // The whole list is compared, so any line that curl adds by itself, such as its usual Accept,
    // fails the test. X-Empty has to go out although it has no value; curl by default takes such a
    // line as an order to leave the header out.
    EXPECT_EQ(head_lines(got[0]), (std::vector<std::string>{"Host: " + host, "X-Test: v", "X-Empty:",
                                                            "User-Agent: ua/1", "Content-Length: 6"}));
    // The 4 skips the line end and blank line that close the head.
    EXPECT_EQ(got[0].substr(got[0].find("\r\n\r\n") + 4), put.body);

    // The path goes out as given, dot segments included.
    EXPECT_EQ(got[1].substr(0, got[1].find("\r\n")), "PROPFIND /dav/./x/../ HTTP/1.1");
    EXPECT_EQ(head_lines(got[1]), (std::vector<std::string>{"Host: " + host, "Depth: 1",
                                                            "Content-Type: application/xml",
                                                            "Content-Length: " + std::to_string(propfind.body.size())}));
    EXPECT_EQ(got[1].substr(got[1].find("\r\n\r\n") + 4), propfind.body);

    EXPECT_EQ(got[2].substr(0, got[2].find("\r\n")), "DELETE /dav/gone HTTP/1.1");
    // A request without a body announces no length either.
    EXPECT_EQ(head_lines(got[2]), (std::vector<std::string>{"Host: " + host}));
}

TEST_F(EngineWire, ARememberedSchemeSavesTheProbe) {
    // Connection: close puts every request on a new connection, so what is remembered must live in
    // the engine and not in the connection.
    const std::string created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    auto challenge = [](const std::string &scheme) {
        return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + scheme +
               " realm=\"r\"" + (scheme == "Digest" ? ", nonce=\"n0\", qop=\"auth\"" : "") +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    Request put{"PUT", ""};
    put.body = "payload";
    put.username = "u";
    put.password = "p";

    // Basic: asked for once, then sent with the first request.
    CannedServer basic({challenge("Basic"), created, created});
    put.url = basic.url("/b");
    // Uses up two replies, the 401 and a 201. The next call uses one, which makes three requests
    // for two calls.
    EXPECT_EQ(perform(http(), put).code, 201);
    EXPECT_EQ(perform(http(), put).code, 201);
    std::vector<std::string> got = basic.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(has_line(got[0], "Authorization:"));
    EXPECT_TRUE(has_line(got[1], "Authorization: Basic "));
    EXPECT_TRUE(has_line(got[2], "Authorization: Basic ")) << got[2];

    // Digest: the nonce of the first challenge is answered at once from
    // then on, with a counting nc, until the server calls it stale.
    tavrik_curl *fresh = tavrik_curl_create(nullptr);
    ASSERT_NE(fresh, nullptr);
    const std::string stale = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
                              "nonce=\"n1\", qop=\"auth\", stale=true\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n";
    // Five replies for three calls: the first takes the challenge and a 201, the second a 201, the
    // third the stale 401 and the last 201.
    CannedServer digest({challenge("Digest"), created, created, stale, created});
    put.url = digest.url("/d");
    for (int i = 0; i < 3; ++i) {
        Exchange ex = perform(tavrik_curl_http(fresh), put);
        EXPECT_EQ(ex.code, 201);
        // The 401 rounds stay inside the engine; the caller sees one status per call.
        EXPECT_EQ(ex.status_calls(), 1);
    }
    tavrik_curl_destroy(fresh);
    got = digest.requests();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_FALSE(has_line(got[0], "Authorization:"));
    // Nonce and count expected in requests 1 to 4; request 0 carried no credentials. The count
    // rises while n0 is in use, even for the attempt refused as stale, and starts again at 1 with
    // the new nonce n1.
    const char *answers[][2] = {{"n0", "00000001"}, {"n0", "00000002"}, {"n0", "00000003"}, {"n1", "00000001"}};
    for (size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(got[i]);
        EXPECT_TRUE(has_line(got[i], "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"" +
                                         std::string(answers[i - 1][0]) + "\", uri=\"/d\""));
        EXPECT_NE(got[i].find("nc=" + std::string(answers[i - 1][1])), std::string::npos);
        // Every authenticated attempt carries the full body, the one answered as stale included.
        EXPECT_EQ(got[i].substr(got[i].find("\r\n\r\n") + 4), "payload");
    }
}

TEST_F(EngineWire, ALargeBodyNeverGoesToAnOriginOfUnknownScheme) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string basic = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    Request put{"PUT", ""};
    // Large enough for the engine to ask before it sends; the five-byte body at the end of this
    // test is not.
    put.body = std::string(20000, 'x');
    put.username = "u";
    put.password = "p";

    // The bodiless probe brings the challenge: the body goes out once, with
    // the credentials.
    CannedServer asked({basic, created});
    put.url = asked.url("/a");
    EXPECT_EQ(perform(http(), put).code, 201);
    std::vector<std::string> got = asked.requests();
    // Two requests in all: the HEAD that draws the 401, then the PUT with credentials. A PUT
    // without them would make a third.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "HEAD /a HTTP/1.1");
    EXPECT_TRUE(has_line(got[1], "Authorization: Basic "));
    EXPECT_EQ(got[1].substr(got[1].find("\r\n\r\n") + 4), put.body);

    // The probe brings none (a server that guards writes only): the body
    // waits for 100 Continue, so that the PUT's 401 comes before it.
    tavrik_curl *fresh = tavrik_curl_create(nullptr);
    ASSERT_NE(fresh, nullptr);
    // The answers go to the HEAD, to the PUT that waits, and to the PUT with credentials, in this
    // order.
    CannedServer writes_guarded({ok, basic, created});
    put.url = writes_guarded.url("/w");
    Exchange ex = perform(tavrik_curl_http(fresh), put);
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(ex.status_calls(), 1);
    tavrik_curl_destroy(fresh);
    got = writes_guarded.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "HEAD /w HTTP/1.1");
    EXPECT_TRUE(has_line(got[1], "Expect: 100-continue"));
    EXPECT_FALSE(has_line(got[1], "Authorization:"));
    EXPECT_TRUE(has_line(got[2], "Authorization: Basic "));
    // With the scheme known and credentials in the request, there is no refusal left to wait for.
    EXPECT_FALSE(has_line(got[2], "Expect:"));

    // A small body is not worth a probe.
    tavrik_curl *third = tavrik_curl_create(nullptr);
    ASSERT_NE(third, nullptr);
    CannedServer small({basic, created});
    put.url = small.url("/s");
    put.body = "small";
    EXPECT_EQ(perform(tavrik_curl_http(third), put).code, 201);
    tavrik_curl_destroy(third);
    got = small.requests();
    ASSERT_EQ(got.size(), 2u);
    // The first request is the PUT itself, without a HEAD before it; its 401 costs one repeat of
    // five bytes.
    EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "PUT /s HTTP/1.1");
    EXPECT_FALSE(has_line(got[0], "Expect:"));
}

TEST_F(EngineWire, AStoppedTransferIsNotHeldUpByASlowRest) {
    // Sends the head and a first piece of a 100000-byte body, then nothing
    // until the client goes away or returns; gives up after 60 s, which the
    // client must not wait for.
    int port = 0;
    int fd = loopback_socket(1, &port);
    ASSERT_GE(fd, 0);
    // Tells the server thread that perform() has returned, in case the engine leaves the
    // connection open.
    int returned[2];
    ASSERT_EQ(pipe(returned), 0);
    bool gave_up = false;
    std::thread server([fd, &returned, &gave_up] {
        int c = accept(fd, nullptr, nullptr);
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        // 1000 of the announced 100000 bytes go out, so a client that wants the rest has 99000 to
        // wait for.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 's');
        (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        pollfd p[2] = {{c, POLLIN, 0}, {returned[0], POLLIN, 0}};
        // A closed connection makes c readable and the byte in the pipe does the same for
        // returned[0]. A result of 0 therefore means that neither happened within 60 seconds.
        gave_up = poll(p, 2, 60000) == 0;
        close(c);
    });
    Request rq{"GET", loopback_url(port, "/slow")};
    // Makes the first body callback ask for a stop, hence the single body call expected below.
    rq.stop_at_body = 0;
    Exchange ex = perform(http(), rq);
    (void)!write(returned[1], "x", 1);
    // The byte must be written before this join, or the thread could sit out its full wait. The
    // join also makes gave_up readable here, and the checks come after it because leaving the test
    // early with the thread still joinable would end the program.
    server.join();
    close(returned[0]);
    close(returned[1]);
    close(fd);
    // A stop that the caller asked for is a success, without an error text, though most of the
    // body is missing.
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 200);
    EXPECT_EQ(ex.body_calls, 1);
    EXPECT_FALSE(ex.err_set);
    EXPECT_FALSE(gave_up) << "the client waited for the rest of the body";
}

TEST_F(EngineWire, InterimResponsesAndTrailersStayOut) {
    // One reply holds two interim answers and the final one. Its chunks of 5 and 3 bytes join to
    // "<a/>\nxyz", and a trailer follows the last chunk.
    CannedServer srv({"HTTP/1.1 100 Continue\r\n\r\n"
                      "HTTP/1.1 102 Processing\r\nX-Interim: 1\r\n\r\n"
                      "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n"
                      "\r\n5\r\n<a/>\n\r\n3\r\nxyz\r\n0\r\nX-Trailer: t\r\n\r\n"});
    Exchange ex = perform(http(), {"PROPFIND", srv.url("/dav/")});
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 207);
    std::vector<std::pair<std::string, std::string>> want = {
        {":status", "207"}, {"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}};
    // Equality of the full list shows that neither X-Interim nor X-Trailer got in, and that the
    // one status reported is 207.
    EXPECT_EQ(ex.headers, want);
    EXPECT_EQ(ex.body, "<a/>\nxyz");
}

TEST_F(EngineWire, ABodyCutShortIsATransportFailure) {
    // Ten bytes of the 100 announced, then the connection ends.
    CannedServer srv({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."});
    Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
    // The call fails although the status is 200: code alone does not tell a caller that the body
    // is complete. The ten bytes had already been passed on.
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.code, 200);
    EXPECT_EQ(ex.status_calls(), 1);
    EXPECT_EQ(ex.body, "only ten..");
    // The library names the method and URL in front of the engine's text.
    EXPECT_EQ(ex.err.find(srv.url("/dav/f")), std::string::npos) << ex.err;
    EXPECT_NE(ex.err, "");
}

TEST_F(EngineWire, ConflictingContentLengthsAreRefused) {
    const std::string body(10000, 'b');
    // Covers two lines in either order, names in different case, and a list within one line. A
    // repeated but equal length is no conflict and must still deliver all 10000 bytes.
    struct Case {
        const char *lengths;
        bool refused;
    } cases[] = {
        {"Content-Length: 5\r\nContent-Length: 10000\r\n", true},
        {"Content-Length: 10000\r\ncontent-length: 5\r\n", true},
        {"Content-Length: 5, 10000\r\n", true},
        {"Content-Length: 10000\r\nContent-Length: 10000\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lengths);
        CannedServer srv({std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "\r\n" + body});
        Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
        if (c.refused) {
            EXPECT_NE(ex.rc, 0);
            // Not even the status line reaches the caller: the conflict is found before any header
            // is passed on.
            EXPECT_TRUE(ex.headers.empty());
            EXPECT_TRUE(ex.body.empty());
            EXPECT_NE(ex.err.find("conflicting Content-Length"), std::string::npos) << ex.err;
        } else {
            EXPECT_EQ(ex.rc, 0) << ex.err;
            EXPECT_EQ(ex.body, body);
        }
    }
}

TEST_F(EngineWire, AHeaderLineOverCurlsCapIsTooLargeNotOutOfMemory) {
    // A single line of over 200000 bytes, beyond the 100 KiB that libcurl accepts for one header.
    CannedServer srv({"HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') +
                      "\r\nContent-Length: 0\r\n\r\n"});
    Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
    EXPECT_NE(ex.rc, 0);
    EXPECT_TRUE(ex.headers.empty());
    // Compared whole, so that curl's own wording for the error cannot pass.
    EXPECT_EQ(ex.err, "response headers too large");
}

TEST_F(EngineWire, EndlessHeadersAreAFailure) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 400; ++i) {
        // Each line is a little over 1000 bytes, far below the limit for one line; the 400
        // together come to about 405000, so it is the sum that has to be refused.
        reply += "X-Junk-" + std::to_string(i) + ": " + std::string(1000, 'j') + "\r\n";
    }
    // The reply is complete and well formed, which leaves its size as the reason to fail.
    reply += "Content-Length: 0\r\n\r\n";
    CannedServer srv({reply});
    Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
    EXPECT_NE(ex.rc, 0);
    // Headers that came before the limit was reached are held back too.
    EXPECT_TRUE(ex.headers.empty());
    EXPECT_NE(ex.err.find("response headers too large"), std::string::npos) << ex.err;
}

}  // namespace
