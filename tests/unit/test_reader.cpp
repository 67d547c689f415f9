// The playback reader over the fake transport's file routes (every Range
// behaviour) and a scripted extension (answers of another version): bytes
// checked against the file, the windows it asks for, the validator it
// sends, and the change error.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "fail_alloc.h"
#include "fake_client_test.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_reader_core.h"
#include "kolv_util_date.h"
#include "script_http.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

// The quotes are part of the tag and are sent and compared with it.
const char *const ETAG = "\"5f3-61a2b\"";
const char *const DATE = "Tue, 15 Dec 2026 10:20:30 GMT";

// A Depth 0 answer for /a.bin with the given properties (empty: absent).
std::string stat_answer(long long length, const std::string &etag, const std::string &date)
{
    // An empty resourcetype marks a plain file; reader_open refuses a collection.
    std::string p = "<d:resourcetype/>";
    // A negative length leaves the property out, which gives the reader a file of unknown size.
    if (length >= 0)
        p += "<d:getcontentlength>" + std::to_string(length) + "</d:getcontentlength>";
    if (!etag.empty())
        p += "<d:getetag>" + etag + "</d:getetag>";
    if (!date.empty())
        p += "<d:getlastmodified>" + date + "</d:getlastmodified>";
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/"
           "a.bin</d:href><d:propstat><d:prop>" +
           p +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
           "</d:multistatus>";
}

struct Reader : FakeClientTest {
    // Zeroed, so that reader_free can run before the first open; several tests call it at the top
    // of their loops.
    reader rd = {};

    void TearDown() override
    {
        // Done here so that a test left early by a failed ASSERT still releases its buffer.
        reader_free(&rd);
        FakeClientTest::TearDown();
    }
    // The fake serves /a.bin with its stat and its GETs.
    void fake_file(const std::string &content, int support, const std::string &etag = ETAG)
    {
        // The announced length comes from the content itself, so the stat and the later GETs
        // describe the same file.
        std::string ms = stat_answer((long long)content.size(), etag, DATE);
        ASSERT_EQ(tavrik_fake_set("PROPFIND", (U + "/a.bin").c_str(), 207, nullptr,
                                  (const unsigned char *)ms.data(), ms.size()),
                  0);
        ASSERT_EQ(tavrik_fake_file((U + "/a.bin").c_str(), (const unsigned char *)content.data(),
                                   content.size(), support),
                  0);
    }
    // The scripted extension answers the stat first; windows follow.
    void scripted(long long length, const std::string &etag, const std::string &date)
    {
        // Replaces the fake transport for this client. Answers are used in the order they were
        // queued, so the stat, which reader_open asks for first, has to be queued before any
        // window.
        c.http = &script.x;
        script.then(207, {}, stat_answer(length, etag, date));
    }
    int open(size_t max_bytes = 0)
    {
        kolv_result_reset(&r, "reader");
        return reader_open(&c, &r, "/a.bin", max_bytes, &rd);
    }
    // Reads len bytes at the current offset, looping over short reads.
    std::string read(size_t len, int *rc_out = nullptr)
    {
        std::string out;
        // At least one byte, so that a read of length 0 still passes a real buffer.
        std::vector<char> b(len ? len : 1);
        int rc = 0;
        // A single reader_read may give less than asked. The loop ends when the length is reached,
        // on an error, or on success with no bytes, which means the end of the file.
        while (out.size() < len) {
            size_t got = 0;
            // Reset on every pass, so afterwards r describes the last call alone.
            kolv_result_reset(&r, "reader");
            rc = reader_read(&c, &r, &rd, b.data(), len - out.size(), &got);
            if (rc || got == 0)
                break;
            // Bytes read before a failure are kept, so a caller that wants to know about the
            // failure has to pass rc_out.
            out.append(b.data(), got);
        }
        if (rc_out)
            *rc_out = rc;
        return out;
    }
    unsigned long gets() const { return tavrik_fake_calls("GET", (U + "/a.bin").c_str()); }
};

TEST_F(Reader, SequentialReadsMatchTheFileWithEveryRangeBehaviour)
{
    // The first two windows cover 1.25 MiB, and the third, allowed 4 MiB, takes the remaining 1.75
    // MiB and 777 bytes. The odd 777 makes the file end inside a window.
    const std::string f = pattern(0, 3 * 1024 * 1024 + 777);
    for (int support : {0, 1, 2}) {
        // The pieces are smaller than the first window, equal to it, and larger than the whole
        // file.
        for (size_t piece : {size_t(1000), size_t(256 * 1024), size_t(5 * 1024 * 1024)}) {
            // Clears routes and call counts, so gets() counts only the GETs of this combination
            // and fake_file must register the file again.
            tavrik_fake_reset();
            reader_free(&rd);
            fake_file(f, support);
            ASSERT_EQ(open(), 0);
            EXPECT_EQ(rd.size, (int64_t)f.size());
            std::string got;
            for (;;) {
                std::string part = read(piece);
                got += part;
                // A piece shorter than asked can only be the last one, since read() loops over
                // short answers.
                if (part.size() < piece)
                    break;
            }
            // Compared as a bool, so a mismatch prints the three figures and not megabytes of
            // content.
            EXPECT_TRUE(got == f) << support << " " << piece << " " << got.size();
            // Windows of 256 KiB, 1 MiB, 4 MiB cover it. Without Range support
            // the first 200 to If-Range is asked again without it.
            if (piece < 256 * 1024)
                EXPECT_EQ(gets(), support == 0 ? 4u : 3u) << support;
            EXPECT_LE(rd.buf_cap, (size_t)KOLV_READER_BUFFER_DEFAULT);
        }
    }
}

TEST_F(Reader, RandomReadsMatchTheFile)
{
    const std::string f = pattern(0, 2 * 1024 * 1024 + 5);
    // The fixed seed gives the same offsets and lengths in every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int support : {0, 1, 2}) {
        tavrik_fake_reset();
        reader_free(&rd);
        fake_file(f, support);
        ASSERT_EQ(open(128 * 1024), 0);
        for (int i = 0; i < 60; i++) {
            // Up to 99 bytes past the end, so seeks beyond the file are covered as well.
            size_t off = rng() % (f.size() + 100);
            // Lengths reach 300000, more than the 128 KiB buffer, so a single read may have to
            // cross several windows.
            size_t len = 1 + rng() % 300000;
            ASSERT_EQ(reader_seek(&c, &r, &rd, (long long)off), 0);
            std::string got = read(len);
            // substr throws for an offset beyond the end, hence the test first; a length that runs
            // past the end is simply cut.
            std::string want = off < f.size() ? f.substr(off, len) : "";
            ASSERT_TRUE(got == want) << support << " at " << off << " len " << len;
            EXPECT_LE(rd.buf_cap, (size_t)128 * 1024);
        }
    }
}

TEST_F(Reader, WindowsGrowWhileSequentialAndStartSmallAfterASeek)
{
    const std::string f = pattern(0, 40 * 1024 * 1024);
    fake_file(f, 1);
    // The 4 MiB limit is where growth stops, which is why the fourth window repeats the size of
    // the third.
    ASSERT_EQ(open(4 * 1024 * 1024), 0);
    std::vector<size_t> windows;
    std::string b(64 * 1024, '\0');
    // 200 reads of 64 KiB cover 12.5 MiB, beyond the 9.25 MiB of the first four windows, so those
    // four are sure to be recorded.
    for (int i = 0; i < 200; i++) {
        size_t got = 0;
        unsigned long sent = rd.requests;
        ASSERT_EQ(reader_read(&c, &r, &rd, &b[0], b.size(), &got), 0);
        // b is compared whole, so a short read fails too. The window sizes are multiples of 64
        // KiB, which lets every read be filled from one window.
        ASSERT_EQ(b, f.substr((size_t)rd.pos - got, got));
        // A changed request count means that this read had to fetch, so its window size is noted;
        // reads served from the buffer leave no entry.
        if (rd.requests != sent)
            windows.push_back(rd.window);
    }
    std::vector<size_t> want = {256 << 10, 1 << 20, 4 << 20, 4 << 20};
    EXPECT_EQ(std::vector<size_t>(windows.begin(), windows.begin() + 4), want);

    // A skip past a few bytes still follows; a jump starts over.
    ASSERT_EQ(reader_seek(&c, &r, &rd, rd.buf_off + (int64_t)rd.buf_len + 1000), 0);
    read(10);
    EXPECT_EQ(rd.window, (size_t)4 << 20);
    ASSERT_EQ(reader_seek(&c, &r, &rd, 1000), 0);
    EXPECT_EQ(read(10), f.substr(1000, 10));
    EXPECT_EQ(rd.window, (size_t)256 << 10);
    // Inside the buffer nothing is sent.
    unsigned long before = gets();
    // The last fetch started at offset 1000 with a 256 KiB window, so 5000 is already in memory.
    ASSERT_EQ(reader_seek(&c, &r, &rd, 5000), 0);
    EXPECT_EQ(read(100), f.substr(5000, 100));
    EXPECT_EQ(gets(), before);
}

TEST_F(Reader, TheEndOfTheFile)
{
    const std::string f = pattern(0, 1000);
    fake_file(f, 2);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(reader_seek(&c, &r, &rd, 990), 0);
    // Asks for 100 bytes ten before the end and gets those ten, without an error.
    EXPECT_EQ(read(100), f.substr(990));
    // Starts at 7 so the test notices if got is left unwritten at the end of the file.
    size_t got = 7;
    char b[8];
    EXPECT_EQ(reader_read(&c, &r, &rd, b, sizeof b, &got), 0);
    EXPECT_EQ(got, 0u);
    // Seeking past the end is allowed; only reading there shows it, as success with zero bytes. A
    // negative offset is refused outright.
    ASSERT_EQ(reader_seek(&c, &r, &rd, 5000), 0);
    EXPECT_EQ(reader_read(&c, &r, &rd, b, sizeof b, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(gets(), 1u);  // the end is known from the pinned size
    EXPECT_EQ(reader_seek(&c, &r, &rd, -1), KOLV_ERR_INVALID_ARG);
}

TEST_F(Reader, TheValidatorItSends)
{
    // A weak tag can't be used in If-Range, so the date takes its place without a warning. A tag
    // that isn't plainly quoted is reported and skipped. In the third row the character references
    // decode to CR and LF, which makes 6 + 2 + 13 = 21 bytes; sent as it stands, that tag would
    // break the header into two lines.
    struct {
        std::string etag, date, if_range, warning;
    } cases[] = {
        {ETAG, DATE, ETAG, ""},
        {"W/\"weak\"", DATE, DATE, ""},
        {"\"evil\"&#13;&#10;X-Injected: 1", DATE, DATE,
         "ETag not usable as a validator (21 bytes, not a plain quoted tag)"},
        {"unquoted", "", "<none>",
         "ETag not usable as a validator (8 bytes, not a plain quoted tag)"},
        {"", "", "<none>", ""},
    };
    for (const auto &k : cases) {
        // The transport is shared by all rows, so its log and queue are emptied; otherwise seen[1]
        // would belong to an earlier row.
        script.seen.clear();
        script.script.clear();
        reader_free(&rd);
        scripted(10, k.etag, k.date);
        ASSERT_EQ(open(), 0) << k.etag;
        EXPECT_EQ(r.diag.kept, k.warning.empty() ? 0u : 1u);
        if (!k.warning.empty())
            EXPECT_EQ(r.diag.msg[0], k.warning);
        script.then(206, {{"Content-Range", "bytes 0-9/10"}}, pattern(0, 10));
        EXPECT_EQ(read(10), pattern(0, 10));
        // The stat and one GET. The read is complete after 10 bytes, so nothing more is asked to
        // find the end.
        ASSERT_EQ(script.seen.size(), 2u);
        EXPECT_EQ(script.seen[1].header("If-Range"), k.if_range) << k.etag;
        // The 256 KiB window is cut to the 10 bytes that the stat announced.
        EXPECT_EQ(script.seen[1].header("Range"), "bytes=0-9");
    }
}

TEST_F(Reader, AnotherVersionBetweenTwoWindowsIsTheChangeError)
{
    using Headers = decltype(ScriptHttp::Answer::headers);
    // 614400 bytes, so the first window is bytes 0 to 262143 and the second, allowed 1 MiB, is cut
    // at the end to the remaining 352256 bytes.
    const size_t n = 600 * 1024;
    const std::string first = "bytes 0-262143/" + std::to_string(n);
    const std::string second = "bytes 262144-614399/" + std::to_string(n);
    // etag and date are what the stat reports; status and headers are the answer to the second
    // window. A date that moved backwards counts as a change just like a later one, and so does a
    // different size with no validator at all.
    struct {
        const char *name, *etag, *date;
        long status;
        Headers headers;
    } cases[] = {
        {"other ETag on 206", ETAG, DATE, 206, {{"Content-Range", second}, {"ETag", "\"new\""}}},
        {"412", ETAG, DATE, 412, {}},
        {"200 to If-Range",
         ETAG,
         DATE,
         200,
         {{"Content-Length", std::to_string(n)}, {"ETag", "\"new\""}}},
        {"200 of another size", "", "", 200, {{"Content-Length", "5"}}},
        {"206 of another size", ETAG, DATE, 206, {{"Content-Range", "bytes 262144-262243/700000"}}},
        {"other date on 206",
         "",
         DATE,
         206,
         {{"Content-Range", second}, {"Last-Modified", "Tue, 15 Dec 2026 10:20:31 GMT"}}},
        {"416 inside the file", ETAG, DATE, 416, {{"Content-Range", "bytes */1000"}}},
        {"older date on 206",
         "",
         DATE,
         206,
         {{"Content-Range", second}, {"Last-Modified", "Tue, 15 Dec 2026 09:00:00 GMT"}}},
        {"ETag other than the first answer's",
         "",
         "",
         206,
         {{"Content-Range", second}, {"ETag", "W/\"new\""}}},
    };
    for (const auto &k : cases) {
        script.script.clear();
        script.seen.clear();
        reader_free(&rd);
        scripted((long long)n, k.etag, k.date);
        ASSERT_EQ(open(), 0);
        // This answer always carries ETAG. In the last row, where the stat gave no validator, it
        // is the only thing the second answer's tag can be compared with.
        script.then(206, {{"Content-Range", first}, {"ETag", ETAG}}, pattern(0, 262144));
        // Reads exactly the first window, so the next read has to send a request.
        EXPECT_EQ(read(262144), pattern(0, 262144)) << k.name;
        ScriptHttp::Answer &a = script.then(k.status, k.headers);
        // Body lengths that fit the status: the whole file for 200, the rest after the first
        // window for 206, nothing for the others.
        a.generated = k.status == 200 ? n : k.status == 206 ? n - 262144 : 0;
        // A 200 to If-Range is stopped at its status and asked again without it.
        bool retried = k.status == 200 && *k.etag;
        if (retried)
            script.then(206, {{"Content-Range", second}, {"ETag", "\"new\""}}).generated =
                n - 262144;
        char b[16];
        size_t got = 9;
        EXPECT_EQ(reader_read(&c, &r, &rd, b, sizeof b, &got), KOLV_ERR_CHANGED) << k.name;
        EXPECT_EQ(got, 0u);
        EXPECT_STREQ(r.err, "GET /a.bin: file changed since it was opened") << k.name;
        // The position stays at the end of the first window, so the failed read hasn't skipped
        // anything.
        EXPECT_EQ(rd.pos, 262144);
        size_t sent = script.seen.size();
        // The change is remembered by the reader: the second try gives the same error, and got and
        // the request log must not move.
        EXPECT_EQ(reader_read(&c, &r, &rd, b, sizeof b, &got), KOLV_ERR_CHANGED);
        EXPECT_EQ(script.seen.size(), sent);  // known: nothing asked again
        // Another ETag stops the answer at its headers: none of its body is taken.
        bool etag = false;
        for (const auto &h : k.headers)
            etag = etag || h.first == "ETag";
        if (etag)
            EXPECT_EQ(script.delivered, 0u) << k.name;
        // Request 0 is the stat, 1 the first window, 2 the one answered with 200, and 3 the repeat
        // without the validator.
        if (retried)
            EXPECT_EQ(script.seen[3].header("If-Range"), "<none>");
    }
}

TEST_F(Reader, AnswersOfTheSameVersionPass)
{
    using Headers = decltype(ScriptHttp::Answer::headers);
    // The tags of the first row differ only in W/ and count as equal. In the second, the answer's
    // date is earlier than the stat's but equals the server's own Date, so it is taken as a
    // clamped clock; the same step back without a Date header is a change in the test above.
    struct {
        const char *name, *etag, *date;
        Headers answer;
    } cases[] = {
        {"weak and strong tag of one version",
         "W/\"5f3\"",
         DATE,
         {{"ETag", "\"5f3\""}, {"Last-Modified", DATE}}},
        // A modification time past the server's clock, which it clamps to its clock.
        {"clamped future date",
         "",
         "Tue, 15 Dec 2026 10:30:00 GMT",
         {{"Date", DATE}, {"Last-Modified", DATE}}},
        {"no validator in the answer", ETAG, DATE, {}},
    };
    for (const auto &k : cases) {
        script.script.clear();
        reader_free(&rd);
        scripted(20, k.etag, k.date);
        ASSERT_EQ(open(), 0);
        Headers h = k.answer;
        // Added to every row, so the table lists only the validators that differ.
        h.push_back({"Content-Range", "bytes 0-19/20"});
        script.then(206, h, pattern(0, 20));
        int rc = 0;
        EXPECT_EQ(read(20, &rc), pattern(0, 20)) << k.name;
        EXPECT_EQ(rc, 0) << k.name << ": " << r.err;
    }
}

// Apache answers an If-Range date it calls weak (a file changed in the
// last second, or dated in the future) with the whole file every time.
TEST_F(Reader, AServerThatWillNotMatchTheValidatorIsAskedWithoutIt)
{
    // The stat gives a date and no tag, so the date is what the first GET sends.
    scripted(1000, "", DATE);
    ASSERT_EQ(open(), 0);
    script.then(200, {{"Content-Length", "1000"}, {"Last-Modified", DATE}}, pattern(0, 1000));
    script.then(206, {{"Content-Range", "bytes 0-999/1000"}, {"Last-Modified", DATE}},
                pattern(0, 1000));
    // The content is taken from the 206. The 200 carries the same date and size, so it is no sign
    // of a change, only a reason to ask again.
    EXPECT_EQ(read(1000), pattern(0, 1000));
    ASSERT_EQ(script.seen.size(), 3u);
    EXPECT_EQ(script.seen[1].header("If-Range"), DATE);
    EXPECT_EQ(script.delivered, 1000u);
    EXPECT_EQ(script.seen[2].header("If-Range"), "<none>");
    // Counts the GETs alone, while the transport's log of 3 includes the stat.
    EXPECT_EQ(rd.requests, 2u);
}

TEST_F(Reader, AServerWithoutValidatorOrSizeStillWorks)
{
    // With neither a length nor a validator, opening still succeeds, and the size stays at -1
    // until an answer names it.
    scripted(-1, "", "");
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(rd.size, -1);
    EXPECT_EQ(rd.pin.kind, PIN_NONE);
    script.then(206, {{"Content-Range", "bytes 0-99/100"}}, pattern(0, 100));
    // Asks for far more than there is. The first answer gives a total of 100, so the loop's second
    // call knows it is at the end and sends nothing, which is why the log stops at two requests.
    EXPECT_EQ(read(1000), pattern(0, 100));
    EXPECT_EQ(rd.size, 100);  // learnt from the first answer
    EXPECT_EQ(script.seen[1].header("If-Range"), "<none>");
    EXPECT_EQ(script.seen.size(), 2u);
}

TEST_F(Reader, FaultyAnswersFailWithoutBytes)
{
    // Each row is a damaged or refused first window. body is how many bytes the answer delivers,
    // which for the first row is 500 of the 1000 announced.
    struct {
        const char *name;
        long status;
        decltype(ScriptHttp::Answer::headers) headers;
        size_t body;
        int code;
        const char *err;
    } cases[] = {
        {"cut short",
         206,
         {{"Content-Range", "bytes 0-999/1000"}},
         500,
         KOLV_ERR_TRANSPORT,
         "GET /a.bin: body ended after 500 of 1000 bytes"},
        {"wrong start",
         206,
         {{"Content-Range", "bytes 10-999/1000"}},
         990,
         KOLV_ERR_HTTP,
         "GET /a.bin: Content-Range 'bytes 10-999/1000' does not start at 0"},
        {"no Content-Range", 206, {}, 1000, KOLV_ERR_HTTP, "GET /a.bin: 206 with Content-Range ''"},
        {"404", 404, {}, 0, KOLV_ERR_NOT_FOUND, "GET /a.bin: HTTP 404"},
    };
    for (const auto &k : cases) {
        script.script.clear();
        reader_free(&rd);
        scripted(1000, ETAG, "");
        ASSERT_EQ(open(), 0);
        script.then(k.status, k.headers).generated = k.body;
        char b[64];
        size_t got = 1;
        EXPECT_EQ(reader_read(&c, &r, &rd, b, sizeof b, &got), k.code) << k.name;
        EXPECT_STREQ(r.err, k.err);
        // None of the 500 bytes that did arrive in the first row are handed out: a window counts
        // whole or not at all.
        EXPECT_EQ(got, 0u);
        // The position is unchanged, so a caller can try the same read again.
        EXPECT_EQ(rd.pos, 0);
    }
}

TEST_F(Reader, OpenRefusals)
{
    // Below the lower limit of 64 KiB. The refusal comes before any traffic, as the call count of
    // 0 shows.
    EXPECT_EQ(open(1000), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "buffer must be 65536 to 67108864 bytes");
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(open(), KOLV_ERR_NOT_FOUND);  // no route: the fake answers 404
    // The same address, now answered as a collection. The request itself succeeds, so the refusal
    // must come from the resource type.
    std::string folder = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                         "<d:href>/dav/a.bin/</d:href><d:propstat><d:prop><d:resourcetype>"
                         "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK"
                         "</d:status></d:propstat></d:response></d:multistatus>";
    ASSERT_EQ(tavrik_fake_set("PROPFIND", (U + "/a.bin").c_str(), 207, nullptr,
                              (const unsigned char *)folder.data(), folder.size()),
              0);
    EXPECT_EQ(open(), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "/a.bin is a collection");
}

TEST_F(Reader, ASmallerBufferGivesItsMemoryBack)
{
    const std::string f = pattern(0, 4 * 1024 * 1024);
    fake_file(f, 1);
    ASSERT_EQ(open(), 0);
    // The windows of 256 KiB and 1 MiB are followed by a larger one, so the buffer has grown past
    // 1 MiB before it is cut down.
    read(3 * 1024 * 1024);
    EXPECT_GT(rd.buf_cap, (size_t)1024 * 1024);
    // A buffer above the new limit is released at once, along with the bytes it held. The next
    // read fetches them again from the current position, so nothing is lost or repeated.
    ASSERT_EQ(reader_set_buffer(&c, &r, &rd, 64 * 1024), 0);
    EXPECT_EQ(rd.buf_cap, 0u);
    EXPECT_EQ(read(1024 * 1024), f.substr(3 * 1024 * 1024, 1024 * 1024));
    EXPECT_LE(rd.buf_cap, (size_t)64 * 1024);
    // One byte above the upper limit of 64 MiB.
    EXPECT_EQ(reader_set_buffer(&c, &r, &rd, 64 * 1024 * 1024 + 1), KOLV_ERR_INVALID_ARG);
}

TEST_F(Reader, ExhaustedMemoryIsReportedAndLosesNothing)
{
    const std::string f = pattern(0, 300000);
    fake_file(f, 1);
    fail_each_alloc(
        [&] {
            // A round may end with the reader open, so each one starts by freeing it.
            reader_free(&rd);
            int rc = open();
            if (rc)
                return rc;
            // 300000 bytes take two windows, 262144 and 37856, so a failure can strike with part
            // of the file already read.
            std::string got = read(f.size(), &rc);
            EXPECT_TRUE(rc != 0 || got == f);
            // Even when the read fails, the bytes handed out so far must be the true beginning of
            // the file.
            EXPECT_TRUE(got == f.substr(0, got.size()));
            return rc;
        },
        [&](int rc, bool hit) {
            // The fake's own allocations fail as a transport failure.
            bool fake = rc == KOLV_ERR_TRANSPORT && strstr(r.err, "fake: out of memory");
            // An error is accepted only in a round where an allocation failed; any other refusal
            // would be a real fault in the reader.
            EXPECT_TRUE(rc == 0 || (hit && (rc == KOLV_ERR_OOM || fake))) << rc << " " << r.err;
        });
}

TEST(HttpDate, FormatsWhatTheParserReads)
{
    // A date in this format has 29 characters; the last byte is for the terminator.
    char b[30];
    // The epoch, a leap day in 2000 and the last second of the year 9999 are among the values. The
    // one ending in 999 shows that milliseconds are dropped, not rounded: 1797416430999 comes back
    // as 1797416430000.
    for (int64_t ms : {INT64_C(0), INT64_C(784111777000), INT64_C(1797416430999),
                       INT64_C(951782400000), INT64_C(253402300799000)}) {
        ASSERT_EQ(kolv_format_http_date(ms, b, sizeof b), 0);
        EXPECT_EQ(kolv_parse_http_date(b), ms / 1000 * 1000) << b;
    }
    ASSERT_EQ(kolv_format_http_date(784111777000, b, sizeof b), 0);
    EXPECT_STREQ(b, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Times before the epoch are refused, and the buffer is emptied so that the earlier date can't
    // be mistaken for the result.
    EXPECT_EQ(kolv_format_http_date(-1, b, sizeof b), -1);
    EXPECT_STREQ(b, "");
    // The first millisecond of the year 10000, which no longer fits a four-digit year.
    EXPECT_EQ(kolv_format_http_date(253402300800000, b, sizeof b), -1);
}

}  // namespace
