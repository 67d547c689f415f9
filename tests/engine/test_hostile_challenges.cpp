// Authentication against a hostile server, replayed byte for byte by a
// canned server: challenges whose values would end or split the header
// line they are echoed into, client nonces that must tell nothing about the
// next one, and credentials with tabs, quotes and backslashes, which are
// harmless where they go.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "canned_server.h"
#include "engine_test.h"
#include "exchange.h"
#include "tavrik_curl.h"
#include "tavrik_curl_digest.h"

namespace {

using namespace std::string_literals;

class EngineHostileChallenges : public EngineTest {};

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string unauthorized(const std::string &challenge_lines) {
    return "HTTP/1.1 401 Unauthorized\r\n" + challenge_lines + "Content-Length: 0\r\n\r\n";
}

Request with_user(Request rq, const char *user = "u", const char *password = "p") {
    rq.username = user;
    rq.password = password;
    return rq;
}

// The quoted value of param in the Authorization line of rq, unescaped.
std::string digest_param(const std::string &rq, const std::string &param) {
    for (const std::string &line : head_lines(rq)) {
        if (line.rfind("Authorization: Digest ", 0) != 0) {
            continue;
        }
        size_t at = line.find(" " + param + "=\"");
        if (at == std::string::npos) {
            at = line.find("," + param + "=\"");
        }
        if (at == std::string::npos) {
            return "<absent>";
        }
        std::string v;
        for (at += param.size() + 3; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\') {
                ++at;
            }
            v += line[at];
        }
        return v;
    }
    return "<no Digest answer>";
}

// Each challenge would carry a line of the server's choosing into the next
// request; whichever answers it (the engine itself or, for SHA-256, curl),
// nothing goes out after the 401.
TEST_F(EngineHostileChallenges, AChallengeHoldingAControlByteIsRefusedUnanswered) {
    const std::string injected = "X-Injected: 1";
    const char *refused = "authentication challenge refused: it holds a control byte";
    struct Case {
        const char *why;
        std::string lines;
        // Curl refuses a NUL anywhere in a header line itself.
        const char *err = nullptr;
    } cases[] = {
        {"bare CR in the nonce", "WWW-Authenticate: Digest realm=\"dav\", nonce=\"n0\r" + injected +
                                     "\", qop=\"auth\"\r\n"},
        {"bare CR in the realm", "WWW-Authenticate: Digest realm=\"dav\r" + injected + "\", nonce=\"n0\"\r\n"},
        {"bare CR in the opaque", "WWW-Authenticate: Digest realm=\"dav\", nonce=\"n0\", opaque=\"o\r" +
                                      injected + "\"\r\n"},
        {"bare CR, left to curl", "WWW-Authenticate: Digest realm=\"dav\", nonce=\"n0\r" + injected +
                                      "\", algorithm=SHA-256, qop=\"auth\"\r\n"},
        {"bare CR in an unquoted nonce", "WWW-Authenticate: Digest realm=\"dav\", nonce=n0\r" + injected + "\r\n"},
        {"NUL in the nonce", "WWW-Authenticate: Digest realm=\"dav\", nonce=\"n\0\", qop=auth\r\n"s,
         "Nul byte in header"},
        {"a control byte in the opaque", "WWW-Authenticate: Digest realm=\"dav\", nonce=\"n0\", opaque=\"\x01\"\r\n"},
        {"DEL in the realm", "WWW-Authenticate: Digest realm=\"\x7f\", nonce=\"n0\"\r\n"},
        {"behind a clean Basic challenge",
         "WWW-Authenticate: Basic realm=\"dav\"\r\nWWW-Authenticate: Digest realm=\"dav\", nonce=\"n\r" + injected +
             "\"\r\n"},
        {"in a folded continuation", "WWW-Authenticate: Digest realm=\"dav\",\r\n nonce=\"n\r" + injected + "\"\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        CannedServer srv({unauthorized(c.lines), kOk, kOk});
        Exchange ex = perform(http(), with_user({"GET", srv.url("/dav/f")}));
        EXPECT_NE(ex.rc, 0);
        EXPECT_EQ(ex.code, 0);
        EXPECT_TRUE(ex.headers.empty());
        EXPECT_EQ(ex.err, c.err ? c.err : refused);
        std::vector<std::string> got = srv.requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(has_line(got[0], "Authorization:"));
    }
}

TEST_F(EngineHostileChallenges, ALargeBodyStaysUnsentWhenTheProbeBringsSuchAChallenge) {
    CannedServer srv({unauthorized("WWW-Authenticate: Digest realm=\"dav\", nonce=\"n\rX-Injected: 1\"\r\n"), kOk});
    Request put = with_user({"PUT", srv.url("/dav/big")});
    put.body = std::string(100000, 'b');
    Exchange ex = perform(http(), put);
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.err, "authentication challenge refused: it holds a control byte");
    std::vector<std::string> got = srv.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "HEAD /dav/big HTTP/1.1");
}

// Without credentials nothing answers the challenge: the 401 is the answer.
TEST_F(EngineHostileChallenges, WithoutCredentialsSuchA401IsDeliveredAsItIs) {
    CannedServer srv({unauthorized("WWW-Authenticate: Digest realm=\"dav\", nonce=\"n\rX-Injected: 1\"\r\n")});
    Exchange ex = perform(http(), {"GET", srv.url("/dav/f")});
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 401);
}

// A tab is a blank like any other: echoed inside the quotes, it ends nothing.
TEST_F(EngineHostileChallenges, ATabInAChallengeIsEchoedInsideItsQuotes) {
    CannedServer srv({unauthorized("WWW-Authenticate: Digest realm=\"d\tav\", nonce=\"n\t0\", qop=\"auth\", "
                                   "opaque=\"o\tp\"\r\n"),
                      kOk});
    Exchange ex = perform(http(), with_user({"GET", srv.url("/dav/f")}));
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 200);
    std::vector<std::string> got = srv.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(digest_param(got[1], "realm"), "d\tav");
    EXPECT_EQ(digest_param(got[1], "nonce"), "n\t0");
    EXPECT_EQ(digest_param(got[1], "opaque"), "o\tp");
}

TEST_F(EngineHostileChallenges, ClientNoncesAre128FreshBits) {
    std::set<std::string> seen;
    const std::regex hex128("[0-9a-f]{32}");
    for (int i = 0; i < 1000; ++i) {
        std::string c = tavrik_curl_detail::digest_cnonce();
        EXPECT_TRUE(std::regex_match(c, hex128)) << c;
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 1000u);

    // On the wire: each answer to the one nonce carries a cnonce of its own.
    CannedServer srv({unauthorized("WWW-Authenticate: Digest realm=\"dav\", nonce=\"n0\", qop=\"auth\"\r\n"), kOk,
                      kOk, kOk});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(perform(http(), with_user({"GET", srv.url("/dav/f")})).code, 200);
    }
    std::vector<std::string> got = srv.requests();
    ASSERT_EQ(got.size(), 4u);
    std::set<std::string> wire;
    for (size_t i = 1; i < got.size(); ++i) {
        std::string c = digest_param(got[i], "cnonce");
        EXPECT_TRUE(std::regex_match(c, hex128)) << c;
        wire.insert(c);
    }
    EXPECT_EQ(wire.size(), 3u);
}

// What a server checks: the Base64 of "user:password" for Basic; for
// Digest the quoted user name, read back, and the hash over the raw one.
TEST_F(EngineHostileChallenges, TabsQuotesAndBackslashesInCredentialsReachTheServerIntact) {
    using tavrik_curl_detail::md5_hex;
    const char *user = "a\t\"b\\c";
    const char *password = "p\tq";

    CannedServer basic({unauthorized("WWW-Authenticate: Basic realm=\"dav\"\r\n"), kOk});
    Exchange ex = perform(http(), with_user({"GET", basic.url("/dav/f")}, "u\tv", password));
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 200);
    std::vector<std::string> got = basic.requests();
    ASSERT_EQ(got.size(), 2u);
    // "u\tv:p\tq" in Base64.
    EXPECT_TRUE(has_line(got[1], "Authorization: Basic dQl2OnAJcQ==")) << got[1];

    struct Case {
        const char *why;
        const char *algorithm;
    } cases[] = {{"answered by the engine", "MD5"}, {"answered by curl", "SHA-256"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        tavrik_curl *fresh = tavrik_curl_create(nullptr);
        ASSERT_NE(fresh, nullptr);
        // Curl asks for a challenge of its own before it answers.
        const std::string challenge = unauthorized(
            "WWW-Authenticate: Digest realm=\"dav\", nonce=\"n0\", qop=\"auth\", algorithm=" +
            std::string(c.algorithm) + "\r\n");
        bool ours = std::string(c.algorithm) == "MD5";
        CannedServer digest(ours ? std::vector<std::string>{challenge, kOk}
                                 : std::vector<std::string>{challenge, challenge, kOk});
        ex = perform(tavrik_curl_http(fresh), with_user({"GET", digest.url("/dav/f")}, user, password));
        tavrik_curl_destroy(fresh);
        EXPECT_EQ(ex.rc, 0) << ex.err;
        EXPECT_EQ(ex.code, 200);
        got = digest.requests();
        ASSERT_EQ(got.size(), ours ? 2u : 3u);
        const std::string &answer = got.back();
        EXPECT_EQ(digest_param(answer, "username"), user) << answer;
        if (ours) {
            std::string ha1 = md5_hex(std::string(user) + ":dav:" + password);
            std::string ha2 = md5_hex("GET:/dav/f");
            std::string want = md5_hex(ha1 + ":n0:00000001:" + digest_param(answer, "cnonce") + ":auth:" + ha2);
            EXPECT_EQ(digest_param(answer, "response"), want);
        }
    }
}

}  // namespace
