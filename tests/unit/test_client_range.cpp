// Ranged downloads against the fake transport's file routes and, where an
// answer must be shaped by hand, a scripted extension: the window checks,
// the exact requests, the fallbacks for servers that ignore Range or refuse
// a window past the end, the Content-Range checks, and memory use.
#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

#include "count_alloc.h"
#include "fail_alloc.h"
#include "fake_client_test.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_run.h"
#include "kolv_client_transfer.h"
#include "script_http.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

using Warnings = std::vector<std::string>;
using Headers = decltype(ScriptHttp::Answer::headers);

// A Content-Range header with value v, or none for null.
Headers content_range(const char *v)
{
    // Null means that the header is absent, which the client treats differently from a header it
    // cannot parse: the first only earns a warning on a 206.
    return v ? Headers{{"Content-Range", v}} : Headers{};
}

// The warning expected when a 200 answer carries the whole file; n is the number of bytes dropped
// before the window, or the whole body if it ends earlier.
std::string skipped(long long n)
{
    return "server ignored Range (HTTP 200): skipped " + std::to_string(n) + " bytes in the stream";
}

// Tests run against the fake's file routes unless they call scripted(), after which the answers
// come from script in the order queued.
struct Range : FakeClientTest {
    int range(const char *path, long long s, long long e)
    {
        kolv_result_reset(&r, "range");
        return kolv_c_range(&c, &r, path, s, e);
    }
    std::string data() const { return std::string((const char *)r.chunk, r.chunk_len); }
    Warnings warnings() const { return Warnings(r.diag.msg, r.diag.msg + r.diag.kept); }
    // The support value picks how the route treats Range. With 0 it sends the whole file with a
    // 200, with 1 it cuts a window crossing the end down to the file, and with 2 it answers such a
    // window with 416.
    static void file(const std::string &path, const std::string &content, int support)
    {
        // ASSERT_EQ needs a void function and leaves only this helper when it fails; the calling
        // test runs on.
        ASSERT_EQ(tavrik_fake_file((U + path).c_str(), (const unsigned char *)content.data(),
                                   content.size(), support),
                  0);
    }
    // Counts the GETs to one URL over the whole test, which is how a retry, or the lack of one, is
    // seen from outside.
    static unsigned long gets(const std::string &path)
    {
        return tavrik_fake_calls("GET", (U + path).c_str());
    }
};

const char *const k_window = "range must be 0 <= start <= end, at most 16777216 bytes";

TEST_F(Range, WindowRefusalsSendNothing)
{
    // Both ends are inclusive, so 0 to 16777216 is 16777217 bytes, one too many. The rows with
    // LLONG_MIN and LLONG_MAX would overflow a plain e - s, so the check must order its
    // comparisons with care.
    struct {
        long long s, e;
    } bad[] = {{-1, 10},
               {5, 4},
               {0, 16777216},
               {LLONG_MIN, 0},
               {0, LLONG_MAX},
               {LLONG_MIN, LLONG_MAX},
               {LLONG_MAX, LLONG_MAX - 1},
               {1, 16777217}};
    for (auto b : bad) {
        EXPECT_EQ(range("/a.bin", b.s, b.e), KOLV_ERR_INVALID_ARG) << b.s << " " << b.e;
        EXPECT_STREQ(r.err, k_window);
    }
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 0u);
    // A refused window must not cost a buffer either: the check comes before the chunk is
    // allocated.
    EXPECT_EQ(r.chunk_cap, 0u);
}

// As each fault is mended the next check answers: transport, server, window, path, unsafe path.
// The window 5 to 4 stays bad until the null path is to be reached.
TEST_F(Range, GuardOrder)
{
    const tavrik_http *fake = c.http;
    c.http = nullptr;
    EXPECT_EQ(range(nullptr, 5, 4), KOLV_ERR_NO_IO);
    c.http = fake;
    c.has_server = 0;
    EXPECT_EQ(range(nullptr, 5, 4), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "no server set");
    c.has_server = 1;
    EXPECT_EQ(range(nullptr, 5, 4), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, k_window);
    EXPECT_EQ(range(nullptr, 0, 4), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path is NULL");
    EXPECT_EQ(range("/a/../b", 0, 4), KOLV_ERR_UNSAFE_PATH);
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 0u);
}

TEST_F(Range, WindowLimits)
{
    file("/a.bin", pattern(0, 10), 1);
    EXPECT_EQ(range("/a.bin", 0, 0), 0);
    EXPECT_EQ(data(), pattern(0, 1));
    // The largest window allowed: 16777215 - 0 + 1 = 16777216 bytes.
    EXPECT_EQ(range("/a.bin", 0, 16777215), 0);
    EXPECT_EQ(data(), pattern(0, 10));
    // The buffer is sized by the window asked for, not by the 10 bytes that arrive, so chunk_len
    // and not chunk_cap tells how much data there is.
    EXPECT_EQ(r.chunk_cap, 16777216u);
    EXPECT_EQ(r.range_total, 10);
}

TEST_F(Range, RequestAndPartialAnswer)
{
    scripted();
    script.then(206, {{"Content-Range", "bytes 100-199/5000"}, {"Content-Length", "100"}},
                pattern(100, 100));
    ASSERT_EQ(range("Music/a b.mp3", 100, 199), 0);
    ASSERT_EQ(script.seen.size(), 1u);
    const auto &q = script.seen[0];
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.url, U + "/Music/a%20b.mp3");
    EXPECT_EQ(q.headers, (std::vector<std::string>{"translate: f", "Accept-Encoding: identity",
                                                   "Range: bytes=100-199",
                                                   "User-Agent: WebDAVClient/1.0.0.0"}));
    EXPECT_EQ(q.body, "");
    EXPECT_EQ(data(), pattern(100, 100));
    // The total comes from the part after the slash in Content-Range; Content-Length is 100 here
    // and covers only the part sent.
    EXPECT_EQ(r.range_total, 5000);
    EXPECT_EQ(r.http, 206);
    EXPECT_EQ(warnings(), Warnings{});
}

TEST_F(Range, FakeFileRoutesWithRangeSupport)
{
    const std::string f = pattern(0, 1000);
    for (int support : {1, 2}) {
        file("/a.bin", f, support);
        ASSERT_EQ(range("/a.bin", 100, 199), 0) << support;
        EXPECT_EQ(data(), f.substr(100, 100));
        EXPECT_EQ(r.range_total, 1000);
        EXPECT_EQ(warnings(), Warnings{});
    }
    // Clamped by the server: the file ends inside the window.
    file("/a.bin", f, 1);
    ASSERT_EQ(range("/a.bin", 900, 1999), 0);
    EXPECT_EQ(data(), f.substr(900));
    // Two requests from the loop and one for the clamped window: a short 206 is accepted as it is
    // and not asked for again.
    EXPECT_EQ(gets("/a.bin"), 3u);
}

TEST_F(Range, CustomRangeHeaderIsOverridden)
{
    scripted();
    // Given in lower case to show that the name is matched without regard to case. Letting it
    // through would send two Range headers; X-Trace clashes with nothing and is kept.
    ASSERT_EQ(kolv_c_add_header(&c, "range", "bytes=0-", &r), 0);
    ASSERT_EQ(kolv_c_add_header(&c, "X-Trace", "1", &r), 0);
    script.then(206, {{"Content-Range", "bytes 0-1/2"}}, "ab");
    ASSERT_EQ(range("/a.bin", 0, 1), 0);
    EXPECT_EQ(
        script.seen[0].headers,
        (std::vector<std::string>{"translate: f", "Accept-Encoding: identity", "Range: bytes=0-1",
                                  "User-Agent: WebDAVClient/1.0.0.0", "X-Trace: 1"}));
    EXPECT_EQ(warnings(), Warnings{"custom header range overridden by the engine"});
}

TEST_F(Range, ServerIgnoringRange)
{
    const std::string f = pattern(0, 1000);
    // With support 0 the client gets all 1000 bytes, drops the first 100 and keeps the next 100.
    // The size then comes from the length of the full answer.
    file("/a.bin", f, 0);
    ASSERT_EQ(range("/a.bin", 100, 199), 0);
    EXPECT_EQ(data(), f.substr(100, 100));
    EXPECT_EQ(r.range_total, 1000);
    EXPECT_EQ(r.http, 200);
    EXPECT_EQ(warnings(), Warnings{skipped(100)});

    // Shorter than the start: nothing of the window exists.
    ASSERT_EQ(range("/a.bin", 2000, 2099), 0);
    EXPECT_EQ(r.chunk_len, 0u);
    EXPECT_EQ(warnings(), Warnings{skipped(1000)});
}

TEST_F(Range, IgnoredRangeStopsOnceTheWindowIsFull)
{
    scripted();
    ScriptHttp::Answer &a = script.then(200, {}, pattern(0, 1000));
    // In pieces of 50 the window's last byte, 199, arrives with the fourth piece. The client must
    // stop there, at 200 bytes delivered, and not read the other 800.
    a.piece = 50;
    ASSERT_EQ(range("/a.bin", 100, 199), 0);
    // The client ended the transfer itself, so the cut-off body must not be reported as a
    // transport failure.
    EXPECT_TRUE(script.stopped);
    EXPECT_EQ(script.delivered, 200u);
    EXPECT_EQ(data(), pattern(100, 100));
    EXPECT_EQ(r.range_total, -1);  // no Content-Length
}

TEST_F(Range, SkippingStopsAtTheLimitAndAllocatesNothing)
{
    scripted();
    // The most that is skipped, 64 MiB. A start of exactly this value is still served; one byte
    // more is refused.
    const size_t limit = 67108864;
    // generated sets the length of the body to send, here just enough for the two bytes of the
    // window after the skipped part.
    script.then(200, {{"Content-Length", std::to_string(limit + 2)}}).generated = limit + 2;
    script.then(200).generated = limit + 4 * 65536;
    size_t used;
    {
        CountAlloc count;
        ASSERT_EQ(range("/big.bin", limit, limit + 1), 0);
        // Read before the block ends, so the strings that the checks below build are not counted.
        used = count.bytes();
    }
    EXPECT_EQ(data(), pattern(limit, 2));
    EXPECT_EQ(r.range_total, (int64_t)limit + 2);
    EXPECT_EQ(warnings(), Warnings{skipped(67108864)});
    // The bound is tiny beside the 64 MiB skipped, so collecting the skipped bytes in memory would
    // break it.
    EXPECT_LT(used, 4096u);

    EXPECT_EQ(range("/big.bin", limit + 1, limit + 1), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "GET /big.bin: server ignores Range and start is beyond 67108864 bytes");
    EXPECT_TRUE(script.stopped);
    // The second answer has 4 * 65536 bytes past the limit, but the transfer ends after the first
    // 65536 of them instead of running to the end.
    EXPECT_EQ(script.delivered, limit + 65536);
    EXPECT_EQ(r.range_total, -1);
}

TEST_F(Range, WindowIsCopiedOnceIntoTheReusedChunk)
{
    scripted();
    const size_t want = 16777216;
    // The body runs 4096 bytes past the window, so the client has to cut it and stop by itself.
    script.then(206, {{"Content-Range", "bytes 0-16777215/99999999"}}).generated = want + 4096;
    size_t used;
    {
        CountAlloc count;
        ASSERT_EQ(range("/big.bin", 0, want - 1), 0);
        used = count.bytes();
    }
    EXPECT_EQ(r.chunk_len, want);
    EXPECT_EQ(data(), pattern(0, want));
    // Leaves room for one buffer of the window's size and small change. A second copy, or a buffer
    // grown in steps, would go over it.
    EXPECT_LT(used, want + 4096);
    EXPECT_TRUE(script.stopped);

    // A smaller window reuses the buffer as it is.
    unsigned char *chunk = r.chunk;
    script.then(206, {{"Content-Range", "bytes 5-9/99999999"}}, pattern(5, 5));
    {
        CountAlloc count;
        ASSERT_EQ(range("/big.bin", 5, 9), 0);
        EXPECT_LT(count.bytes(), 4096u);
    }
    EXPECT_EQ(r.chunk, chunk);
    EXPECT_EQ(r.chunk_cap, want);
    EXPECT_EQ(data(), pattern(5, 5));
}

// The 416 tells the size, 1000. As the start, 900, lies below it, the client asks once more with
// the end moved to 1000 - 1 = 999 and so gets the last 100 bytes.
TEST_F(Range, RetryForAWindowCrossingTheEnd)
{
    const std::string f = pattern(0, 1000);
    file("/a.bin", f, 2);
    ASSERT_EQ(range("/a.bin", 900, 1999), 0);
    EXPECT_EQ(data(), f.substr(900));
    EXPECT_EQ(r.range_total, 1000);
    EXPECT_EQ(gets("/a.bin"), 2u);
    // The fake keeps the last request as text with each header in quotes; matching the closing
    // quote rules out a longer number.
    EXPECT_NE(std::string(tavrik_fake_last_request()).find("\"Range: bytes=900-999\""),
              std::string::npos);
    EXPECT_EQ(warnings(),
              Warnings{"server answered 416 for a range crossing EOF; retried with end 999"});
}

TEST_F(Range, NoRetryForAWindowPastTheEnd)
{
    file("/a.bin", pattern(0, 1000), 2);
    // Start equals the size, so no byte is left to ask for and a shortened window would run
    // backwards from 1000 to 999.
    EXPECT_EQ(range("/a.bin", 1000, 1999), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "GET /a.bin: HTTP 416 range not satisfiable (file size 1000)");
    EXPECT_EQ(r.range_total, 1000);
    EXPECT_EQ(r.http, 416);
    EXPECT_EQ(gets("/a.bin"), 1u);

    // At the far end of the number line nothing overflows either.
    EXPECT_EQ(range("/a.bin", LLONG_MAX - 1, LLONG_MAX), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "GET /a.bin: HTTP 416 range not satisfiable (file size 1000)");
    EXPECT_NE(std::string(tavrik_fake_last_request())
                  .find("\"Range: bytes=9223372036854775806-9223372036854775807\""),
              std::string::npos);
}

TEST_F(Range, RetryOutcomes)
{
    scripted();
    const Headers eof = content_range("bytes */1000");

    // The retry's answer lacks a Content-Range: the size learnt first stays.
    script.then(416, eof);
    script.then(206, {}, pattern(900, 100));
    ASSERT_EQ(range("/a.bin", 900, 1999), 0);
    // The second request is the retry, with its end taken from the size in the 416.
    EXPECT_EQ(script.seen[1].header("Range"), "bytes=900-999");
    EXPECT_EQ(data(), pattern(900, 100));
    EXPECT_EQ(r.range_total, 1000);
    EXPECT_EQ(warnings(),
              (Warnings{"server answered 416 for a range crossing EOF; retried with end 999",
                        "206 without Content-Range"}));

    // Refused again: one retry only.
    script.seen.clear();
    script.then(416, eof);
    // 900 is still below 950, so the rule for the first retry would allow another. The error
    // proves that it is not applied twice, and it shows the newer size.
    script.then(416, {{"Content-Range", "bytes */950"}});
    EXPECT_EQ(range("/a.bin", 900, 1999), KOLV_ERR_HTTP);
    EXPECT_EQ(script.seen.size(), 2u);
    EXPECT_STREQ(r.err, "GET /a.bin: HTTP 416 range not satisfiable (file size 950)");

    // The retry fails in the transport.
    script.seen.clear();
    script.then(416, eof);
    // The 416 before it must not mask the failure: the result is the transport error of the retry.
    ScriptHttp::Answer &cut = script.then(200);
    cut.fail = -1;
    cut.err = "reset by peer";
    EXPECT_EQ(range("/a.bin", 900, 1999), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(std::string(r.err), "GET " + U + "/a.bin: transport failure: reset by peer");
}

TEST_F(Range, NoRetryWithoutAUsableSize)
{
    scripted();
    // A retry needs a known size above the start and an end at or past that size. The first four
    // rows have no such size, and "*" and -5 both read as unknown, -1. In the last, 950 is already
    // inside the 1000 bytes, so shortening would only repeat the same request.
    struct {
        long long s, e;
        const char *content_range;  // null: none
        const char *err;
    } cases[] = {
        {900, 1999, nullptr, "GET /a.bin: HTTP 416 range not satisfiable (file size -1)"},
        {900, 1999, "bytes */0", "GET /a.bin: HTTP 416 range not satisfiable (file size 0)"},
        {900, 1999, "bytes */*", "GET /a.bin: HTTP 416 range not satisfiable (file size -1)"},
        {900, 1999, "bytes */-5", "GET /a.bin: HTTP 416 range not satisfiable (file size -1)"},
        {900, 950, "bytes */1000", "GET /a.bin: HTTP 416 range not satisfiable (file size 1000)"},
    };
    for (auto k : cases) {
        script.seen.clear();
        script.then(416, content_range(k.content_range));
        EXPECT_EQ(range("/a.bin", k.s, k.e), KOLV_ERR_HTTP);
        EXPECT_STREQ(r.err, k.err);
        EXPECT_EQ(script.seen.size(), 1u) << k.err;
    }
}

// A 206 is believed only if its span starts where the window does and fits its own total. For
// 100-150/5000 the span holds 150 - 100 + 1 = 51 bytes, so 51 of the 150 sent are kept. For
// 100-999/1000 the span is cut to the window first, so 100 bytes are due, not 900.
TEST_F(Range, ContentRangeChecks)
{
    scripted();
    // Two endings of the same message; the loop compares err with them to choose how the expected
    // text is built.
    const std::string k_start = "does not start at 100", k_outside = "lies outside the file";
    struct {
        const char *value;  // null: no Content-Range
        size_t body;        // bytes sent, from byte 100 of the file
        int rc;
        size_t kept;
        long long total;
        std::string err;  // after "GET /a.bin: ", when rc is not 0
    } cases[] = {
        {"bytes 100-199/5000", 150, 0, 100, 5000, ""},  // a longer body keeps the window
        {"bytes 100-199/*", 150, 0, 100, -1, ""},
        {"BYTES  100-150/5000", 150, 0, 51, 5000, ""},           // nothing past the span is kept
        {"bytes 100-199/5000 trailing", 150, 0, 100, 5000, ""},  // text after the total
        {nullptr, 150, 0, 100, -1, ""},
        {"bytes 100-149/150", 50, 0, 50, 150, ""},  // the file ends inside the window
        {"bytes 0-99/5000", 150, KOLV_ERR_HTTP, 0, 5000, k_start},
        {"bytes=100-199/5000", 150, KOLV_ERR_HTTP, 0, -1, k_start},
        {"bytes */5000", 150, KOLV_ERR_HTTP, 0, 5000, k_start},
        {"bytes 0-99/5000 0123456789012345678901234567890123456789012345678901234567890123", 150,
         KOLV_ERR_HTTP, 0, 5000, k_start},
        // A span past its own total or running backwards tells nothing.
        {"bytes 100-299999/1000", 150, KOLV_ERR_HTTP, 0, -1, k_outside},
        {"bytes 100-150/150", 150, KOLV_ERR_HTTP, 0, -1, k_outside},
        {"bytes 100-99/5000", 150, KOLV_ERR_HTTP, 0, -1, k_outside},
        // A body shorter than its span inside the window is a failed read.
        {"bytes 100-199/1000", 50, KOLV_ERR_TRANSPORT, 0, 1000,
         "body ended after 50 of the 100 bytes of Content-Range 'bytes 100-199/1000'"},
        {"bytes 100-149/150", 20, KOLV_ERR_TRANSPORT, 0, 150,
         "body ended after 20 of the 50 bytes of Content-Range 'bytes 100-149/150'"},
        {"bytes 100-999/1000", 0, KOLV_ERR_TRANSPORT, 0, 1000,
         "body ended after 0 of the 100 bytes of Content-Range 'bytes 100-999/1000'"},
    };
    for (auto k : cases) {
        // The message quotes at most 60 characters of the header, which the row with the long tail
        // of digits checks.
        std::string shown = k.value ? std::string(k.value).substr(0, 60) : "";
        script.then(206, content_range(k.value), "").generated = 0;
        script.script.back().body = pattern(100, k.body);
        EXPECT_EQ(range("/a.bin", 100, 199), k.rc) << shown;
        if (k.err == k_start || k.err == k_outside)
            EXPECT_EQ(std::string(r.err), "GET /a.bin: Content-Range '" + shown + "' " + k.err);
        else if (k.rc)
            EXPECT_EQ(std::string(r.err), "GET /a.bin: " + k.err);
        // A wrong start still leaves the total readable, so 5000 is kept; a span that contradicts
        // itself makes the total worthless and gives -1.
        EXPECT_EQ(r.range_total, k.total) << shown;
        // A failed read leaves no partial data: 0 even where 50 bytes of the window had arrived.
        EXPECT_EQ(r.chunk_len, k.kept) << shown;
        if (k.rc == 0)
            EXPECT_EQ(data(), pattern(100, k.kept)) << shown;
        EXPECT_EQ(warnings(), k.value ? Warnings{} : Warnings{"206 without Content-Range"});
    }
}

TEST_F(Range, OtherStatuses)
{
    scripted();
    script.then(404, {}, "<html>gone</html>");
    EXPECT_EQ(range("/Music/x.mp3", 0, 9), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(r.err, "GET /Music/x.mp3: HTTP 404");
    script.then(403);
    EXPECT_EQ(range("/x", 0, 9), KOLV_ERR_AUTH);
    // The redirect is reported and its target named in the error, but no second request follows.
    script.then(301, {{"Location", "http://elsewhere/x"}});
    EXPECT_EQ(range("/x", 0, 9), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "GET /x: HTTP 301 (redirect to http://elsewhere/x, not followed)");
    // A 204 is fine for a PUT but not for a read, where only 200 and 206 can carry the window.
    script.then(204);
    EXPECT_EQ(range("/x", 0, 9), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "GET /x: HTTP 204");
    EXPECT_EQ(r.chunk_len, 0u);
}

TEST_F(Range, MissingFileOfTheFakeAndTransportFailure)
{
    EXPECT_EQ(range("/none.bin", 0, 9), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(r.err, "GET /none.bin: HTTP 404");
    // With null as the error text the fake supplies its own wording, which the message repeats
    // after the full URL.
    ASSERT_EQ(tavrik_fake_fail("GET", (U + "/x").c_str(), nullptr), 0);
    EXPECT_EQ(range("/x", 0, 9), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(std::string(r.err), "GET " + U + "/x: transport failure: fake: transport failure");
}

TEST_F(Range, DrippingAnswerThatDrops)
{
    ASSERT_EQ(tavrik_fake_drip((U + "/d.bin").c_str(), 200,
                               (const unsigned char *)pattern(0, 200).data(), 200, 2),
              0);
    // Only 128 of the 200 bytes arrive, and the call still returns 0. There is no Content-Range to
    // promise a span as in a 206, so callers have to look at chunk_len.
    ASSERT_EQ(range("/d.bin", 0, 199), 0);
    EXPECT_EQ(data(), pattern(0, 128));
    // Byte 150 was never reached: all 128 bytes count as skipped and the window stays empty.
    ASSERT_EQ(range("/d.bin", 150, 199), 0);
    EXPECT_EQ(r.chunk_len, 0u);
    EXPECT_EQ(warnings(), Warnings{skipped(128)});
}

TEST_F(Range, ExhaustedMemory)
{
    scripted();
    fail_each_alloc(
        [&] {
            // Frees the chunk of the round before; a reused buffer would need no allocation, and
            // its failure would go untested.
            kolv_result_free(&r);
            script.script.clear();
            // The 416 comes first so that memory also runs out on the retry path, between and
            // during the two requests.
            script.then(416, {{"Content-Range", "bytes */1000"}});
            script.then(206, {{"Content-Range", "bytes 900-999/1000"}}, pattern(900, 100));
            return range("/a.bin", 900, 1999);
        },
        [&](int rc, bool hit) {
            if (rc == 0) {
                EXPECT_EQ(data(), pattern(900, 100));
            } else {
                EXPECT_TRUE(hit);
                // The code and the text must both name memory, whichever of the two requests was
                // under way.
                EXPECT_EQ(rc, KOLV_ERR_OOM) << r.err;
                EXPECT_STREQ(r.err, "out of memory");
            }
        });
}

}  // namespace
