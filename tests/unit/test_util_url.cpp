// Server URL parsing, canonical paths and percent escapes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fail_alloc.h"
#include "kolv.h"
#include "kolv_util_url.h"

using namespace kolv;

namespace {

struct UrlCase {
    const char *url;
    const char *scheme, *host;
    int port, port_explicit;
    const char *path;
};

TEST(UrlParse, Accepted)
{
    // The scheme is lowercased but the host keeps its case, and brackets stay around an IPv6
    // address. A missing path stays empty and does not become "/". Escapes and raw bytes in the
    // path are passed on unchanged, and leading zeros in a port are accepted.
    const UrlCase cases[] = {
        {"HTTPS://Dav.Example.ORG", "https", "Dav.Example.ORG", 443, 0, ""},
        {"http://[::1]:8080/dav/", "http", "[::1]", 8080, 1, "/dav/"},
        {"hTtP://h", "http", "h", 80, 0, ""},
        {"https://h:443/", "https", "h", 443, 1, "/"},
        {"http://h:00080/a%20b/", "http", "h", 80, 1, "/a%20b/"},
        {"http://h:65535", "http", "h", 65535, 1, ""},
        {"http://127.0.0.1:1/x", "http", "127.0.0.1", 1, 1, "/x"},
        {"http://h\xc3\xa9st/", "http", "h\xc3\xa9st", 80, 0, "/"},
        {"http://h/a b/\xc3\x9c", "http", "h", 80, 0, "/a b/\xc3\x9c"},
    };
    for (const UrlCase &k : cases) {
        // The struct is left uninitialised on purpose of the check: each field compared below has
        // to be filled by the parser.
        kolv_url u;
        ASSERT_EQ(kolv_url_parse(k.url, &u), 0) << k.url;
        EXPECT_STREQ(u.scheme, k.scheme) << k.url;
        EXPECT_STREQ(u.host, k.host) << k.url;
        EXPECT_EQ(u.port, k.port) << k.url;
        EXPECT_EQ(u.port_explicit, k.port_explicit) << k.url;
        EXPECT_STREQ(u.path, k.path) << k.url;
    }
}

TEST(UrlParse, Refused)
{
    // The path limit counts the leading slash. 4095 letters make a path of 4096 bytes and are
    // refused, and 4094 make 4095 and pass. For the host, 255 bytes pass and 256 do not.
    const std::string long_host = "http://" + std::string(256, 'h');
    const std::string long_path = "http://h/" + std::string(4095, 'p');
    const std::string max_path = "http://h/" + std::string(4094, 'p');
    const std::string max_host = "http://" + std::string(255, 'h');
    // User information, queries and fragments are refused instead of being dropped. A port must be
    // plain digits from 1 to 65535, so signs, an empty port and 0 fail. A host takes no percent
    // sign, which also rules out an IPv6 zone, and control characters are refused in the host and
    // the path.
    const char *refused[] = {
        "ftp://h/", "http:/h", "http//h", "h", "", "http://", "https://", "http:///x",
        "http://user@h/", "http://u:p@h/", "http://h:0", "http://h:65536", "http://h:99999999999",
        "http://h:", "http://h:8a", "http://h:-1", "http://h:+1", "http://h?", "http://h/?q",
        "http://h/#", "http://h#f", "http://[::1", "http://[::1/]", "http://[::1]x",
        "http://[::1]8080", "http://h h/", "http://h%41/", "http://h\\x/", "http://h\x7f/",
        "http://h\t/", "http://h/a\tb", "http://h/a\x7f", "http://h/a\nb", "http://:80/",
        "http://[fe80::1%25]/", long_host.c_str(), long_path.c_str(),
    };
    for (const char *url : refused) {
        kolv_url u;
        EXPECT_EQ(kolv_url_parse(url, &u), KOLV_ERR_INVALID_ARG) << url;
    }
    kolv_url u;
    EXPECT_EQ(kolv_url_parse(nullptr, &u), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_url_parse(max_path.c_str(), &u), 0);
    EXPECT_EQ(strlen(u.path), 4095u);
    EXPECT_EQ(kolv_url_parse(max_host.c_str(), &u), 0);
    EXPECT_EQ(strlen(u.host), 255u);
}

struct NormCase {
    const char *in;
    int rc;
    const char *out;
    int is_dir;
};

TEST(PathNorm, Table)
{
    // Runs of slashes collapse, a missing leading slash is added, and a trailing one is removed
    // and reported through is_dir. Only a segment that is exactly "." or ".." is refused, so "..."
    // and "a.." pass. Escapes are not decoded, which is why "c%2e%2e" is an ordinary name here.
    const NormCase cases[] = {
        {"a//b/", 0, "/a/b", 1},
        {"", 0, "/", 1},
        {"///", 0, "/", 1},
        {"/", 0, "/", 1},
        {"/x", 0, "/x", 0},
        {"x", 0, "/x", 0},
        {"/a/.../b", 0, "/a/.../b", 0},
        {"/a/.b/", 0, "/a/.b", 1},
        {"/a../b..", 0, "/a../b..", 0},
        {"/M\xc3\xbcsik/\xff", 0, "/M\xc3\xbcsik/\xff", 0},
        {"/a b/c%2e%2e", 0, "/a b/c%2e%2e", 0},
        {"/a/../b", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/./a", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"..", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a/..", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a/./", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a\\..\\b", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a\\b", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a\nb", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a\x01", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a\x1f", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
        {"/a\x7f", KOLV_ERR_UNSAFE_PATH, nullptr, 0},
    };
    for (const NormCase &k : cases) {
        char out[64];
        // The start value of -1 is neither answer, so a flag left unwritten would be noticed.
        int is_dir = -1;
        ASSERT_EQ(kolv_path_norm(k.in, out, sizeof out, &is_dir), k.rc) << k.in;
        // Refused rows have no expected text, and the output buffer is not examined after an
        // error.
        if (k.rc)
            continue;
        EXPECT_STREQ(out, k.out) << k.in;
        EXPECT_EQ(is_dir, k.is_dir) << k.in;
        EXPECT_EQ(kolv_path_norm(k.in, out, sizeof out, nullptr), 0) << k.in;
    }
}

TEST(PathNorm, Limits)
{
    char out[4096];
    EXPECT_EQ(kolv_path_norm(nullptr, out, sizeof out, nullptr), KOLV_ERR_INVALID_ARG);
    // The size includes the terminator. "/ab" needs 4 bytes and fits, while "/abc" needs 5. "a/b"
    // also needs 5, because it gains a leading slash.
    EXPECT_EQ(kolv_path_norm("/ab", out, 4, nullptr), 0);
    EXPECT_STREQ(out, "/ab");
    EXPECT_EQ(kolv_path_norm("/abc", out, 4, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_path_norm("a/b", out, 4, nullptr), KOLV_ERR_INVALID_ARG);  // the separator
    // The root needs 2 bytes, so a buffer of 1 cannot hold any result, not even the one for empty
    // input.
    EXPECT_EQ(kolv_path_norm("/", out, 2, nullptr), 0);
    for (const char *in : {"", "/", "/a"})
        EXPECT_EQ(kolv_path_norm(in, out, 1, nullptr), KOLV_ERR_INVALID_ARG) << in;

    // The input bound counts raw bytes: slashes that would disappear count too.
    std::string s4095 = "/" + std::string(4094, 'a');
    std::string s4096 = "/" + std::string(4095, 'a');
    // This is 4096 bytes of input that would collapse to the 7 characters of "/abcdef", so only
    // the input bound can refuse it.
    std::string slashes = std::string(4090, '/') + "abcdef";
    EXPECT_EQ(kolv_path_norm(s4095.c_str(), out, sizeof out, nullptr), 0);
    EXPECT_EQ(kolv_path_norm(s4096.c_str(), out, sizeof out, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_path_norm(slashes.c_str(), out, sizeof out, nullptr), KOLV_ERR_INVALID_ARG);
}

std::string encode(const char *path)
{
    kolv_buf b = {};
    EXPECT_EQ(kolv_path_encode(path, &b), 0);
    EXPECT_NE(b.p, nullptr);
    std::string s = b.p ? std::string(b.p, b.n) : "";
    kolv_buf_free(&b);
    return s;
}

TEST(PathEncode, Table)
{
    // Encoding works on single bytes with uppercase hex digits, so a two-byte character becomes
    // two escapes. Slashes stay as separators.
    EXPECT_EQ(encode("/Music/\xc3\x9c ber#1.mp3"), "/Music/%C3%9C%20ber%231.mp3");
    EXPECT_EQ(encode("/AZaz09-._~/x"), "/AZaz09-._~/x");
    EXPECT_EQ(encode(""), "");
    // The percent sign is escaped too, so encoding twice changes the text again: "%20" would
    // become "%2520". Callers must pass a path that is not yet encoded.
    EXPECT_EQ(encode("/!$&'()*+,;=:@?%"), "/%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40%3F%25");
    EXPECT_EQ(encode("/\x01\x7f\xff\\"), "/%01%7F%FF%5C");
}

TEST(PathEncode, AppendsAndSurvivesExhaustedMemory)
{
    kolv_buf b = {};
    kolv_buf_adds(&b, "http://h");
    ASSERT_EQ(kolv_path_encode("/a b", &b), 0);
    EXPECT_STREQ(b.p, "http://h/a%20b");
    kolv_buf_free(&b);

    // Each space becomes three bytes, so 200 of them make 600 and push the buffer through growth.
    std::string big(200, ' ');
    fail_each_alloc(
        [&] {
            kolv_buf t = {};
            int rc = kolv_path_encode(big.c_str(), &t);
            if (rc == 0)
                EXPECT_EQ(t.n, 600u);
            // A failed run may already hold part of the output, so the buffer is freed on both
            // results.
            kolv_buf_free(&t);
            return rc;
        },
        [](int rc, bool hit) { EXPECT_EQ(rc, hit ? -1 : 0); });
}

// Takes a std::string and passes its size, so that input with NUL bytes reaches the decoder whole.
std::string decode(const std::string &in)
{
    kolv_buf b = {};
    EXPECT_EQ(kolv_pct_decode(in.data(), in.size(), &b), 0);
    EXPECT_NE(b.p, nullptr);
    std::string s = b.p ? std::string(b.p, b.n) : "";
    kolv_buf_free(&b);
    return s;
}

TEST(PctDecode, Table)
{
    // A percent sign without two hex digits after it is copied as it stands, and reading goes on
    // with the next byte. In "%%41" the first sign stays and "%41" becomes "A". A plus sign is not
    // turned into a space.
    EXPECT_EQ(decode("%41%4a%2F"), "AJ/");
    EXPECT_EQ(decode("x%4"), "x%4");
    EXPECT_EQ(decode("%zz"), "%zz");
    EXPECT_EQ(decode("%"), "%");
    EXPECT_EQ(decode("a%"), "a%");
    EXPECT_EQ(decode("a+b"), "a+b");
    // A decoded NUL is kept as data, so callers must rely on the buffer's count and not on strlen.
    EXPECT_EQ(decode("%00"), std::string(1, '\0'));
    // Escaped dots turn into real ones here, while kolv_path_norm takes the escapes for plain
    // text. Dot segments written this way are visible to it only after decoding.
    EXPECT_EQ(decode("%2e%2E/%C3%9C"), "../\xc3\x9c");
    EXPECT_EQ(decode("%%41"), "%A");
    EXPECT_EQ(decode(std::string("a\0%41", 5)), std::string("a\0A", 3));
    EXPECT_EQ(decode(""), "");
}

TEST(PctDecode, CountBoundsTheEscape)
{
    // "%41" with a count of 2 must not read the byte past the count.
    kolv_buf b = {};
    ASSERT_EQ(kolv_pct_decode("%41", 2, &b), 0);
    EXPECT_EQ(std::string(b.p, b.n), "%4");
    kolv_buf_free(&b);
}

TEST(PctDecode, ExhaustedMemory)
{
    // The three bytes of the escape become one, so a complete run gives 100 + 1 + 100 = 201.
    std::string in = std::string(100, 'a') + "%20" + std::string(100, 'b');
    fail_each_alloc(
        [&] {
            kolv_buf t = {};
            int rc = kolv_pct_decode(in.data(), in.size(), &t);
            if (rc == 0)
                EXPECT_EQ(t.n, 201u);
            kolv_buf_free(&t);
            return rc;
        },
        [](int rc, bool hit) { EXPECT_EQ(rc, hit ? -1 : 0); });
}

}  // namespace
