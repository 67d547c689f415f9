// The playback reader over an engine that streams: windows read from the
// stream into the caller's buffer, byte for byte as the file, the window
// after the first running to the end of the file; the answers checked as
// for buffered windows (a changed file, a body cut short); a cancel that
// ends a stream_read in flight while the reader stays usable.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/script_http.h"
#include "../support/stream_over.h"
#include "kolv.h"
#include "kolv_reader.h"

namespace {

const std::string U = "http://dav.local/dav";

// Builds the PROPFIND answer for one file. href is the server's own path, including /dav, and prop
// is raw XML pasted among the properties, so the caller decides whether the reader gets an etag or
// a modification date to validate with.
std::string stat_of(const std::string &href, long long size, const std::string &prop)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href +
           "</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>" +
           std::to_string(size) + "</d:getcontentlength>" + prop +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
           "</d:multistatus>";
}

struct ReaderStream : testing::Test {
    kolv_session *s = nullptr;
    void TearDown() override
    {
        kolv_session_free(s);
        kolv_fake_reset();
    }
    // Frees the previous session itself, so the loops below can call it again for each round; the
    // first call frees a null pointer.
    void session_on(const tavrik_http *x)
    {
        kolv_session_free(s);
        s = kolv_session_new(x);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(kolv_session_set_server(s, (U + "/").c_str()), KOLV_OK);
    }
};

TEST_F(ReaderStream, ReadsTheFileWholeAndAtRandom)
{
    const size_t size = 1500000;
    const std::string f = pattern(0, size);
    std::mt19937 rng(7);
    // Ranges honoured, then ignored (the buffered windows take over).
    for (int support : {1, 0}) {
        kolv_fake_reset();
        ASSERT_EQ(
            kolv_fake_set("PROPFIND", (U + "/a.mp4").c_str(), 207, nullptr,
                          stat_of("/dav/a.mp4", size, "<d:getetag>\"v1\"</d:getetag>").c_str()),
            KOLV_OK);
        ASSERT_EQ(
            kolv_fake_file((U + "/a.mp4").c_str(), (const unsigned char *)f.data(), size, support),
            KOLV_OK);
        // Wraps the fake so that the same answers arrive as a stream, and counts the streams
        // opened. The session is given the wrapper's engine, not the fake's.
        StreamOver x(kolv_fake_http());
        session_on(&x.x);
        kolv_reader *r = kolv_reader_open(s, "/a.mp4", nullptr);
        ASSERT_NE(r, nullptr) << kolv_session_error(s);
        std::string got;
        // The buffer is smaller than the first window of 262144 bytes and no divisor of it, so
        // reads do not line up with the window's end.
        std::vector<char> b(100000);
        size_t n = 0;
        int rc;
        while ((rc = kolv_reader_read(r, b.data(), b.size(), &n)) == KOLV_OK && n)
            got.append(b.data(), n);
        // The loop also stops on an error, so rc is checked apart from the data to tell the end of
        // the file from a failure.
        EXPECT_EQ(rc, KOLV_OK) << kolv_session_error(s);
        EXPECT_TRUE(got == f) << support << " " << got.size();
        if (support) {
            // 256 KiB, then the rest of the file in one window.
            EXPECT_EQ(kolv_reader_requests(r), 2u);
            // Each window is one stream: 262144 bytes, then the remaining 1237856. Buffered
            // windows need three requests for the same file, as test_reader.cpp counts them.
            EXPECT_EQ(x.opened, 2);
        }
        for (int i = 0; i < 20; i++) {
            long long at = (long long)(rng() % size);
            ASSERT_EQ(kolv_reader_seek(r, at), KOLV_OK);
            // Small reads, a short skip forward, and a read across the
            // first window's end.
            for (size_t len : {1000u, 300000u}) {
                // The length is capped at the 100000 bytes of the buffer, so the two passes ask
                // for 1000 and 100000 bytes, and 300000 is never asked for in one call.
                ASSERT_EQ(kolv_reader_read(r, b.data(), len < b.size() ? len : b.size(), &n),
                          KOLV_OK)
                    << kolv_session_error(s);
                ASSERT_TRUE(std::string(b.data(), n) == f.substr((size_t)at, n)) << at;
                // Moves 5000 bytes past the end of what was just read. Starting at 1499000, a full
                // read of 1000 leads to 1505000, beyond the file, so the break skips the seek and
                // the outer loop draws a new offset.
                at += (long long)n + 5000;
                if (at >= (long long)size)
                    break;
                ASSERT_EQ(kolv_reader_seek(r, at), KOLV_OK);
            }
        }
        kolv_reader_close(r);
    }
}

TEST_F(ReaderStream, AnswersAreCheckedAsForBufferedWindows)
{
    const char *date = "Tue, 15 Dec 2026 10:20:30 GMT";
    const char *later = "Tue, 15 Dec 2026 10:25:00 GMT";
    // One row per way the second window can go wrong: the scripted answer, the code the read must
    // end with, and the error text, or null where only the code is checked. A total of 700000
    // instead of 600000 counts as a change even without a date. A body that stops at 1000 bytes is
    // a transport failure, because the range promised 599999 - 262144 + 1 = 337856.
    struct Case {
        const char *name;
        ScriptHttp::Answer second;
        int rc;
        const char *error;
    } cases[] = {
        {"another version",
         {206,
          {{"Content-Range", "bytes 262144-599999/600000"}, {"Last-Modified", later}},
          "",
          337856},
         KOLV_ERR_CHANGED,
         "GET /a.mp4: file changed since it was opened"},
        {"another size",
         {206, {{"Content-Range", "bytes 262144-599999/700000"}}, "", 337856},
         KOLV_ERR_CHANGED,
         "GET /a.mp4: file changed since it was opened"},
        {"cut short",
         {206, {{"Content-Range", "bytes 262144-599999/600000"}}, "", 1000},
         KOLV_ERR_TRANSPORT,
         "GET /a.mp4: body ended after 1000 of 337856 bytes"},
        {"encoded",
         {206,
          {{"Content-Range", "bytes 262144-599999/600000"}, {"Content-Encoding", "gzip"}},
          "",
          10},
         KOLV_ERR_HTTP,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new script for each case restarts seen at 0, so index 2 below is always the request
        // for the second window.
        ScriptHttp script;
        StreamOver x(&script.x);
        session_on(&x.x);
        script.then(207, {},
                    stat_of("/dav/a.mp4", 600000,
                            std::string("<d:getlastmodified>") + date + "</d:getlastmodified>"));
        kolv_reader *r = kolv_reader_open(s, "/a.mp4", nullptr);
        ASSERT_NE(r, nullptr);
        // This window is good, so the reader has accepted the file and stands at 262144 when the
        // faulty answer arrives.
        script.then(206, {{"Content-Range", "bytes 0-262143/600000"}, {"Last-Modified", date}})
            .generated = 262144;
        std::vector<char> b(262144);
        size_t got = 0;
        ASSERT_EQ(kolv_reader_read(r, b.data(), b.size(), &got), KOLV_OK) << kolv_session_error(s);
        ASSERT_EQ(got, b.size());
        // Queued third, after the PROPFIND and the first window, so it answers the request for the
        // rest of the file.
        script.script.push_back(c.second);
        std::string rest;
        int rc;
        while ((rc = kolv_reader_read(r, b.data(), b.size(), &got)) == KOLV_OK && got)
            rest.append(b.data(), got);
        EXPECT_EQ(rc, c.rc) << kolv_session_error(s);
        if (c.error)
            EXPECT_STREQ(kolv_session_error(s), c.error);
        // A stream may hand out bytes before its fault shows, and those must still be right. The
        // comparison starts at pattern offset 0, not 262144, so the generated body is expected to
        // count from its own start. An empty rest passes too.
        EXPECT_TRUE(rest == pattern(0, rest.size()));
        // The date learned at open is sent as the condition, and the range covers the entire rest
        // of the file in one window.
        EXPECT_EQ(script.seen[2].header("If-Range"), date);
        EXPECT_EQ(script.seen[2].header("Range"), "bytes=262144-599999");
        kolv_reader_close(r);
    }
}

TEST_F(ReaderStream, ACancelEndsTheReadInFlightAndTheReaderGoesOn)
{
    // One MiB is larger than the first window, so the file does not end with it.
    const size_t size = 1 << 20;
    const std::string f = pattern(0, size);
    ASSERT_EQ(kolv_fake_set("PROPFIND", (U + "/m.mkv").c_str(), 207, nullptr,
                            stat_of("/dav/m.mkv", size, "<d:getetag>\"v1\"</d:getetag>").c_str()),
              KOLV_OK);
    ASSERT_EQ(kolv_fake_file((U + "/m.mkv").c_str(), (const unsigned char *)f.data(), size, 1),
              KOLV_OK);
    StreamOver x(kolv_fake_http());
    session_on(&x.x);
    kolv_reader *r = kolv_reader_open(s, "/m.mkv", nullptr);
    ASSERT_NE(r, nullptr) << kolv_session_error(s);
    std::vector<char> b(300000);
    size_t got = 0;
    // Must finish before hold is set. It moves the position to 1000, which the cancelled read has
    // to leave alone.
    ASSERT_EQ(kolv_reader_read(r, b.data(), 1000, &got), KOLV_OK);
    x.hold = true;
    int rc = 0;
    got = 7;
    std::thread reading([&] { rc = kolv_reader_read(r, b.data(), b.size(), &got); });
    // Spins until the other thread is waiting inside the stream. Cancelling sooner could reach the
    // reader before its read had begun, and the test would prove nothing about a read in flight.
    while (x.waiting == 0)
        std::this_thread::yield();
    kolv_session_cancel(s);
    reading.join();
    EXPECT_EQ(rc, KOLV_ERR_CANCELLED);
    // got was preset to 7, so the 0 was written by the cancelled read.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_CANCELLED);
    EXPECT_EQ(kolv_reader_tell(r), 1000);

    // Released before the next read, which would otherwise block with nobody left to cancel it.
    // The reader has to recover by itself, since it is neither closed nor opened again.
    x.hold = false;
    ASSERT_EQ(kolv_reader_seek(r, 5000), KOLV_OK);
    ASSERT_EQ(kolv_reader_read(r, b.data(), 100, &got), KOLV_OK) << kolv_session_error(s);
    EXPECT_EQ(std::string(b.data(), got), f.substr(5000, 100));
    kolv_reader_close(r);
}

}  // namespace
