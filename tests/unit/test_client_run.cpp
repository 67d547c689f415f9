// The request runner: the request as the extension sees it, transport
// failures, the status mapping, the sinks and their limits, Content-Range
// values and simple_request's verdicts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fail_alloc.h"
#include "kolv_alloc.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_run.h"
#include "recording_http.h"
#include "temp_dir.h"

using namespace kolv;

namespace {

using Lines = std::vector<std::string>;

// Every request goes to rec, which records what it was sent and answers as the test has set it up.
// h holds the operation's own headers and s a buffering sink of 1 MiB; tests change either one
// before they send.
struct Runner : testing::Test {
    RecordingHttp rec;
    kolv_client c;
    kolv_result r = {};
    hdrs h = {};
    sink s = sink_buffer(1 << 20);

    void SetUp() override
    {
        kolv_client_init(&c);
        c.http = &rec.x;
        c.has_server = 1;
    }
    void TearDown() override
    {
        hdrs_free(&h);
        kolv_buf_free(&s.body);
        kolv_client_free(&c);
        kolv_result_free(&r);
    }
    // Appends to the client's two parallel arrays at the same index, which fixes the order in
    // which the headers are sent. The client owns both copies.
    void add_custom(const char *name, const char *value)
    {
        c.hname[c.nhdr] = kolv_strdup(name);
        c.hval[c.nhdr] = kolv_strdup(value);
        c.nhdr++;
    }
    // run puts the User-Agent and the custom headers into h itself, so a test that sends twice
    // calls hdrs_free(&h) in between. Without that, the second request would start from the list
    // of the first.
    int go(const char *method = "GET", const char *url = "http://h/x")
    {
        return run(&c, &r, method, url, &h, nullptr, 0, &s);
    }
    // The buffer pointer can be null when nothing was kept, which reads as an empty string. The
    // length comes from n, so zero bytes in a body survive.
    std::string body() const { return std::string(s.body.p ? s.body.p : "", s.body.n); }
};

TEST_F(Runner, OperationLinesThenDefaultUserAgent)
{
    ASSERT_EQ(hdr_add(&h, "Depth", "1"), 0);
    ASSERT_EQ(go("PROPFIND", "http://h/dav/"), 0);
    EXPECT_EQ(rec.method, "PROPFIND");
    EXPECT_EQ(rec.url, "http://h/dav/");
    EXPECT_EQ(rec.headers, (Lines{"Depth: 1", "User-Agent: WebDAVClient/1.0.0.0"}));
    EXPECT_EQ(rec.struct_size, sizeof(tavrik_http_request));
    EXPECT_EQ(rec.flags, 1u);
    EXPECT_FALSE(rec.has_user);
    EXPECT_FALSE(rec.has_pass);
    EXPECT_EQ(r.http, 200);
}

TEST_F(Runner, OnlyPropfindCarriesTheFlag)
{
    // The lower-case "propfind" at the end shows that the method is compared exactly: it gets no
    // flag, while "PROPFIND" does.
    for (const char *m : {"GET", "PUT", "MKCOL", "DELETE", "MOVE", "COPY", "propfind"}) {
        hdrs_free(&h);
        ASSERT_EQ(go(m), 0);
        EXPECT_EQ(rec.flags, 0u) << m;
    }
}

// A custom header is dropped with a warning if its name, in whatever case, is already in the
// engine's list. Depth passes because MOVE sets none here, X-Trace may repeat because custom
// headers aren't compared with one another, and "Over" passes because a prefix of "Overwrite" is
// no match.
TEST_F(Runner, CustomHeadersAfterUserAgentAndOverridesWarn)
{
    c.ua = kolv_strdup("Player/2");
    add_custom("X-Trace", "abc");
    add_custom("user-agent", "Evil/1");
    add_custom("overwrite", "T");
    add_custom("Depth", "0");
    add_custom("X-Trace", "again");
    add_custom("Over", "prefix only");
    ASSERT_EQ(hdr_add(&h, "Destination", "http://h/b"), 0);
    ASSERT_EQ(hdr_add(&h, "Overwrite", "F"), 0);
    ASSERT_EQ(go("MOVE"), 0);
    EXPECT_EQ(rec.headers,
              (Lines{"Destination: http://h/b", "Overwrite: F", "User-Agent: Player/2",
                     "X-Trace: abc", "Depth: 0", "X-Trace: again", "Over: prefix only"}));
    ASSERT_EQ(r.diag.total, 2);
    EXPECT_STREQ(r.diag.msg[0], "custom header user-agent overridden by the engine");
    EXPECT_STREQ(r.diag.msg[1], "custom header overwrite overridden by the engine");
}

TEST_F(Runner, OverrideWarningCutsTheName)
{
    // The name has 105 bytes. The warning shows its first 60, which leaves room for the words
    // after it.
    std::string longname = "Range" + std::string(100, 'x');
    ASSERT_EQ(hdr_add(&h, longname.c_str(), "v"), 0);
    add_custom(longname.c_str(), "w");
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(std::string(r.diag.msg[0]),
              "custom header " + longname.substr(0, 60) + " overridden by the engine");
}

TEST_F(Runner, CredentialsAndBody)
{
    c.user = kolv_strdup("alice");
    const char data[] = {'a', '\0', 'b'};
    // The zero byte in the middle shows that the body goes by its length of 3 and not by a
    // terminator.
    ASSERT_EQ(run(&c, &r, "PUT", "http://h/f", &h, data, 3, &s), 0);
    EXPECT_TRUE(rec.has_user);
    EXPECT_EQ(rec.user, "alice");
    EXPECT_TRUE(rec.has_pass);
    // A user without a password is sent with an empty password, not with none at all: has_pass is
    // true although c.pass was not set.
    EXPECT_EQ(rec.pass, "");
    EXPECT_EQ(rec.body, std::string(data, 3));
    c.pass = kolv_strdup("s3cret");
    hdrs_free(&h);
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(rec.pass, "s3cret");
}

TEST_F(Runner, FullHeaderListIsOutOfMemory)
{
    for (int i = 0; i < KOLV_HDRS_MAX; i++)
        ASSERT_EQ(hdr_add(&h, "X-N", "1"), 0);
    // The list holds KOLV_HDRS_MAX headers and refuses the next. run still has to add the
    // User-Agent, so it fails with the out-of-memory code before the transport is called.
    EXPECT_EQ(hdr_add(&h, "X-N", "1"), -1);
    EXPECT_EQ(go(), KOLV_ERR_OOM);
    EXPECT_STREQ(r.err, "out of memory");
    EXPECT_EQ(rec.calls, 0);
}

TEST_F(Runner, ExhaustedMemoryNeverSendsAHalfList)
{
    add_custom("X-A", "1");
    add_custom("X-B", "2");
    // The first lambda is run again for each allocation that is made to fail, so it clears h and
    // the call counter to give each round the same start. The second gets its result and whether a
    // failure was hit. A hit must mean that nothing was sent, not a request with some headers left
    // out.
    fail_each_alloc(
        [&] {
            hdrs_free(&h);
            rec.calls = 0;
            return go();
        },
        [&](int rc, bool hit) {
            if (hit) {
                EXPECT_EQ(rc, KOLV_ERR_OOM);
                EXPECT_EQ(rec.calls, 0);
            } else {
                EXPECT_EQ(rc, 0);
                // The three are the User-Agent, X-A and X-B.
                EXPECT_EQ(rec.headers.size(), 3u);
            }
        });
}

// Without a text from the transport the message says "unknown" and there is nothing to free. With
// a text, the runner copies it into err and hands the buffer back exactly once.
TEST_F(Runner, TransportFailureTexts)
{
    rec.fail = 7;
    EXPECT_EQ(go("GET", "http://h:8080/a%20b"), KOLV_ERR_TRANSPORT);
    EXPECT_STREQ(r.err, "GET http://h:8080/a%20b: transport failure: unknown");
    EXPECT_EQ(rec.freed, 0);

    rec.err_text = "connection refused";
    hdrs_free(&h);
    EXPECT_EQ(go(), KOLV_ERR_TRANSPORT);
    EXPECT_STREQ(r.err, "GET http://h/x: transport failure: connection refused");
    EXPECT_EQ(rec.freed, 1);
    EXPECT_EQ(r.http, 0);
}

TEST_F(Runner, TransportFailureTextCarriesNoSecret)
{
    c.user = kolv_strdup("u");
    c.pass = kolv_strdup("pw");
    rec.fail = 1;
    // The transport's text passes through the same scrubbing as other errors: the password is
    // masked where it stands and the rest is cut from Authorization on. The part the runner wrote
    // in front is kept.
    rec.err_text = "login pw refused; sent Authorization: Basic dTpwdw==";
    EXPECT_EQ(go(), KOLV_ERR_TRANSPORT);
    EXPECT_STREQ(r.err, "GET http://h/x: transport failure: login ** refused; sent ");
}

TEST_F(Runner, ErrorTextWithoutFreeBufIsLeftAlone)
{
    // This transport is built without a function to free its texts. The runner still reads the
    // text for the message but must leave the buffer to its owner.
    RecordingHttp bare(false);
    c.http = &bare.x;
    bare.fail = 1;
    bare.err_text = "down";
    EXPECT_EQ(go(), KOLV_ERR_TRANSPORT);
    EXPECT_STREQ(r.err, "GET http://h/x: transport failure: down");
    EXPECT_EQ(bare.freed, 0);
    free(bare.handed);  // still ours: the library must not have touched it
}

TEST_F(Runner, StatusFromReturnCodeWhenHeaderGaveNone)
{
    // A status header of "0" counts as no status, so the return code 207 is used. The text handed
    // over with this success is freed too, though no error shows it.
    rec.status_text = "0";
    rec.return_code = 207;
    rec.err_text = "note";
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(s.status, 207);
    EXPECT_EQ(r.http, 207);
    EXPECT_EQ(rec.freed, 1);

    // A new sink is used because s already carries status 207 from the first request, which would
    // hide whether the return code was taken.
    sink fresh = sink_buffer(0);
    rec.send_status = false;
    rec.return_code = 404;
    hdrs_free(&h);
    ASSERT_EQ(run(&c, &r, "GET", "http://h/x", &h, nullptr, 0, &fresh), 0);
    EXPECT_EQ(fresh.status, 404);
    kolv_buf_free(&fresh.body);
}

TEST_F(Runner, StatusHeaderWinsOverReturnCode)
{
    rec.status = 206;
    rec.return_code = 200;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(r.http, 206);
}

// The one table of what a status means; the operations' tests check only
// which statuses each accepts and how its error reads.
TEST(MapStatus, Table)
{
    const long ok[3] = {200, 201, 204};
    const struct {
        long st;
        int rc;
    } cases[] = {
        {200, KOLV_OK},           {201, KOLV_OK},           {204, KOLV_OK},
        {202, KOLV_ERR_HTTP},     {206, KOLV_ERR_HTTP},     {207, KOLV_ERR_HTTP},
        {401, KOLV_ERR_AUTH},     {403, KOLV_ERR_AUTH},     {404, KOLV_ERR_NOT_FOUND},
        {410, KOLV_ERR_NOT_FOUND}, {409, KOLV_ERR_CONFLICT}, {412, KOLV_ERR_CONFLICT},
        {423, KOLV_ERR_CONFLICT}, {405, KOLV_ERR_HTTP},     {500, KOLV_ERR_HTTP},
        {301, KOLV_ERR_HTTP},     {302, KOLV_ERR_HTTP},     {0, KOLV_ERR_HTTP},
        {-1, KOLV_ERR_HTTP},
    };
    // The accepted statuses are compared with the caller's list; a status outside it gets its code
    // by meaning. 202 and 206 are successes in HTTP, yet they are errors here because the list
    // lacks them.
    for (const auto &t : cases)
        EXPECT_EQ(map_status(t.st, ok, 3), t.rc) << t.st;
    // 207 stays an error even when the caller lists it, because a multistatus can carry failures
    // in its body. 0 has no such exception and is accepted once listed. A list length of 0 accepts
    // nothing, not even 200.
    const long with207[3] = {200, 207, 0};
    EXPECT_EQ(map_status(207, with207, 3), KOLV_ERR_HTTP);
    EXPECT_EQ(map_status(0, with207, 3), 0);
    EXPECT_EQ(map_status(200, ok, 0), KOLV_ERR_HTTP);
}

TEST_F(Runner, SinkHeaderPicksItsHeaders)
{
    // Both values are longer than their fields in the sink. They are cut to 127 and 255 bytes,
    // which leaves one byte for the terminator. The mixed case of the names below shows that case
    // doesn't matter, and the length is one that doesn't fit 32 bits.
    std::string range = "bytes 0-99/" + std::string(200, '9');
    std::string loc = "http://elsewhere/" + std::string(300, 'l');
    rec.resp_headers = {{"CONTENT-RANGE", range},
                        {"location", loc},
                        {"X-Other", "1"},
                        {"content-length", "9000000000"}};
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(s.content_length, 9000000000LL);
    EXPECT_EQ(std::string(s.content_range), range.substr(0, 127));
    EXPECT_EQ(std::string(s.location), loc.substr(0, 255));
    EXPECT_EQ(s.status, 200);
}

// Repeated lengths are fine while they agree, be it in two headers or in one list such as "10,
// 10". Differing values, signs, an empty value or list element, trailing letters and numbers too
// large for 64 bits fail the request.
TEST_F(Runner, ContentLengthMustBeOneLength)
{
    using H = decltype(rec.resp_headers);
    const struct {
        H headers;
        long long length;  // -2: refused
    } cases[] = {
        {{{"Content-Length", "10"}}, 10},
        {{{"Content-Length", "10"}, {"content-length", "10"}}, 10},
        {{{"Content-Length", "10, 10"}}, 10},
        {{{"Content-Length", "0"}}, 0},
        {{{"Content-Length", "10000"}, {"Content-Length", "5"}}, -2},
        {{{"Content-Length", "5, 10000"}}, -2},
        {{{"Content-Length", "-5"}}, -2},
        {{{"Content-Length", ""}}, -2},
        {{{"Content-Length", "5x"}}, -2},
        {{{"Content-Length", "0x10"}}, -2},
        {{{"Content-Length", "5,"}}, -2},
        {{{"Content-Length", "99999999999999999999"}}, -2},
    };
    for (const auto &k : cases) {
        // A fresh sink for each row keeps the length and status of the previous answer out of this
        // one. The buffer of the old sink was freed at the end of the loop.
        s = sink_buffer(1 << 20);
        hdrs_free(&h);
        rec.resp_headers = k.headers;
        rec.resp_body = "hello";
        std::string shown = k.headers.back().second;
        if (k.length == -2) {
            EXPECT_EQ(go(), KOLV_ERR_TRANSPORT) << shown;
            EXPECT_STREQ(
                r.err, "GET http://h/x: transport failure: conflicting or invalid Content-Length");
            EXPECT_EQ(s.body.n, 0u) << shown;  // nothing of such a body is taken
        } else {
            EXPECT_EQ(go(), 0) << shown;
            // The five bytes of "hello" are accepted with a declared length of 10 or 0: run judges
            // the header's form here and doesn't compare it with the body.
            EXPECT_EQ(s.content_length, k.length) << shown;
            EXPECT_EQ(std::string(s.body.p ? s.body.p : ""), "hello");
        }
        kolv_buf_free(&s.body);
    }
}

TEST(SinkHeader, StatusThatIsNoNumberReadsZero)
{
    for (const char *v : {"", "abc", "20x", "-200", " 200", "99999999999999999999"}) {
        sink s = {};
        // The status starts at 5 so that the expected 0 proves a write. A value that is no plain
        // number must clear an earlier status, not leave it standing.
        s.status = 5;
        EXPECT_EQ(sink_header(&s, ":status", v), 0);
        EXPECT_EQ(s.status, 0) << v;
    }
    // Unlike the ordinary headers, ":status" is matched in its exact case, so ":Status" changes
    // nothing.
    sink s = {};
    sink_header(&s, ":Status", "200");
    EXPECT_EQ(s.status, 0);
    sink_header(&s, ":status", "207");
    EXPECT_EQ(s.status, 207);
}

TEST_F(Runner, BufferLimitOnSuccessBody)
{
    // The first piece of 60 fits. The second would make 120, over the limit of 100, so it is
    // refused as a whole and the transport is told to stop after 120 delivered bytes. run still
    // returns 0: the overflow flag is how the caller learns of the cut.
    s.buffer.limit = 100;
    rec.resp_body = std::string(150, 'a');
    rec.piece = 60;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(s.overflow, 1);
    EXPECT_EQ(body(), std::string(60, 'a'));
    EXPECT_TRUE(rec.stopped);
    EXPECT_EQ(rec.delivered, 120u);
}

TEST_F(Runner, BufferExactlyAtLimitIsKept)
{
    // 60 and 60 make exactly the limit of 120, which is still allowed; a piece is refused when the
    // total would pass the limit.
    s.buffer.limit = 120;
    rec.resp_body = std::string(120, 'a');
    rec.piece = 60;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(s.overflow, 0);
    EXPECT_EQ(s.body.n, 120u);
}

TEST_F(Runner, ErrorPagesAreCappedInEveryMode)
{
    // An error status overrules the sink's mode, even an unknown one like 7, and the buffer limit
    // of 1 MiB. Error pages are capped at 4096 bytes in whole pieces: four of 1000 are kept and
    // the fifth would make 5000. None of it may reach the range window.
    for (int mode : {(int)SINK_BUFFER, (int)SINK_RANGE, (int)SINK_FILE, 7}) {
        unsigned char window[16];
        sink e = sink_range(window, 0, 16);
        e.mode = mode;
        e.buffer.limit = 1 << 20;
        rec.status = 500;
        rec.resp_body = std::string(5000, 'e');
        rec.piece = 1000;
        hdrs_free(&h);
        ASSERT_EQ(run(&c, &r, "GET", "http://h/x", &h, nullptr, 0, &e), 0);
        EXPECT_EQ(e.body.n, 4000u) << mode;
        EXPECT_EQ(e.overflow, 1) << mode;
        EXPECT_EQ(e.range.chunk_len, 0u) << mode;
        kolv_buf_free(&e.body);
    }
}

TEST_F(Runner, BodyWithoutStatusIsAnErrorPage)
{
    // While the body arrives, the status is still 0 because no header gave one. The body is
    // therefore handled as an error page and its first piece is already over the cap. The return
    // code 200 fills in the status after that, too late for the body.
    rec.send_status = false;
    rec.return_code = 200;
    rec.resp_body = std::string(5000, 'e');
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(s.overflow, 1);
    EXPECT_EQ(s.body.n, 0u);
    EXPECT_EQ(s.status, 200);
}

TEST_F(Runner, BufferAppendFailureStopsWithoutOverflow)
{
    // The status comes first, since without it the bytes would be taken for an error page. The
    // failing allocation then stops the transfer with overflow at 0, which lets a caller tell
    // exhausted memory from a reached limit.
    sink_header(&s, ":status", "200");
    FailAlloc fa(0, true);
    int rc = sink_body(&s, "hello", 5);
    EXPECT_TRUE(fa.failed());
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(s.overflow, 0);
}

// Tests for the range sink. The resource repeats the alphabet over 1000 bytes, so a window taken
// from a wrong offset shows up as wrong letters. The tests set start and len after SetUp; len has
// to stay within the 64 bytes of buf.
struct Window : Runner {
    unsigned char buf[64];
    std::string resource;
    void SetUp() override
    {
        Runner::SetUp();
        memset(buf, 0, sizeof buf);
        s = sink_range(buf, 0, 0);
        for (int i = 0; i < 1000; i++)
            resource += char('A' + i % 26);
    }
    std::string kept() const { return std::string((const char *)buf, s.range.chunk_len); }
};

// A 200 answer to a range request carries the resource from its first byte. Of the pieces of 64,
// the first is skipped whole; the second loses 36 more bytes to reach offset 100 and then gives
// the ten wanted. The full window stops the transfer at 128 bytes.
TEST_F(Window, RangeIgnoredSkipsToTheWindow)
{
    s.range.start = 100;
    s.range.len = 10;
    rec.resp_body = resource;
    rec.piece = 64;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(kept(), resource.substr(100, 10));
    EXPECT_EQ(s.range.skipped, 100);
    EXPECT_TRUE(rec.stopped);
    EXPECT_EQ(rec.delivered, 128u);
}

TEST_F(Window, WindowAtTheStartOfA200)
{
    s.range.start = 0;
    s.range.len = 5;
    rec.resp_body = resource;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(kept(), "ABCDE");
}

// With 206 the body already starts at the window, so nothing is skipped although start is 500.
// Pieces of 7 fill the 20 bytes with 7, 7 and 6; the last byte of the third piece is dropped and
// the transfer ends at 21.
TEST_F(Window, PartialAnswerKeepsExactlyTheWindow)
{
    s.range.start = 500;
    s.range.len = 20;
    rec.status = 206;
    rec.resp_body = resource.substr(500, 300);
    rec.piece = 7;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(kept(), resource.substr(500, 20));
    EXPECT_EQ(s.range.skipped, 0);
    EXPECT_TRUE(rec.stopped);
    EXPECT_EQ(rec.delivered, 21u);
}

// An answer shorter than the window is no error for the sink: it keeps the ten bytes, and
// chunk_len tells the caller how many came.
TEST_F(Window, ShortPartialAnswer)
{
    s.range.len = 20;
    rec.status = 206;
    rec.resp_body = "0123456789";
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(kept(), "0123456789");
    EXPECT_FALSE(rec.stopped);
}

TEST(SinkRange, StopsWhenTooFarToSkip)
{
    unsigned char buf[4];
    // The window lies 100 MiB into the resource, beyond what the sink agrees to skip. Pieces of 1
    // MiB are passed over up to the limit of 64, and the 65th crosses it: too_far is set and the
    // transfer stops with nothing kept.
    sink s = sink_range(buf, 100LL * 1024 * 1024, 4);
    s.status = 200;
    std::vector<char> piece(1 << 20, 'z');
    int stop = 0;
    long pieces = 0;
    // The bound of 200 pieces ends the loop even if the sink were never to ask for a stop.
    while (!stop && pieces < 200) {
        stop = sink_body(&s, piece.data(), piece.size());
        pieces++;
    }
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(s.range.too_far, 1);
    EXPECT_EQ(pieces, 65);
    EXPECT_GT(s.range.skipped, (int64_t)KOLV_SKIP_MAX);
    EXPECT_EQ(s.range.chunk_len, 0u);
}

TEST(SinkRange, WindowRightAtTheSkipLimitIsReachable)
{
    unsigned char buf[4];
    // A window that starts exactly at KOLV_SKIP_MAX can still be reached. The 64 pieces use up the
    // whole allowance, then "wxyz" fills the window. The return of 1 means here that the window is
    // full, not that something failed, which is why too_far is checked too.
    sink s = sink_range(buf, KOLV_SKIP_MAX, 4);
    s.status = 200;
    std::vector<char> piece(1 << 20, 'z');
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(sink_body(&s, piece.data(), piece.size()), 0);
    EXPECT_EQ(sink_body(&s, "wxyz!", 5), 1);
    EXPECT_EQ(s.range.too_far, 0);
    EXPECT_EQ(std::string((char *)buf, 4), "wxyz");
}

// Tests for the file sink. dir has to be declared before path, because members are built in order
// of declaration and path is made from dir.
struct FileSink : Runner {
    TempDir dir{"kolv-sink"};
    std::string path = dir.path() + "/sink.bin";
    kolv_out out;
    void SetUp() override
    {
        Runner::SetUp();
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(kolv_out_open(&out, path.c_str(), 4096), 0);
        s = sink_file(&out);
    }
    void TearDown() override
    {
        kolv_out_close(&out);
        Runner::TearDown();
    }
    // Closes the output before reading, so that bytes still buffered are in the file. TearDown
    // then closes out again, so a second close has to be harmless.
    std::string contents()
    {
        EXPECT_EQ(kolv_out_close(&out), 0);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(FileSink, SuccessBodyGoesToTheFile)
{
    rec.resp_body = std::string(200000, 'f');
    rec.piece = 30000;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(s.file.written, 200000);
    EXPECT_EQ(s.file.io_err, 0);
    EXPECT_EQ(s.body.n, 0u);
    EXPECT_EQ(contents(), rec.resp_body);
}

// An error page goes to the body buffer and not to the file, so the caller can still show it. Four
// pieces of 1024 bytes reach the cap of 4096 exactly and are kept; the fifth sets overflow.
TEST_F(FileSink, ErrorPageNeverReachesTheFile)
{
    rec.status = 404;
    rec.resp_body = std::string(5000, 'n');
    rec.piece = 1024;
    ASSERT_EQ(go(), 0);
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(s.file.written, 0);
    EXPECT_EQ(s.body.n, 4096u);
    EXPECT_EQ(s.overflow, 1);
}

TEST(SinkFile, RefusedWriteStops)
{
    // The descriptor is opened for reading, so the write fails. The sink must then stop the
    // transfer, set io_err and count none of the bytes as written.
    kolv_out out = {open("/dev/null", O_RDONLY), nullptr, 0, 0};
    ASSERT_GE(out.fd, 0);
    sink s = sink_file(&out);
    s.status = 200;
    EXPECT_EQ(sink_body(&s, "abc", 3), 1);
    EXPECT_EQ(s.file.io_err, 1);
    EXPECT_EQ(s.file.written, 0);
    close(out.fd);
}

// The unit is matched in any case and may be followed by several spaces, and text after the total
// is ignored. An asterisk stands for an unknown part, which reads as -1. Spaces inside the range
// or before the slash are refused, and so is a missing first or last position.
TEST(ContentRange, Table)
{
    const struct {
        const char *v;
        int rc;
        long long a, b, total;
    } cases[] = {
        {"bytes 0-99/1000", 0, 0, 99, 1000},
        {"bytes */1000", 0, -1, -1, 1000},
        {"bytes 0-99/*", 0, 0, 99, -1},
        {"BYTES   5-9/10", 0, 5, 9, 10},
        {"bytes 0-99/1000 trailing", 0, 0, 99, 1000},
        {"bytes 0-99/", -1, 0, 0, 0},
        {"bytes 0-99/x", -1, 0, 0, 0},
        {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", 0,
         9223372036854775806LL, 9223372036854775806LL, 9223372036854775807LL},
        {"bytes=0-99/1000", -1, -1, -1, -1},
        {"items 0-99/1000", -1, -1, -1, -1},
        {"bytes", -1, -1, -1, -1},
        {"", -1, -1, -1, -1},
        {"bytes 0-99", -1, -1, -1, -1},
        {"bytes 0 -99/1000", -1, -1, -1, -1},
        {"bytes -99/1000", -1, -1, -1, -1},
        {"bytes 0-/1000", -1, -1, -1, -1},
        {"bytes * /1000", -1, -1, -1, -1},
        {"bytes 0-99 /1000", -1, -1, -1, -1},
    };
    for (const auto &t : cases) {
        // The outputs start at 7, a value no row expects, so one left unwritten is noticed. On
        // failure just the total is checked: it must be -1, while a and b are left open.
        long long a = 7, b = 7, total = 7;
        EXPECT_EQ(parse_content_range(t.v, &a, &b, &total), t.rc) << t.v;
        if (t.rc == 0) {
            EXPECT_EQ(a, t.a) << t.v;
            EXPECT_EQ(b, t.b) << t.v;
            EXPECT_EQ(total, t.total) << t.v;
        } else {
            EXPECT_EQ(total, -1) << t.v;
        }
    }
}

// The request goes to the escaped URL, but a bad status is reported under the readable path "/a
// b". Both are passed separately, so that the text isn't derived from the URL.
struct Simple : Runner {
    const long ok[3] = {200, 201, 204};
    int go_simple(const char *method)
    {
        hdrs_free(&h);
        return simple_request(&c, &r, method, "http://h/dav/a%20b/", "/a b", &h, nullptr, 0, ok, 3);
    }
};

// The method matters as well as the status. A 405 for MKCOL means that something already exists at
// the path and becomes a conflict, while the same status for DELETE stays a plain HTTP error. 207
// is a failure for these methods even though it is in the 2xx range.
TEST_F(Simple, Verdicts)
{
    const struct {
        const char *method;
        long st;
        int rc;
        const char *err;
    } cases[] = {
        {"MKCOL", 201, 0, ""},
        {"MKCOL", 405, -6, "MKCOL /a b: HTTP 405"},
        {"DELETE", 405, -2, "DELETE /a b: HTTP 405"},
        {"MKCOL", 409, -6, "MKCOL /a b: HTTP 409"},
        {"COPY", 403, -4, "COPY /a b: HTTP 403"},
        {"DELETE", 404, -5, "DELETE /a b: HTTP 404"},
        {"MKCOL", 207, -2, "MKCOL /a b: HTTP 207 partial failure"},
        {"MOVE", 302, -2, "MOVE /a b: HTTP 302"},
    };
    for (const auto &t : cases) {
        rec.status = t.st;
        // r is shared by all rows, so the text of an earlier error is emptied here. In the row
        // that succeeds, an empty text then shows that nothing was written.
        r.err[0] = '\0';
        EXPECT_EQ(go_simple(t.method), t.rc) << t.method << " " << t.st;
        EXPECT_STREQ(r.err, t.err) << t.method << " " << t.st;
        EXPECT_EQ(r.http, t.st);
        EXPECT_EQ(rec.url, "http://h/dav/a%20b/");
    }
}

TEST_F(Simple, RedirectIsNamedNotFollowed)
{
    rec.status = 301;
    // The location is cut to 120 bytes in the message. The single recorded call further down shows
    // that the redirect was reported and not followed.
    std::string loc = "http://h/dav/a%20b/" + std::string(200, 'q');
    rec.resp_headers = {{"Location", loc}};
    EXPECT_EQ(go_simple("MKCOL"), KOLV_ERR_HTTP);
    EXPECT_EQ(std::string(r.err),
              "MKCOL /a b: HTTP 301 (redirect to " + loc.substr(0, 120) + ", not followed)");
    EXPECT_EQ(rec.calls, 1);
}

// Plain http where the server wants https: what to set instead is named.
TEST_F(Simple, HttpsWantedIsNamed)
{
    ASSERT_EQ(kolv_c_set_server(&c, "http://h/dav/", &r), 0);
    // The same address as the request's, but with https. That change of scheme is what brings the
    // advice into the message; RedirectIsNamedNotFollowed has an http location and gets the short
    // form.
    const std::string moved = "https://h/dav/a%20b/";
    struct {
        long status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body, err;
    } cases[] = {
        {301,
         {{"Location", moved}},
         "",
         "MKCOL /a b: HTTP 301 (redirect to " + moved +
             ", not followed: the server wants https, use an https:// server URL)"},
        {400,
         {},
         "<center>The plain HTTP request was sent to HTTPS port</center>",
         "MKCOL /a b: HTTP 400: the port speaks https, not plain http; use an https:// server "
         "URL"},
        {400,
         {},
         "Reason: You're speaking plain HTTP to an SSL-enabled server port.<br />",
         "MKCOL /a b: HTTP 400: the port speaks https, not plain http; use an https:// server "
         "URL"},
        {400, {}, "<h1>Bad Request</h1>", "MKCOL /a b: HTTP 400"},
    };
    // A 400 alone isn't enough for the advice: the body has to hold one of the phrases with which
    // servers answer plain http on their https port. The last row has an ordinary error page and
    // gets the ordinary text.
    for (const auto &k : cases) {
        rec.status = k.status;
        rec.resp_headers = k.headers;
        rec.resp_body = k.body;
        EXPECT_EQ(go_simple("MKCOL"), KOLV_ERR_HTTP);
        EXPECT_EQ(std::string(r.err), k.err);
    }
    // Over https the plain texts stand.
    ASSERT_EQ(kolv_c_set_server(&c, "https://h/dav/", &r), 0);
    rec.status = 400;
    rec.resp_headers = {};
    EXPECT_EQ(go_simple("MKCOL"), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "MKCOL /a b: HTTP 400");
}

TEST_F(Simple, LongSuccessBodyIsCutButAccepted)
{
    // Four pieces of 1000 bytes fit and the fifth stops the transfer. The verdict comes from the
    // status, so an overlong body that nobody reads doesn't turn a success into an error.
    rec.status = 200;
    rec.resp_body = std::string(5000, 'b');
    rec.piece = 1000;
    EXPECT_EQ(go_simple("DELETE"), 0);
    EXPECT_TRUE(rec.stopped);
    EXPECT_EQ(rec.delivered, 5000u);
}

TEST_F(Simple, TransportFailurePassesThrough)
{
    rec.fail = 1;
    EXPECT_EQ(go_simple("DELETE"), KOLV_ERR_TRANSPORT);
    // The text names the full URL and not "/a b", because run has written it and simple_request
    // passes it on unchanged.
    EXPECT_STREQ(r.err, "DELETE http://h/dav/a%20b/: transport failure: unknown");
}

TEST(HttpError, PlainFormWithoutLocation)
{
    kolv_result r = {};
    sink s = {};
    s.status = 303;
    // The client may be null. A 303 without a location falls back to the plain form, and a
    // location that came with a 500 is left out: it is mentioned for redirects alone.
    http_error(nullptr, &r, KOLV_ERR_HTTP, "GET", "/f", &s);
    EXPECT_STREQ(r.err, "GET /f: HTTP 303");
    EXPECT_EQ(r.code, KOLV_ERR_HTTP);
    snprintf(s.location, sizeof s.location, "/elsewhere");
    s.status = 500;
    http_error(nullptr, &r, KOLV_ERR_HTTP, "GET", "/f", &s);
    EXPECT_STREQ(r.err, "GET /f: HTTP 500");
}

}  // namespace
