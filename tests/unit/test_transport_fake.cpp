// The fake HTTP extension: every route kind, delivery to the callbacks, the
// counters, the recorded request, the route limit, exhausted memory and
// concurrent requests.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fail_alloc.h"
#include "kolv_alloc.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What one request to the fake produced, as its callbacks saw it.
struct Answer {
    int rc = 0;
    // Starts at -1, a value none of the expected answers carries, so a request that leaves the
    // code unwritten fails the comparison instead of passing for a 0.
    long code = -1;
    std::string err;
    bool has_err = false;
    std::string status;            // the ":status" value
    Headers headers;               // everything after ":status"
    std::string body;
    std::vector<size_t> pieces;    // sizes of the on_body calls
    int stop_header_at = -1;       // return 1 from this on_header call (0 is ":status")
    // The default -1 matches no call index, since both callbacks count from 0, so an Answer asks
    // for a stop only when a test sets one of these two fields.
    int stop_body_at = -1;         // return 1 from this on_body call
    int header_calls = 0;

    // Static, so that it fits the extension's plain function pointer; the Answer comes back
    // through the user pointer that send() sets.
    static int on_header(void *u, const char *name, const char *value)
    {
        Answer *a = static_cast<Answer *>(u);
        // Taken before the increment, so the first call has index 0 and header_calls ends up as
        // the number of calls, including one that asks for a stop.
        int i = a->header_calls++;
        // The status must come first. If the first name is anything else, status becomes "missing"
        // and the tests that compare it with "200" or "404" fail.
        if (i == 0)
            a->status = strcmp(name, ":status") == 0 ? value : std::string("missing");
        else
            a->headers.emplace_back(name, value);
        // Recorded first, then compared: a call that returns 1 still leaves its header in the
        // Answer.
        return i == a->stop_header_at;
    }
    static int on_body(void *u, const void *d, size_t n)
    {
        Answer *a = static_cast<Answer *>(u);
        // The length comes from the caller because d is raw data with no terminator; appending by
        // n also keeps NUL bytes.
        a->body.append(static_cast<const char *>(d), n);
        a->pieces.push_back(n);
        // The push above makes size() at least 1, so the first call compares 0 and the second 1;
        // the default -1 is never equal.
        return (int)a->pieces.size() - 1 == a->stop_body_at;
    }
    std::string header(const std::string &name) const
    {
        for (const auto &h : headers)
            if (h.first == name)
                return h.second;
        return "<none>";
    }
};

// The pointers are borrowed: the method, URL and header lines must stay alive until send()
// returns. Tests fill the leading members by position, as in Request{"GET", url}, so the member
// order matters.
struct Request {
    const char *method = "GET";
    const char *url = "http://h/x";
    std::vector<const char *> lines;
    const char *username = nullptr;
    size_t body_len = 0;
};

// Turns a Request into the C struct, runs it through the extension and stores the outcome in *a.
// Counters and lists in *a are added to, not cleared, so a test that looks at them needs a fresh
// Answer.
void send(const Request &q, Answer *a)
{
    // Zeroed first, so any field not assigned below goes in as null or 0.
    tavrik_http_request rq = {};
    rq.struct_size = sizeof rq;
    rq.method = q.method;
    rq.url = q.url;
    // An empty vector may return any pointer from data(), so the no-headers case is passed as an
    // explicit null.
    rq.headers = q.lines.empty() ? nullptr : q.lines.data();
    rq.header_count = q.lines.size();
    // Stands in for any body. It holds 64 bytes, so body_len must not exceed 64; the tests here
    // check only the recorded length, never the content.
    static const char body[64] = {};
    rq.body = q.body_len ? body : nullptr;
    rq.body_len = q.body_len;
    rq.username = q.username;
    // The password goes along with any non-null username, even an empty one, so that the JSON test
    // can search the recorded request for this word.
    rq.password = q.username ? "secret" : nullptr;
    rq.on_header = Answer::on_header;
    rq.on_body = Answer::on_body;
    rq.user = a;
    const tavrik_http *h = tavrik_http_fake();
    char *err = nullptr;
    a->rc = h->request(h->ctx, &rq, &a->code, &err);
    a->has_err = err != nullptr;
    if (err) {
        a->err = err;
        // The error text belongs to the extension, so it is copied into the Answer first and then
        // given back through the extension's own free_buf.
        h->free_buf(h->ctx, err);
    }
}

// Shorthand for a request without body or credentials. It builds a fresh Answer each time, so
// assigning the result to an old one also clears the old headers and pieces.
Answer get(const char *url, std::vector<const char *> lines = {}, const char *method = "GET")
{
    Request q;
    q.method = method;
    q.url = url;
    q.lines = std::move(lines);
    Answer a;
    send(q, &a);
    return a;
}

const unsigned char *bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Routes, counters and the recorded request live in the fake and not in this fixture, so they
// would carry over between tests. The reset on both sides keeps a test from seeing earlier routes
// or leaving its own behind.
struct Fake : testing::Test {
    void SetUp() override { tavrik_fake_reset(); }
    void TearDown() override { tavrik_fake_reset(); }
};

TEST_F(Fake, ExtensionRecordIsAcceptable)
{
    const tavrik_http *h = tavrik_http_fake();
    EXPECT_EQ(h->struct_size, sizeof(tavrik_http));
    EXPECT_EQ(h->abi, 1u);
    // The fake needs no context, which is why later tests may call request and free_buf with a
    // null ctx directly.
    EXPECT_EQ(h->ctx, nullptr);
    EXPECT_NE(h->request, nullptr);
    EXPECT_NE(h->free_buf, nullptr);
}

TEST_F(Fake, WithoutARouteAnswers404AndStillCountsAndRecords)
{
    Answer a = get("http://h/none");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.status, "404");
    EXPECT_TRUE(a.headers.empty());
    EXPECT_TRUE(a.pieces.empty());
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 1u);
    // A null filter gives the overall total, while a method and URL give the count kept by that
    // route. No route exists here, so the same request counts 1 above and 0 here.
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/none"), 0u);
    EXPECT_STREQ(tavrik_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://h/none\",\"headers\":[],\"body_len\":0,"
                 "\"credentials\":false}");
}

TEST_F(Fake, CannedRouteAnswersAndKeepsItsCountWhenReplaced)
{
    ASSERT_EQ(tavrik_fake_set("GET", "http://h/t", 200, nullptr, bytes("hello"), 5), 0);
    Answer a = get("http://h/t");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.status, "200");
    EXPECT_TRUE(a.headers.empty());
    EXPECT_EQ(a.body, "hello");
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/t"), 1u);

    ASSERT_EQ(tavrik_fake_set("GET", "http://h/t", 201, "X-New: 1\n", bytes("again"), 5), 0);
    // Replacing the answer keeps the route's count: still 1 before the next request, then 2 after
    // it.
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/t"), 1u);
    a = get("http://h/t");
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(a.header("X-New"), "1");
    EXPECT_EQ(a.body, "again");
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/t"), 2u);
    // Method and URL are compared exactly.
    EXPECT_EQ(get("http://h/t", {}, "get").code, 404);
    EXPECT_EQ(get("http://h/T").code, 404);
    EXPECT_EQ(get("http://h/t/").code, 404);
}

TEST_F(Fake, HeaderTextIsSplitIntoLines)
{
    // Pairs on either side of the two limits: a name of 127 and a value of 511 characters are
    // kept, while 128 and 512 make the whole line disappear. Nothing is cut to fit.
    std::string name127(127, 'n'), name128(128, 'm'), value511(511, 'v'), value512(512, 'w');
    std::string text = "X-A: 1\r\nno colon here\nX-B:   two\n" + name127 + ": ok\n" + name128 +
                       ": skipped\nX-Long: " + value511 + "\nX-Longer: " + value512 +
                       "\nX-Empty:\n:novalue\nX-C: a:b\nX-Last: end";
    ASSERT_EQ(tavrik_fake_set("GET", "http://h/h", 200, text.c_str(), nullptr, 0), 0);
    Answer a = get("http://h/h");
    // Three lines of the text are absent: the one without a colon, the 128-character name and the
    // 512-character value. The split is at the first colon, so "X-C: a:b" keeps "a:b"; spaces
    // before a value and the CR are removed, and an empty name or value is allowed.
    Headers want = {{"X-A", "1"},       {"X-B", "two"}, {name127, "ok"},  {"X-Long", value511},
                    {"X-Empty", ""},    {"", "novalue"}, {"X-C", "a:b"},  {"X-Last", "end"}};
    EXPECT_EQ(a.status, "200");
    EXPECT_EQ(a.headers, want);
}

TEST_F(Fake, HeadIsAnsweredByTheGetRoute)
{
    const unsigned char data[] = "0123456789";
    ASSERT_EQ(tavrik_fake_file("http://h/f", data, 10, 1), 0);
    Answer a = get("http://h/f", {}, "HEAD");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header("Content-Length"), "10");
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    // A file route answers HEAD with the full Content-Length of 10 but delivers no body.
    EXPECT_TRUE(a.pieces.empty());
    // The HEAD request is counted on the GET route that answered it.
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/f"), 1u);

    ASSERT_EQ(tavrik_fake_set("GET", "http://h/c", 200, nullptr, bytes("body"), 4), 0);
    // A canned route makes no such exception: its body is delivered for HEAD as well.
    EXPECT_EQ(get("http://h/c", {}, "HEAD").body, "body");
    // A HEAD route of its own wins.
    ASSERT_EQ(tavrik_fake_set("HEAD", "http://h/c", 204, nullptr, nullptr, 0), 0);
    EXPECT_EQ(get("http://h/c", {}, "HEAD").code, 204);
}

// The rows fix how a range line is read. The field name may be in any case but must be followed
// directly by the colon, and the unit must be exactly "bytes"; otherwise the whole file comes back
// with 200. A recognised unit with an unusable start, such as "-3", "5-3" or 10 in a file of 10
// bytes, gives 416.
TEST_F(Fake, FileRoutesAnswerRangesAsTheirSupportSays)
{
    const unsigned char data[] = "0123456789";
    struct {
        int support;
        const char *range;  // the whole request line, or null for none
        long code;
        const char *content_range;
        const char *content_length;
        const char *body;
    } cases[] = {
        {1, "Range: bytes=2-99", 206, "bytes 2-9/10", "8", "23456789"},
        {1, "Range: bytes=10-", 416, "bytes */10", "<none>", ""},
        {1, "Range: bytes=3", 206, "bytes 3-9/10", "7", "3456789"},
        {1, "Range: bytes=0-0", 206, "bytes 0-0/10", "1", "0"},
        {1, "range:bytes=4-5", 206, "bytes 4-5/10", "2", "45"},
        {1, "Range : bytes=4-5", 200, "<none>", "10", "0123456789"},
        {1, "Range: items=4-5", 200, "<none>", "10", "0123456789"},
        {1, "Range: Bytes=4-5", 200, "<none>", "10", "0123456789"},
        {1, "Range: bytes=-3", 416, "bytes */10", "<none>", ""},
        {1, "Range: bytes=5-3", 416, "bytes */10", "<none>", ""},
        {1, "Range: bytes=99999999999999999999-", 416, "bytes */10", "<none>", ""},
        {1, "Range: bytes=2-99999999999999999999", 206, "bytes 2-9/10", "8", "23456789"},
        {2, "Range: bytes=2-99", 416, "bytes */10", "<none>", ""},
        {2, "Range: bytes=2-9", 206, "bytes 2-9/10", "8", "23456789"},
        {2, "Range: bytes=2-", 206, "bytes 2-9/10", "8", "23456789"},
        {0, "Range: bytes=2-5", 200, "<none>", "10", "0123456789"},
        {1, nullptr, 200, "<none>", "10", "0123456789"},
    };
    for (const auto &c : cases) {
        // Registering the same URL again replaces the route, so each row runs with its own support
        // value and no old routes pile up.
        ASSERT_EQ(tavrik_fake_file("http://h/f", data, 10, c.support), 0);
        // An unrelated line goes first, so the range is found only if the fake looks beyond the
        // first header.
        std::vector<const char *> lines = {"Accept: */*"};
        if (c.range)
            lines.push_back(c.range);
        Answer a = get("http://h/f", lines);
        std::string what = std::to_string(c.support) + " " + (c.range ? c.range : "-");
        EXPECT_EQ(a.code, c.code) << what;
        EXPECT_EQ(a.header("Content-Range"), c.content_range) << what;
        EXPECT_EQ(a.header("Content-Length"), c.content_length) << what;
        // Accept-Ranges goes with a 200 only, and the row with support 0 shows that it is sent
        // even when ranges are ignored.
        EXPECT_EQ(a.header("Accept-Ranges"), c.code == 200 ? "bytes" : "<none>") << what;
        EXPECT_EQ(a.body, c.body) << what;
    }
}

TEST_F(Fake, EmptyFile)
{
    ASSERT_EQ(tavrik_fake_file("http://h/e", nullptr, 0, 1), 0);
    Answer a = get("http://h/e");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header("Content-Length"), "0");
    EXPECT_TRUE(a.pieces.empty());
    // Byte 0 is already past the end of an empty file, so even "0-" cannot be satisfied and the
    // reported total is 0.
    a = get("http://h/e", {"Range: bytes=0-"});
    EXPECT_EQ(a.code, 416);
    EXPECT_EQ(a.header("Content-Range"), "bytes */0");
}

TEST_F(Fake, LargeBodiesArriveInPiecesOfAtMost64KiB)
{
    std::string big(150000, 'b');
    // A marker inside the second piece, which covers bytes 65536 to 131071; without it, a piece
    // sent from the wrong offset would still look right.
    big[70000] = 'X';
    ASSERT_EQ(tavrik_fake_file("http://h/big", bytes(big.c_str()), big.size(), 0), 0);
    Answer a = get("http://h/big");
    EXPECT_EQ(a.body, big);
    // 150000 bytes are two full pieces of 65536, together 131072, and a rest of 18928.
    EXPECT_EQ(a.pieces, (std::vector<size_t>{65536, 65536, 150000 - 131072}));
}

TEST_F(Fake, ACallbackStopEndsDeliveryButNotTheAnswer)
{
    std::string big(150000, 'b');
    ASSERT_EQ(tavrik_fake_set("GET", "http://h/s", 200, "X-A: 1\nX-B: 2\n", bytes(big.c_str()),
                              big.size()),
              0);
    Answer a;
    // Stopping at ":status" must suppress the remaining headers and the body, while rc and code
    // still report the finished answer.
    a.stop_header_at = 0;
    send(Request{"GET", "http://h/s"}, &a);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header_calls, 1);
    EXPECT_TRUE(a.pieces.empty());

    Answer b;
    b.stop_header_at = 1;
    send(Request{"GET", "http://h/s"}, &b);
    // The two calls are ":status" and X-A; X-B is not delivered after the stop.
    EXPECT_EQ(b.header_calls, 2);
    EXPECT_TRUE(b.pieces.empty());

    Answer c;
    c.stop_body_at = 0;
    send(Request{"GET", "http://h/s"}, &c);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.code, 200);
    // The body would need three pieces, so a single one shows that the stop took effect.
    EXPECT_EQ(c.pieces, std::vector<size_t>{65536});
}

TEST_F(Fake, FailRoutesAreTransportFailures)
{
    ASSERT_EQ(tavrik_fake_fail("GET", "http://h/down", nullptr), 0);
    ASSERT_EQ(tavrik_fake_fail("PUT", "http://h/down", "connection reset"), 0);
    Answer a = get("http://h/down");
    EXPECT_EQ(a.rc, -1);
    // The code is written as 0 on a failure; left alone it would still be the Answer's -1.
    EXPECT_EQ(a.code, 0);
    // A route registered with a null text gets this default; the PUT route below carries its own.
    EXPECT_EQ(a.err, "fake: transport failure");
    EXPECT_EQ(a.header_calls, 0);
    EXPECT_TRUE(a.pieces.empty());
    a = get("http://h/down", {}, "PUT");
    EXPECT_EQ(a.err, "connection reset");
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/down"), 1u);
    // The failed PUT still counts as a write that was sent; the failed GET does not.
    EXPECT_EQ(tavrik_fake_writes_sent(), 1u);
    // The method of a fail route is not checked; such a route is never reached.
    EXPECT_EQ(tavrik_fake_fail("NOT A TOKEN", "http://h/down", nullptr), 0);
}

TEST_F(Fake, DripSendsPacedChunksAndMayDrop)
{
    std::string data(200, 'd');
    // The last argument is the number of chunks after which the connection drops. With 2, only 2 *
    // 64 = 128 of the 200 bytes arrive, yet rc stays 0: the cut shows only in the length.
    ASSERT_EQ(tavrik_fake_drip("http://h/d", 200, bytes(data.c_str()), data.size(), 2), 0);
    Answer a = get("http://h/d");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(a.body.size(), 128u);
    EXPECT_EQ(a.pieces, (std::vector<size_t>{64, 64}));

    // 0 means no drop, so all 200 bytes arrive as 64 + 64 + 64 + 8. The status is the caller's
    // choice, here 206.
    ASSERT_EQ(tavrik_fake_drip("http://h/d", 206, bytes(data.c_str()), data.size(), 0), 0);
    auto t0 = std::chrono::steady_clock::now();
    a = get("http://h/d");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0)
                  .count();
    EXPECT_EQ(a.code, 206);
    EXPECT_EQ(a.body, data);
    EXPECT_EQ(a.pieces, (std::vector<size_t>{64, 64, 64, 8}));
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(ms, 30);  // three pauses between four chunks
    // One request before the route was replaced and one after it; drip routes keep their count
    // too.
    EXPECT_EQ(tavrik_fake_calls("GET", "http://h/d"), 2u);

    Answer stop;
    stop.stop_body_at = 0;
    send(Request{"GET", "http://h/d"}, &stop);
    EXPECT_EQ(stop.pieces, std::vector<size_t>{64});
}

TEST_F(Fake, MalformedRequestsAreRefusedUncounted)
{
    const tavrik_http *h = tavrik_http_fake();
    // Starts at 99, so the 0 expected below proves that the code is written even for a refused
    // request.
    long code = 99;
    char *err = nullptr;
    EXPECT_EQ(h->request(nullptr, nullptr, &code, &err), -1);
    EXPECT_STREQ(err, "fake: bad request");
    EXPECT_EQ(code, 0);
    h->free_buf(nullptr, err);
    // A caller that wants neither code nor text may pass null for both.
    EXPECT_EQ(h->request(nullptr, nullptr, nullptr, nullptr), -1);

    tavrik_http_request rq = {};
    // The full size isolates the other faults: in those rows only the method or the URL can be the
    // reason for the refusal. The first row is one byte below the smallest accepted size.
    const uint32_t full = sizeof rq;
    struct {
        uint32_t size;
        const char *method, *url, *err;
    } cases[] = {
        {TAVRIK_HTTP_REQUEST_SIZE_V1 - 1, "GET", "http://h/x", "fake: bad request"},
        {full, nullptr, "http://h/x", "fake: bad request"},
        {full, "GET", nullptr, "fake: bad request"},
        {full, "G T", "http://h/x", "fake: bad method"},
        {full, "", "http://h/x", "fake: bad method"},
    };
    for (const auto &c : cases) {
        rq.struct_size = c.size;
        rq.method = c.method;
        rq.url = c.url;
        EXPECT_EQ(h->request(nullptr, &rq, &code, &err), -1);
        EXPECT_STREQ(err, c.err);
        h->free_buf(nullptr, err);
        // Cleared so that the freed pointer cannot be compared or freed again in the next round.
        err = nullptr;
    }
    // The refusal comes before counting and recording: after all these calls the total is 0 and
    // there is still no last request.
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(tavrik_fake_last_request(), nullptr);
}

TEST_F(Fake, RecordsTheLastRequestAsExactJson)
{
    Answer a;
    send(Request{"GET", "http://h/x", {"X-Q: a\"b"}}, &a);
    EXPECT_STREQ(tavrik_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://h/x\",\"headers\":[\"X-Q: a\\\"b\"],"
                 "\"body_len\":0,\"credentials\":false}");

    Request q;
    q.method = "PUT";
    q.url = "http://h/caf\xC3\xA9\\";
    q.lines = {"A: \x01\x1f\t\x7f", nullptr, "B: bad\xFF\xC3(\xE2\x82", "C: \xF0\x9F\x98\x80"};
    // An empty name still counts as credentials, because it is not null.
    q.username = "";
    q.body_len = 5;
    send(q, &a);
    EXPECT_STREQ(tavrik_fake_last_request(),
                 "{\"method\":\"PUT\",\"url\":\"http://h/caf\xC3\xA9\\\\\",\"headers\":["
                 "\"A: \\u0001\\u001f\\u0009\x7f\",\"\","
                 "\"B: bad\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\","
                 "\"C: \xF0\x9F\x98\x80\"],\"body_len\":5,\"credentials\":true}");
    // The record says only whether credentials were given; the password itself must not appear in
    // it.
    EXPECT_EQ(std::string(tavrik_fake_last_request()).find("secret"), std::string::npos);

    tavrik_fake_reset();
    EXPECT_EQ(tavrik_fake_last_request(), nullptr);
}

// The text handed out is the caller's: later requests, from this thread or
// from others running at once, neither free nor change it.
TEST_F(Fake, LastRequestOutlivesLaterRequests)
{
    Answer a;
    send(Request{"GET", "http://h/first", {}}, &a);
    const char *first = tavrik_fake_last_request();
    ASSERT_NE(first, nullptr);
    // A copy of its own to compare with, since comparing the pointer's text with itself would
    // prove nothing.
    const std::string want = first;
    std::vector<std::thread> senders;
    // Four threads with 50 requests each replace the last request about 200 times while the main
    // thread keeps reading the first text.
    for (int t = 0; t < 4; t++)
        senders.emplace_back([&, t] {
            std::string url = "http://h/other" + std::to_string(t);
            for (int i = 0; i < 50; i++) {
                Answer b;
                send(Request{"GET", url.c_str(), {}}, &b);
            }
        });
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(std::string(first), want);
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(std::string(first), want);
    // All senders have finished, so the last record is from one of them, whichever came last.
    EXPECT_NE(std::string(tavrik_fake_last_request()).find("/other"), std::string::npos);
}

TEST_F(Fake, CountersSumRoutesAndWrites)
{
    ASSERT_EQ(tavrik_fake_set("PUT", "http://h/a", 201, nullptr, nullptr, 0), 0);
    ASSERT_EQ(tavrik_fake_set("PUT", "http://h/b", 201, nullptr, nullptr, 0), 0);
    ASSERT_EQ(tavrik_fake_set("GET", "http://h/a", 200, nullptr, nullptr, 0), 0);
    get("http://h/a", {}, "PUT");
    get("http://h/b", {}, "PUT");
    get("http://h/b", {}, "PUT");
    get("http://h/a");
    // No route matches these ten, so they add to the total and the write counter but to no route.
    // PROPFIND and OPTIONS are the two that do not count as writes.
    for (const char *m : {"DELETE", "MKCOL", "MOVE", "COPY", "PROPPATCH", "LOCK", "UNLOCK", "POST",
                          "PROPFIND", "OPTIONS"})
        get("http://h/none", {}, m);
    EXPECT_EQ(tavrik_fake_calls_method("PUT"), 3u);
    EXPECT_EQ(tavrik_fake_calls_method("GET"), 1u);
    // The count by method adds up routes, so the DELETE that got a 404 is not in it.
    EXPECT_EQ(tavrik_fake_calls_method("DELETE"), 0u);
    // A null method gives the overall total, unanswered requests included: 4 with a route and 10
    // without.
    EXPECT_EQ(tavrik_fake_calls_method(nullptr), 14u);
    // With a null URL the method is ignored as well: this is 14, not the 3 PUTs.
    EXPECT_EQ(tavrik_fake_calls("PUT", nullptr), 14u);
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 14u);
    EXPECT_EQ(tavrik_fake_writes_sent(), 11u);  // 3 PUTs and the 8 writing methods

    tavrik_fake_reset();
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(tavrik_fake_writes_sent(), 0u);
    EXPECT_EQ(tavrik_fake_calls_method("PUT"), 0u);
    EXPECT_EQ(get("http://h/a").code, 404);
}

TEST_F(Fake, SettersRefuseWhatCannotBeARoute)
{
    EXPECT_EQ(tavrik_fake_set(nullptr, "u", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tavrik_fake_set("GET", nullptr, 200, nullptr, nullptr, 0), -1);
    // A space cannot be part of a method, so this is refused like the null arguments.
    EXPECT_EQ(tavrik_fake_set("GE T", "u", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tavrik_fake_file(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(tavrik_fake_drip(nullptr, 200, nullptr, 0, 0), -1);
    EXPECT_EQ(tavrik_fake_fail(nullptr, "u", nullptr), -1);
    EXPECT_EQ(tavrik_fake_fail("GET", nullptr, nullptr), -1);
}

TEST_F(Fake, HoldsAt256Routes)
{
    for (int i = 0; i < 256; i++) {
        std::string url = "http://h/r" + std::to_string(i);
        ASSERT_EQ(tavrik_fake_set("GET", url.c_str(), 200, nullptr, nullptr, 0), 0) << i;
    }
    // The 257th route is refused, whatever its kind.
    EXPECT_EQ(tavrik_fake_set("GET", "http://h/r256", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tavrik_fake_file("http://h/r256", nullptr, 0, 0), -1);
    // Another method makes another route.
    EXPECT_EQ(tavrik_fake_fail("PUT", "http://h/r0", nullptr), -1);
    // Replacing takes no new slot, so it still works at the limit, and the next line even turns a
    // canned route into a fail route.
    EXPECT_EQ(tavrik_fake_set("GET", "http://h/r0", 204, nullptr, nullptr, 0), 0);
    EXPECT_EQ(tavrik_fake_fail("GET", "http://h/r255", nullptr), 0);
    EXPECT_EQ(get("http://h/r0").code, 204);
    EXPECT_EQ(get("http://h/r255").rc, -1);
    EXPECT_EQ(get("http://h/r256").code, 404);
    tavrik_fake_reset();
    EXPECT_EQ(tavrik_fake_set("GET", "http://h/r256", 200, nullptr, nullptr, 0), 0);
}

// A setter that runs out of memory fails and leaves the route as it was; it
// never stores a route whose body went missing.
TEST_F(Fake, SetterOutOfMemoryLeavesTheOldRoute)
{
    ASSERT_EQ(tavrik_fake_set("GET", "http://h/m", 200, "X-Old: 1\n", bytes("old"), 3), 0);
    fail_each_alloc(
        [] {
            return tavrik_fake_set("GET", "http://h/m", 200, "X-New: 1\n", bytes("new body"), 8);
        },
        [](int rc, bool hit) {
            Answer a = get("http://h/m");
            if (rc == 0) {
                EXPECT_EQ(a.body, "new body");
                EXPECT_EQ(a.header("X-New"), "1");
            } else {
                EXPECT_TRUE(hit);
                EXPECT_EQ(a.body, "old");
                EXPECT_EQ(a.header("X-Old"), "1");
            }
            // Put the old answer back for the next run.
            ASSERT_EQ(tavrik_fake_set("GET", "http://h/m", 200, "X-Old: 1\n", bytes("old"), 3), 0);
        });
    // The URL has no route yet, so this covers a first registration, where the fake's own table
    // must be allocated too.
    long runs = fail_each_alloc(
        [] {
            const unsigned char d[] = "abcdef";
            return tavrik_fake_file("http://h/new", d, 6, 1);
        },
        [](int rc, bool) {
            Answer a = get("http://h/new");
            // A failed registration must leave no route at all; an answer of 200 with an empty
            // body would be the half-stored case.
            EXPECT_EQ(a.code, rc == 0 ? 200 : 404);
            EXPECT_EQ(a.body, rc == 0 ? "abcdef" : "");
            // Drops the route so that the next run registers it from scratch again and goes
            // through the same allocations.
            tavrik_fake_reset();
        });
    EXPECT_GE(runs, 3);  // the table, the key copies, the data
}

// A request that runs out of memory is a transport failure, never an answer
// with a body that went missing.
TEST_F(Fake, RequestOutOfMemoryIsATransportFailure)
{
    std::string data(1000, 'z');
    ASSERT_EQ(tavrik_fake_set("GET", "http://h/z", 200, "X-A: 1\n", bytes(data.c_str()),
                              data.size()),
              0);
    ASSERT_EQ(tavrik_fake_file("http://h/f", bytes(data.c_str()), data.size(), 1), 0);
    // Both kinds get the same range line: the canned route ignores it and sends 1000 bytes with
    // 200, the file route sends 206 with 1000 - 10 = 990.
    for (const char *url : {"http://h/z", "http://h/f"}) {
        long runs = fail_each_alloc([&] { return get(url, {"Range: bytes=10-"}); },
                                    [&](const Answer &a, bool) {
                                        if (a.rc == 0) {
                                            EXPECT_EQ(a.body.size(), a.code == 206 ? 990u : 1000u);
                                        } else {
                                            EXPECT_EQ(a.rc, -1);
                                            // Memory must run out before delivery starts, if at
                                            // all, so a failed request has handed over no part of
                                            // a body.
                                            EXPECT_TRUE(a.pieces.empty());
                                        }
                                    });
        EXPECT_GE(runs, 2) << url;
    }
}

// Requests from several threads at once, callbacks that call back into the
// fake, and a slow drip beside them: the lock is never held across a
// callback or a pause, and every request is counted.
TEST_F(Fake, ConcurrentRequestsAreAllAnsweredAndCounted)
{
    const int threads = 8, per_thread = 200;
    for (int t = 0; t < threads; t++) {
        std::string url = "http://h/t" + std::to_string(t);
        std::string body = "body of " + std::to_string(t);
        ASSERT_EQ(tavrik_fake_set("GET", url.c_str(), 200, "X-T: 1\n", bytes(body.c_str()),
                                  body.size()),
                  0);
    }
    // 1280 bytes make 20 chunks, so the drip has 19 pauses during which the other requests can
    // run.
    std::string slow(64 * 20, 's');
    ASSERT_EQ(tavrik_fake_drip("http://h/slow", 200, bytes(slow.c_str()), slow.size(), 0), 0);

    // The threads only count mismatches here, and the main thread checks the sum once they have
    // been joined.
    std::atomic<int> wrong{0};
    std::thread dripper([&] {
        Answer a = get("http://h/slow");
        if (a.body != slow)
            wrong++;
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            std::string url = "http://h/t" + std::to_string(t);
            std::string want = "body of " + std::to_string(t);
            for (int i = 0; i < per_thread; i++) {
                Answer a = get(url.c_str());
                if (a.code != 200 || a.body != want || a.header("X-T") != "1")
                    wrong++;
                // The result is not needed; the call makes counter reads compete with the requests
                // of the other threads.
                tavrik_fake_calls("GET", url.c_str());
            }
        });
    {
        // A body callback that reads the fake's counters and even registers
        // a route: it would deadlock if the fake held its lock.
        ASSERT_EQ(tavrik_fake_set("GET", "http://h/re", 200, nullptr, bytes("x"), 1), 0);
        tavrik_http_request rq = {};
        rq.struct_size = sizeof rq;
        rq.method = "GET";
        rq.url = "http://h/re";
        // A lambda without captures converts to the C function pointer. It returns the setter's
        // result, so a successful registration gives 0 and delivery goes on. on_header stays null
        // in this request.
        rq.on_body = [](void *, const void *, size_t) {
            tavrik_fake_calls(nullptr, nullptr);
            return tavrik_fake_set("GET", "http://h/added", 204, nullptr, nullptr, 0);
        };
        const tavrik_http *h = tavrik_http_fake();
        long code = 0;
        char *err = nullptr;
        EXPECT_EQ(h->request(h->ctx, &rq, &code, &err), 0);
        EXPECT_EQ(code, 200);
    }
    for (auto &th : pool)
        th.join();
    // The counts below are exact only after the pool and the dripper have been joined.
    dripper.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < threads; t++) {
        std::string url = "http://h/t" + std::to_string(t);
        EXPECT_EQ(tavrik_fake_calls("GET", url.c_str()), (unsigned long)per_thread);
    }
    // 8 * 200 = 1600 requests from the pool, plus the drip and the one with the reentrant
    // callback.
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), (unsigned long)(threads * per_thread + 2));
    // Shows that the route registered inside the callback was stored. It comes after the totals
    // because this request would add one more.
    EXPECT_EQ(get("http://h/added").code, 204);
}

}  // namespace
