// The engine's own Digest answers: the hash, the challenges it takes on and
// the ones it leaves to curl.
#include <gtest/gtest.h>

#include <string>

#include "tavrik_curl_digest.h"

using tavrik_curl_detail::DigestChallenge;

namespace {

// Each expected value is the digest as 32 lower-case hex digits, compared as text, so a change to
// upper case would fail here as well.
TEST(EngineDigest, Md5KnownAnswers) {
    EXPECT_EQ(tavrik_curl_detail::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(tavrik_curl_detail::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Longer than one block, and 56 bytes: the padding needs a block of its own.
    EXPECT_EQ(tavrik_curl_detail::md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
    // MD5 works on 64-byte blocks and appends one marker byte and an 8-byte length: 56 + 1 + 8 =
    // 65, so the length spills into a second block. 55 bytes would still fit in one.
    EXPECT_EQ(tavrik_curl_detail::md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
}

// The request count and the client nonce are passed in rather than made inside, which keeps the
// answer repeatable and lets the test compare it whole.
TEST(EngineDigest, AnswersTheWorkedExample) {
    DigestChallenge c;
    ASSERT_TRUE(tavrik_curl_detail::parse_digest_challenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        &c));
    // The count 1 has to come out as eight digits, nc=00000001, and of the offered "auth,auth-int"
    // the answer picks auth.
    std::string v = tavrik_curl_detail::digest_authorization(c, "Mufasa", "Circle Of Life", "GET",
                                                             "/dir/index.html", 1, "0a4f113b");
    // This also pins the order of the fields and their quoting: nc and qop stand bare, the others
    // in quotes.
    EXPECT_EQ(v, "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                 "cnonce=\"0a4f113b\", nc=00000001, qop=auth, response=\"6629fae49393a05397450978507c4ef1\", "
                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

// Scheme and flag values match in any case, a missing realm is accepted, and a comma inside quotes
// does not end a value ("n,1"). A missing nonce, or auth-int as the only qop, leaves the challenge
// to curl.
TEST(EngineDigest, ChallengesTakenOnAndLeftToCurl) {
    struct Case {
        const char *value;
        bool answered;
        const char *nonce;
        bool stale, sess, qop;
    } cases[] = {
        {"Digest realm=\"dav\", nonce=\"abc\", algorithm=MD5, qop=\"auth\"", true, "abc", false, false, true},
        {"digest nonce=abc, stale=TRUE", true, "abc", true, false, false},
        {"Digest realm=\"a \\\"q\\\" b\", nonce=\"n,1\", algorithm=MD5-sess, qop=auth", true, "n,1", false, true, true},
        {"Digest realm=\"dav\", nonce=\"abc\", algorithm=SHA-256", false, "", false, false, false},
        {"Digest realm=\"dav\", nonce=\"abc\", qop=\"auth-int\"", false, "", false, false, false},
        {"Digest realm=\"dav\", nonce=\"abc\", userhash=true", false, "", false, false, false},
        {"Digest realm=\"dav\"", false, "", false, false, false},
        {"Digest realm=\"dav, nonce=\"abc\"", false, "", false, false, false},
        {"Basic realm=\"dav\"", false, "", false, false, false},
        {"Digestion nonce=abc", false, "", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Made anew for each row, so that no field of an earlier challenge can satisfy a later
        // check.
        DigestChallenge d;
        ASSERT_EQ(tavrik_curl_detail::parse_digest_challenge(c.value, &d), c.answered);
        if (c.answered) {
            EXPECT_EQ(d.nonce, c.nonce);
            EXPECT_EQ(d.stale, c.stale);
            EXPECT_EQ(d.sess, c.sess);
            EXPECT_EQ(d.qop_auth, c.qop);
        }
    }
    DigestChallenge d;
    // The realm is stored without its backslashes and escaped again when the answer is built, so
    // both directions are checked on one challenge.
    ASSERT_TRUE(tavrik_curl_detail::parse_digest_challenge("Digest realm=\"a \\\"q\\\" b\", nonce=x", &d));
    EXPECT_EQ(d.realm, "a \"q\" b");
    // Quotes in a user name are escaped in the answer.
    EXPECT_EQ(tavrik_curl_detail::digest_authorization(d, "a\"b", "p", "GET", "/", 1, "c").rfind(
                  "Digest username=\"a\\\"b\", realm=\"a \\\"q\\\" b\"", 0),
              0u);
}

}  // namespace
