// Buffers, warnings, item lists, ASCII folding and UTF-8 checks and repair.
#include <gtest/gtest.h>

#include <string>

#include "fail_alloc.h"
#include "kolv_util.h"

using namespace kolv;

namespace {

// Takes the length from b.n instead of searching for a terminator, so NUL bytes inside a buffer
// take part in the comparison.
std::string str(const kolv_buf &b)
{
    return std::string(b.p, b.n);
}

TEST(Buf, GrowthRule)
{
    kolv_buf b = {};
    // Adding nothing still allocates, so the caller gets a valid empty C string and not a null
    // pointer.
    ASSERT_EQ(kolv_buf_add(&b, nullptr, 0), 0);
    EXPECT_NE(b.p, nullptr);
    EXPECT_EQ(b.n, 0u);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_EQ(b.p[0], '\0');
    kolv_buf_free(&b);

    // Capacity includes one byte for the terminator and doubles from 64. 63 bytes need 64 and fit,
    // 64 bytes need 65 and go to 128, and 128 bytes need 129 and go to 256.
    std::string s63(63, 'x'), s64(64, 'y');
    ASSERT_EQ(kolv_buf_add(&b, s63.data(), 63), 0);
    EXPECT_EQ(b.cap, 64u);
    kolv_buf_free(&b);
    ASSERT_EQ(kolv_buf_add(&b, s64.data(), 64), 0);
    EXPECT_EQ(b.cap, 128u);
    ASSERT_EQ(kolv_buf_add(&b, s64.data(), 64), 0);
    EXPECT_EQ(b.cap, 256u);
    EXPECT_EQ(b.p[b.n], '\0');
    EXPECT_EQ(str(b), s64 + s64);
    // Freeing also resets the fields, which is what allows the same struct to be filled again
    // above without being reinitialised.
    kolv_buf_free(&b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.cap, 0u);
}

TEST(Buf, NulByteAndStrings)
{
    kolv_buf b = {};
    ASSERT_EQ(kolv_buf_adds(&b, "ab"), 0);
    ASSERT_EQ(kolv_buf_addc(&b, '\0'), 0);
    ASSERT_EQ(kolv_buf_addc(&b, 'c'), 0);
    EXPECT_EQ(b.n, 4u);
    // The explicit length of 4 is needed because a plain literal would end at the embedded NUL.
    EXPECT_EQ(str(b), std::string("ab\0c", 4));
    kolv_buf_free(&b);
}

TEST(Buf, OverflowAndFailedGrowthLeaveBufferIntact)
{
    kolv_buf b = {};
    ASSERT_EQ(kolv_buf_adds(&b, "keep"), 0);
    // Opaque to the compiler, which would otherwise warn about the copy it
    // sees on the (never taken) inline path.
    volatile size_t huge = (size_t)-1;
    // The buffer already holds 4 bytes, so each call wraps at a different point. Here 4 plus the
    // largest size_t wraps by itself; with huge - 4 the sum is exactly the largest size_t and only
    // the terminator's byte wraps it to 0.
    EXPECT_EQ(kolv_buf_add(&b, "x", huge), -1);
    EXPECT_EQ(kolv_buf_add(&b, "x", huge - 4), -1);
    {
        // The 4 bytes held, the 100 new ones and the terminator make 105, more than the capacity
        // of 64, so the add must allocate and meets the injected failure.
        FailAlloc fa(0);
        std::string big(100, 'z');
        EXPECT_EQ(kolv_buf_add(&b, big.data(), big.size()), -1);
        EXPECT_TRUE(fa.failed());
    }
    EXPECT_EQ(str(b), "keep");
    EXPECT_EQ(b.cap, 64u);
    kolv_buf_free(&b);
}

TEST(Strdup, CopiesExactBytes)
{
    char *p = kolv_strndup("a\0b", 3);
    ASSERT_NE(p, nullptr);
    // Three bytes are copied including the NUL in the middle, and a terminator follows them, so
    // four bytes can be read.
    EXPECT_EQ(std::string(p, 4), std::string("a\0b\0", 4));
    free(p);
    EXPECT_EQ(kolv_strdup(nullptr), nullptr);
    FailAlloc fa(0);
    EXPECT_EQ(kolv_strdup("x"), nullptr);
}

TEST(Diag, KeepsFirst64CountsAll)
{
    // Static storage starts zeroed, so the counters begin at 0 without a call to set them up.
    static kolv_diag d;
    for (int i = 0; i < 70; i++)
        kolv_warn(&d, "warning %d", i);
    // Of 70 warnings the first 64 are stored, so the last slot, index 63, holds "warning 63".
    // Later texts are dropped, but total still shows how many there were.
    EXPECT_EQ(d.kept, 64);
    EXPECT_EQ(d.total, 70);
    EXPECT_STREQ(d.msg[63], "warning 63");
    kolv_warn(nullptr, "ignored");

    static kolv_diag e;
    std::string long_text(300, 'w');
    kolv_warn(&e, "%s", long_text.c_str());
    // A stored text is at most 199 bytes. Longer ones are cut, and the warning is still recorded.
    EXPECT_EQ(std::string(e.msg[0]), long_text.substr(0, 199));
}

TEST(Diag, StoredTextsAreValidUtf8)
{
    static kolv_diag d;
    std::string a190(190, 'a'), a198(198, 'a');
    kolv_warn(&d, "%s\xC3\xA9 tail", a198.c_str());  // cut after the C3 byte
    kolv_warn(&d, "%s\xC3\xA9 tail", a190.c_str());  // whole sequence kept
    kolv_warn(&d, "bad \xFF byte");
    kolv_warn(&d, "href %.3s", "\xE2\x82\xAC");  // "%.3s" of a euro sign fits
    kolv_warn(&d, "href %.2s", "\xE2\x82\xAC");  // a cut one does not
    // 198 letters and the C3 byte fill the 199 bytes, which leaves half a character at the cut.
    // That half is dropped. A sequence already broken by the format, as in the "%.2s" case, has
    // each of its bytes replaced by U+FFFD.
    EXPECT_EQ(std::string(d.msg[0]), a198);
    EXPECT_EQ(std::string(d.msg[1]), a190 + "\xC3\xA9 tail");
    EXPECT_STREQ(d.msg[2], "bad \xEF\xBF\xBD byte");
    EXPECT_STREQ(d.msg[3], "href \xE2\x82\xAC");
    EXPECT_STREQ(d.msg[4], "href \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Items, ArenaOffsetsAndPush)
{
    kolv_items l = {};
    // An offset with nothing behind it reads as an empty string and never as null, even before the
    // arena has been allocated.
    EXPECT_STREQ(kolv_items_get(&l, 0), "");
    EXPECT_STREQ(kolv_items_get(&l, KOLV_OFF_NONE), "");
    // An offset is the arena length before the add, and each string is stored with its terminator.
    // "ab" takes bytes 0 to 2, so "c" starts at 3 and the arena ends at 5.
    EXPECT_EQ(kolv_items_str(&l, "ab", 2), 0u);
    EXPECT_EQ(kolv_items_str(&l, "c", 1), 3u);
    EXPECT_EQ(l.arena.n, 5u);
    EXPECT_STREQ(kolv_items_get(&l, 0), "ab");
    EXPECT_STREQ(kolv_items_get(&l, 3), "c");

    kolv_item *it = kolv_items_push(&l);
    ASSERT_NE(it, nullptr);
    // A new item marks its fields as absent with KOLV_OFF_NONE and -1, because 0 is a real arena
    // offset and a possible length or time.
    EXPECT_EQ(it->href_raw, KOLV_OFF_NONE);
    EXPECT_EQ(it->dname_raw, KOLV_OFF_NONE);
    EXPECT_EQ(it->length, -1);
    EXPECT_EQ(it->mtime_ms, -1);
    EXPECT_EQ(it->ctime_ms, -1);
    EXPECT_EQ(it->is_col | it->hidden | it->signal | it->has_length, 0);
    // One item is in place already, so 63 more fill the first 64 slots exactly. The 65th push is
    // the one that doubles the array.
    for (int i = 1; i < 64; i++)
        ASSERT_NE(kolv_items_push(&l), nullptr);
    EXPECT_EQ(l.cap, 64u);
    ASSERT_NE(kolv_items_push(&l), nullptr);
    EXPECT_EQ(l.cap, 128u);
    EXPECT_EQ(l.n, 65u);

    {
        // With true the heap keeps refusing, not just once. The 200-byte string needs arena growth
        // and fails without moving arena.n. Pushes still succeed while reserved slots remain, from
        // 65 up to 128, and only the next one needs memory.
        FailAlloc fa(0, true);
        size_t n = l.arena.n;
        std::string big(200, 'q');
        EXPECT_EQ(kolv_items_str(&l, big.data(), big.size()), KOLV_OFF_NONE);
        EXPECT_EQ(l.arena.n, n);
        for (size_t i = l.n; i < l.cap; i++)
            ASSERT_NE(kolv_items_push(&l), nullptr);
        EXPECT_EQ(kolv_items_push(&l), nullptr);
        EXPECT_EQ(l.n, 128u);
    }
    EXPECT_STREQ(kolv_items_get(&l, 3), "c");
    kolv_items_free(&l);
    EXPECT_EQ(l.v, nullptr);
    EXPECT_EQ(l.arena.p, nullptr);
}

TEST(Ascii, CaseFoldingIsAsciiOnly)
{
    EXPECT_EQ(kolv_ascii_casecmp("Depth", "DEPTH"), 0);
    EXPECT_EQ(kolv_ascii_ncasecmp("bytes=0-", "BYTES", 5), 0);
    EXPECT_EQ(kolv_ascii_ncasecmp("abc", "xyz", 0), 0);
    // The sign comes from the folded letters: "a" sorts before "b". The raw bytes would give the
    // opposite order, since 'B' is 0x42 and 'a' is 0x61.
    EXPECT_EQ(kolv_ascii_casecmp("a", "B"), -1);
    // These two bytes are the upper and lower case of one letter in Latin-1, but bytes outside
    // ASCII are compared as they stand.
    EXPECT_NE(kolv_ascii_casecmp("\xC4", "\xE4"), 0);
    EXPECT_GT(kolv_ascii_casecmp("ab", "a"), 0);
}

TEST(Utf8, Validity)
{
    // The refused rows are overlong forms (C0 80, E0 80 80, C1 BF), a surrogate (ED A0 80), values
    // above U+10FFFF (F4 90, F5), a lone continuation byte and a truncated sequence. NUL and
    // U+FFFF are valid, and so is empty input.
    struct Case {
        const char *bytes;
        size_t n;
        int valid;
    } cases[] = {
        {"\xC0\x80", 2, 0},
        {"\xE0\x80\x80", 3, 0},
        {"\xED\xA0\x80", 3, 0},
        {"\xF4\x90\x80\x80", 4, 0},
        {"\xF5\x80\x80\x80", 4, 0},
        {"\x80", 1, 0},
        {"a\xE2\x82", 3, 0},
        {"\xE2\x82\xAC", 3, 1},
        {"\xF0\x9F\x98\x80", 4, 1},
        {"", 0, 1},
        {"a\0b", 3, 1},
        {"\xC2\x80\xDF\xBF", 4, 1},
        {"\xEF\xBF\xBF", 3, 1},
        {"\xF4\x8F\xBF\xBF", 4, 1},
        {"\xC1\xBF", 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kolv_utf8_valid(c.bytes, c.n), c.valid)
            << testing::PrintToString(std::string(c.bytes, c.n));
}

TEST(Utf8, SanitizeReplacesEachBadByte)
{
    // Replacement goes byte by byte, so a three-byte surrogate yields three U+FFFD and a count of
    // 3. The literals with "b" are split because b is a hex digit and would otherwise be read as
    // part of the escape before it.
    struct Case {
        std::string in, out;
        unsigned repl;
    } cases[] = {
        {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD", 2},
        {"", "", 0},
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC", 0},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         1},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
    };
    for (const Case &c : cases) {
        kolv_buf out = {};
        unsigned repl = 0;
        ASSERT_EQ(kolv_utf8_sanitize(c.in.data(), c.in.size(), &out, &repl), 0);
        // Output is allocated even for the empty input, so callers can use it as a string.
        ASSERT_NE(out.p, nullptr);
        EXPECT_EQ(str(out), c.out);
        EXPECT_EQ(repl, c.repl);
        kolv_buf_free(&out);
    }
}

TEST(Utf8, SanitizeReportsExhaustedMemory)
{
    std::string in = std::string(100, 'a') + "\xFF" + std::string(100, 'b');
    // The callback is run with injected allocation failures, and hit tells whether one struck. It
    // must start from a fresh buffer and free it on either result, because it is called
    // repeatedly.
    fail_each_alloc(
        [&] {
            kolv_buf out = {};
            int rc = kolv_utf8_sanitize(in.data(), in.size(), &out, nullptr);
            if (rc == 0)
                EXPECT_EQ(out.n, 203u);
            kolv_buf_free(&out);
            return rc;
        },
        [](int rc, bool hit) { EXPECT_EQ(rc, hit ? -1 : 0); });
}

}  // namespace

TEST(Digits, ARunOfDigitsUpToItsBound)
{
    // The digits bound stops reading and leaves the rest, whereas a value above max refuses the
    // whole run. Refusal returns -1 and consumes nothing. The rows around INT64_MAX check that the
    // limit is compared without overflowing. Signs and leading blanks are not skipped.
    const struct {
        const char *s;
        int64_t max, want;
        size_t used;
        size_t digits = (size_t)-1;
    } cases[] = {
        {"206", 999999, 206, 3},
        {"2000 OK", INT64_MAX, 200, 3, 3},               // a status code is three digits
        {"00000000000000000042", INT64_MAX, 4, 19, 19},  // the 20th digit is left
        {"1", INT64_MAX, -1, 0, 0},
        {"999999999999999999", INT64_MAX, 999999999999999999, 18},
        {"9223372036854775806", INT64_MAX - 1, INT64_MAX - 1, 19},
        {"9223372036854775807", INT64_MAX - 1, -1, 0},
        {"999999", 999999, 999999, 6},
        {"1000000", 999999, -1, 0},
        {"9223372036854775807x", INT64_MAX, INT64_MAX, 19},
        {"9223372036854775808", INT64_MAX, -1, 0},
        {"0012,", INT64_MAX, 12, 4},
        {" 1", INT64_MAX, -1, 0},
        {"-1", INT64_MAX, -1, 0},
        {"", INT64_MAX, -1, 0},
        {"5", -1, -1, 0},
    };
    for (const auto &k : cases) {
        // Starting end at the text makes a used count of 0 hold for refused input whether or not
        // the function writes the pointer.
        const char *end = k.s;
        EXPECT_EQ(kolv_digits(k.s, &end, k.max, k.digits), k.want) << k.s;
        EXPECT_EQ((size_t)(end - k.s), k.used) << k.s;
    }
}
