// Header guards, Base64 and random bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fail_alloc.h"
#include "kolv_util_check.h"

using namespace kolv;

namespace {

TEST(HeaderName, TokensOnly)
{
    EXPECT_EQ(kolv_header_name_ok("X-Client-Id"), 1);
    // This is all the punctuation an HTTP token may contain. Separators such as the colon, comma
    // and quotes are in the refused list below.
    EXPECT_EQ(kolv_header_name_ok("!#$%&'*+-.^_`|~"), 1);
    EXPECT_EQ(kolv_header_name_ok("Az09"), 1);
    for (const char *bad : {"", "X Id", "X:Id", "a/b", "a@b", "X\tId", "X\rId", "X\nId", "X\x7fId",
                            "X\xc3\xa9", "\"q\"", "(x)", "a,b", "a;b", "a=b", "{x}", "a\\b"})
        EXPECT_EQ(kolv_header_name_ok(bad), 0) << bad;
    EXPECT_EQ(kolv_header_name_ok(nullptr), 0);
}

TEST(HeaderValue, NoLineBreaksOrControls)
{
    // Values are looser than names: empty text, spaces, separators and bytes from 0x80 up pass,
    // and tab is the one control character allowed.
    for (const char *good : {"", "a\tb", "caf\xc3\xa9", " padded ", "a:b; c=\"d\""})
        EXPECT_EQ(kolv_header_value_ok(good), 1) << good;
    for (const char *bad : {"a\rb", "a\nb", "a\r\nX-Evil: 1", "\x1b[0m", "a\x7f", "\x01", "\x1f"})
        EXPECT_EQ(kolv_header_value_ok(bad), 0) << bad;
    EXPECT_EQ(kolv_header_value_ok(nullptr), 0);
}

std::string b64(const std::string &in, const char *prefix = "")
{
    kolv_buf b = {};
    kolv_buf_adds(&b, prefix);
    // Encoding appends, so a prefix already in the buffer stays in front of the result.
    kolv_base64(in.data(), in.size(), &b);
    std::string s = b.p ? std::string(b.p, b.n) : std::string();
    kolv_buf_free(&b);
    return s;
}

TEST(Base64, RfcVectorsAndPadding)
{
    EXPECT_EQ(b64("abc"), "YWJj");
    EXPECT_EQ(b64("ab"), "YWI=");
    EXPECT_EQ(b64("a"), "YQ==");
    EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(b64("fooba"), "Zm9vYmE=");
    EXPECT_EQ(b64(std::string("\xfb\xff\x00", 3)), "+/8A");
    EXPECT_EQ(b64("user:pass", "Basic "), "Basic dXNlcjpwYXNz");
}

TEST(Base64, EmptyInputTouchesNothing)
{
    kolv_buf b = {};
    kolv_base64("", 0, &b);
    // Unlike kolv_buf_add with zero bytes, encoding nothing does not allocate, so p can still be
    // null afterwards.
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.n, 0u);
}

TEST(Base64, GroupThatDoesNotFitIsLeftOut)
{
    kolv_buf b = {};
    {
        // Just one allocation is refused, and it falls on the first group. "abc" is therefore
        // missing, while "def" is encoded once memory is available again. The loss shows only in
        // the output.
        FailAlloc fa(0);
        kolv_base64("abcdef", 6, &b);
        EXPECT_TRUE(fa.failed());
    }
    ASSERT_NE(b.p, nullptr);
    EXPECT_STREQ(b.p, "ZGVm");
    kolv_buf_free(&b);
}

TEST(Random, FillsFromTheDevice)
{
    // z is never written and serves as the all-zero block for the last comparison.
    unsigned char a[16] = {}, z[16] = {};
    ASSERT_EQ(kolv_random(a, sizeof a), 0);
    unsigned char b[16] = {};
    ASSERT_EQ(kolv_random(b, sizeof b), 0);
    // Two draws of 128 bits agree, or are all zero, only by chance of 2^-128.
    EXPECT_NE(memcmp(a, b, 16), 0);
    EXPECT_NE(memcmp(a, z, 16), 0);
}

}  // namespace
