// Response collection, header lookup, Content-Range reading and the ranged
// GET of the transport kit.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fail_alloc.h"
#include "kolv_alloc.h"
#include "recording_http.h"
#include "tavrik_http_collect.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

// The array holds one trap per entry: a null pointer, a longer name that starts with the wanted
// one, and a line without a colon. The lookup passes over all three to the fourth entry, where it
// also skips the space and tab before the value; "Range: second" loses because the first match
// wins.
TEST(CollectHeaderGet, FirstLineOfThatExactNameIgnoringCase)
{
    const char *lines[] = {nullptr, "Range-X: no", "Range no colon", "range: \t bytes=1-2",
                           "Range: second"};
    tavrik_http_request rq = {};
    rq.headers = lines;
    rq.header_count = 5;
    EXPECT_STREQ(tavrik_header_get(&rq, "Range"), "bytes=1-2");
    EXPECT_STREQ(tavrik_header_get(&rq, "RANGE-x"), "no");
    // A proper prefix of a name is no match, and an empty or null name finds nothing.
    EXPECT_EQ(tavrik_header_get(&rq, "Rang"), nullptr);
    EXPECT_EQ(tavrik_header_get(&rq, ""), nullptr);
    EXPECT_EQ(tavrik_header_get(&rq, nullptr), nullptr);
    EXPECT_EQ(tavrik_header_get(nullptr, "Range"), nullptr);
    // The lines are still attached here, so the count alone must bound the search.
    rq.header_count = 0;
    EXPECT_EQ(tavrik_header_get(&rq, "Range"), nullptr);
}

TEST(CollectContentRange, AcceptsTheStrictFormsOnly)
{
    // Fields are stored as they are parsed, so a refused value can leave the earlier ones filled
    // in: "bytes 20-30/10" fails on its total yet leaves 20 and 30, while "bytes 5-3/10" leaves
    // only the 5. An absent or starred part reads as -1 and is no error by itself.
    struct {
        const char *v;
        int rc;
        int64_t a, b, total;
    } cases[] = {
        {"bytes 0-99/1000", 0, 0, 99, 1000},
        {"bytes */1000", 0, -1, -1, 1000},
        {"bytes 0-99", 0, 0, 99, -1},
        {"bytes 0-99/*", 0, 0, 99, -1},
        {"bytes", 0, -1, -1, -1},
        {"bytes 100-*/500", 0, 100, -1, 500},
        {"bytes 5-5/6", 0, 5, 5, 6},
        {"bytes=0-99", -1, -1, -1, -1},
        {"bytes 5-3/10", -1, 5, -1, -1},
        {"bytes 0-99 /1000", -1, 0, -1, -1},
        {"Bytes 0-99/1000", -1, -1, -1, -1},
        {"bytes 0-99/1000x", -1, 0, 99, -1},
        {"bytes 20-30/10", -1, 20, 30, -1},
        {"bytes -5-9/10", -1, -1, -1, -1},
        {"bytes 0-+9/10", -1, 0, -1, -1},
        {"bytes 0- 9/10", -1, 0, -1, -1},
        {"bytes 0-9/ 10", -1, 0, 9, -1},
        {"bytes 0-9/-10", -1, 0, 9, -1},
        {"bytes 0", -1, -1, -1, -1},
        {"bytes 0-99999999999999999999/1", -1, 0, -1, -1},
        {"", -1, -1, -1, -1},
    };
    for (const auto &c : cases) {
        // No row expects 7, so a field the parser forgot to write would show up, on refused values
        // too.
        int64_t a = 7, b = 7, t = 7;
        EXPECT_EQ(tavrik_content_range(c.v, &a, &b, &t), c.rc) << c.v;
        EXPECT_EQ(a, c.a) << c.v;
        EXPECT_EQ(b, c.b) << c.v;
        EXPECT_EQ(t, c.total) << c.v;
    }
    int64_t a, b, t;
    EXPECT_EQ(tavrik_content_range(nullptr, &a, &b, &t), -1);
    EXPECT_EQ(a, -1);
}

// Each test gets a fresh collector with a maximum of 0, which means no cap.
struct Collector : testing::Test {
    tavrik_collect c;
    void SetUp() override { tavrik_collect_init(&c, 0); }
    void TearDown() override { tavrik_collect_free(&c); }
    std::string body() const { return std::string((const char *)c.body.p, c.body.n); }
};

TEST_F(Collector, StatusGoesToCodeAndDuplicateHeadersAreKept)
{
    EXPECT_EQ(tavrik_collect_header(&c, ":status", "206"), 0);
    EXPECT_EQ(tavrik_collect_header(&c, "Set-Cookie", "a=1"), 0);
    EXPECT_EQ(tavrik_collect_header(&c, "Set-Cookie", "b=2"), 0);
    EXPECT_EQ(tavrik_collect_header(&c, "X-Empty", nullptr), 0);
    EXPECT_EQ(c.code, 206);
    // The header block is name, NUL, value, NUL, repeated: 15 bytes for each cookie line and 9 for
    // X-Empty, whose null value is stored as an empty one, 39 in all. The length is passed because
    // the literal contains NULs.
    EXPECT_EQ(std::string((const char *)c.hdrs.p, c.hdrs.n),
              std::string("Set-Cookie\0a=1\0Set-Cookie\0b=2\0X-Empty\0\0", 39));
    EXPECT_STREQ(tavrik_hdrs_get(&c.hdrs, "set-cookie"), "a=1");
    EXPECT_STREQ(tavrik_hdrs_get(&c.hdrs, "X-EMPTY"), "");
    // The status line went into the code field and never enters the header block.
    EXPECT_EQ(tavrik_hdrs_get(&c.hdrs, ":status"), nullptr);
    EXPECT_EQ(tavrik_hdrs_get(&c.hdrs, "Set"), nullptr);
    EXPECT_EQ(tavrik_hdrs_get(nullptr, "Set"), nullptr);
    tavrik_buf never = {};
    EXPECT_EQ(tavrik_hdrs_get(&never, "Set"), nullptr);
}

TEST_F(Collector, CapKeepsExactlyTheFirstBytesAndStops)
{
    c.max = 100;
    std::string piece(60, 'p');
    EXPECT_EQ(tavrik_collect_body(&c, piece.data(), 60), 0);
    // Only 40 of these 60 bytes fit under the cap of 100. They are kept, and the return of 1 tells
    // the sender to stop.
    EXPECT_EQ(tavrik_collect_body(&c, piece.data(), 60), 1);
    EXPECT_EQ(c.body.n, 100u);
    EXPECT_EQ(c.truncated, 1);
    EXPECT_EQ(tavrik_collect_body(&c, piece.data(), 1), 1);
    EXPECT_EQ(c.body.n, 100u);

    tavrik_collect all;
    tavrik_collect_init(&all, 0);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(tavrik_collect_body(&all, piece.data(), 60), 0);
    EXPECT_EQ(all.body.n, 6000u);
    EXPECT_EQ(all.truncated, 0);
    tavrik_collect_free(&all);
}

TEST_F(Collector, ExhaustedMemoryStopsWithoutClaimingTruncation)
{
    // Running out of memory returns the same 1 as reaching the cap, so the truncated flag is what
    // tells the two apart and must stay 0 here.
    FailAlloc fa(0, true);
    EXPECT_EQ(tavrik_collect_body(&c, "abc", 3), 1);
    EXPECT_EQ(tavrik_collect_header(&c, "X", "y"), 1);
    EXPECT_EQ(c.truncated, 0);
    EXPECT_EQ(c.body.n, 0u);
}

// The error text belongs to the test and is released with kolv_free. A test that makes several
// failing calls has to free it and null it in between, since TearDown frees only the last one.
struct Range : testing::Test {
    RecordingHttp rec;
    tavrik_collect c;
    long status = -1;
    char *err = nullptr;
    void SetUp() override { tavrik_collect_init(&c, 0); }
    void TearDown() override
    {
        tavrik_collect_free(&c);
        kolv_free(err);
    }
    std::string body() const { return std::string((const char *)c.body.p, c.body.n); }
};

TEST_F(Range, BadArgumentsSendNothing)
{
    for (auto se : {std::make_pair(10, 5), std::make_pair(-1, 5)}) {
        EXPECT_EQ(tavrik_http_range(&rec.x, "http://h/f", se.first, se.second, &c, &status, &err),
                  -1);
        EXPECT_STREQ(err, "bad range args");
        kolv_free(err);
        err = nullptr;
    }
    EXPECT_EQ(tavrik_http_range(nullptr, "u", 0, 1, &c, &status, &err), -1);
    kolv_free(err);
    err = nullptr;
    EXPECT_EQ(tavrik_http_range(&rec.x, nullptr, 0, 1, &c, &status, &err), -1);
    EXPECT_EQ(rec.calls, 0);
    // The status still has its initial -1, so refused arguments leave it untouched.
    EXPECT_EQ(status, -1);
}

// Both ends of the range are inclusive, so 100 to 199 asks for 100 bytes.
TEST_F(Range, SendsOneRangeLineAndCollects)
{
    rec.status = 206;
    rec.resp_headers = {{"Content-Range", "bytes 100-199/1000"}};
    rec.resp_body = std::string(100, 'r');
    ASSERT_EQ(tavrik_http_range(&rec.x, "http://h/f", 100, 199, &c, &status, &err), 0);
    EXPECT_EQ(rec.method, "GET");
    EXPECT_EQ(rec.headers, std::vector<std::string>{"Range: bytes=100-199"});
    EXPECT_EQ(status, 206);
    // The status arrives twice, through the out parameter and in the collector, and both must
    // agree.
    EXPECT_EQ(c.code, 206);
    EXPECT_EQ(body(), rec.resp_body);
    int64_t a, b, t;
    ASSERT_EQ(tavrik_content_range(tavrik_hdrs_get(&c.hdrs, "content-range"), &a, &b, &t), 0);
    EXPECT_EQ(t, 1000);
}

TEST_F(Range, IgnoredRangeDropsTheBytesBeforeStart)
{
    std::string file;
    for (int i = 0; i < 1000; i++)
        file += (char)('a' + i % 26);
    rec.resp_body = file;
    ASSERT_EQ(tavrik_http_range(&rec.x, "http://h/f", 100, 199, &c, &status, &err), 0);
    EXPECT_EQ(status, 200);
    // Only the front is cut: 900 bytes remain, running past the requested end of 199, so a caller
    // that wants just the window must limit the length itself. The letters repeat every 26, so the
    // kept body starts with 'w' and an uncut one would start with 'a'.
    EXPECT_EQ(body(), file.substr(100));
    EXPECT_EQ(c.body.p[c.body.n], '\0');

    // With a start of 0 there is nothing to drop, and the whole 1000 bytes stay although only 100
    // were asked for.
    tavrik_collect from0;
    tavrik_collect_init(&from0, 0);
    ASSERT_EQ(tavrik_http_range(&rec.x, "http://h/f", 0, 99, &from0, &status, &err), 0);
    EXPECT_EQ(from0.body.n, 1000u);
    tavrik_collect_free(&from0);
}

// A 200 that ends before the window holds none of it, however far out the
// window starts: an offset cut to 32 bits (4 GiB + 100 read as 100) would
// hand out bytes 100 onwards as if they were the window.
TEST_F(Range, IgnoredRangeEndingBeforeStartLeavesNoBody)
{
    rec.resp_body = std::string(1000, 'z');
    // The file has 1000 bytes, so a start of 999 leaves its last byte and a start of 1000 is the
    // first to leave none.
    const struct {
        int64_t start;
        size_t left;
    } cases[] = {{999, 1}, {1000, 0}, {2000, 0}, {(int64_t(1) << 32) + 100, 0}};
    for (const auto &k : cases) {
        tavrik_collect one;
        tavrik_collect_init(&one, 0);
        // An answer that ends before the window still returns 0; the caller learns of it from the
        // empty body.
        ASSERT_EQ(tavrik_http_range(&rec.x, "http://h/f", k.start, k.start + 99, &one, &status,
                                    &err),
                  0);
        EXPECT_EQ(one.body.n, k.left) << k.start;
        // Even an empty body must have storage and a terminator, so it can be read as a string.
        EXPECT_EQ(one.body.p[one.body.n], '\0');
        tavrik_collect_free(&one);
    }
}

// The engine's own return value and error text reach the caller unchanged.
TEST_F(Range, EngineFailurePassesThrough)
{
    rec.fail = 3;
    rec.err_text = "reset by peer";
    EXPECT_EQ(tavrik_http_range(&rec.x, "http://h/f", 0, 9, &c, &status, &err), 3);
    EXPECT_STREQ(err, "reset by peer");
}

// Against the fake's file routes: a server that honours ranges and one that
// ignores them both yield a body that begins at the window.
TEST(RangeOverFake, BodyBeginsAtTheWindowWhetherOrNotRangesAreHonoured)
{
    // The fake's routes are shared by the whole process, so they are cleared before and after.
    tavrik_fake_reset();
    const unsigned char data[] = "0123456789";
    // The length of 10 leaves out the literal's terminator. The last argument decides whether the
    // route honours ranges.
    ASSERT_EQ(tavrik_fake_file("http://h/ranged", data, 10, 1), 0);
    ASSERT_EQ(tavrik_fake_file("http://h/plain", data, 10, 0), 0);
    for (const char *url : {"http://h/ranged", "http://h/plain"}) {
        tavrik_collect c;
        tavrik_collect_init(&c, 0);
        long status = 0;
        char *err = nullptr;
        ASSERT_EQ(tavrik_http_range(tavrik_http_fake(), url, 3, 6, &c, &status, &err), 0);
        // Only the first four bytes are compared, because the route that ignores ranges keeps its
        // tail: "3456789".
        EXPECT_EQ(std::string((const char *)c.body.p, c.body.n).substr(0, 4), "3456") << url;
        EXPECT_EQ(err, nullptr);
        tavrik_collect_free(&c);
    }
    tavrik_fake_reset();
}

}  // namespace
