// The playback reader through the shared object, as a player uses it on a
// session: whole and random reads checked byte for byte over the fake, the
// argument checks, the change error as the session reports it, and a
// cancel from another thread that ends a read in flight while the reader
// stays usable.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/script_http.h"
#include "../support/stall_http.h"
#include "kolv.h"
#include "kolv_reader.h"

namespace {

const std::string U = "http://dav.local/dav";

// s stays null until session_on runs, and TearDown frees it either way. Readers are closed in the
// test bodies, before the session they were opened on is freed.
struct ReaderAbi : testing::Test {
    kolv_session *s = nullptr;
    void TearDown() override
    {
        kolv_session_free(s);
        kolv_fake_reset();
    }
    // Does not free an earlier session, so a loop that calls it again has to call
    // kolv_session_free(s) first.
    void session_on(const tavrik_http *x)
    {
        s = kolv_session_new(x);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(kolv_session_set_server(s, (U + "/").c_str()), KOLV_OK);
    }
    // Reads everything from the current offset in calls of piece bytes.
    static std::string drain(kolv_reader *r, size_t piece)
    {
        std::string out;
        std::vector<char> b(piece);
        size_t got = 0;
        // KOLV_OK with zero bytes marks the end of the file. An error ends the loop as well, and
        // the caller notices it because the returned text is too short.
        while (kolv_reader_read(r, b.data(), b.size(), &got) == KOLV_OK && got)
            out.append(b.data(), got);
        return out;
    }
};

TEST_F(ReaderAbi, ReadsTheFileWholeAndAtRandom)
{
    const std::string f = pattern(0, 1500000);
    const std::string stat =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/m/a.mp4"
        "</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>1500000"
        "</d:getcontentlength><d:getetag>\"v1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK"
        "</d:status></d:propstat></d:response></d:multistatus>";
    // A fixed seed gives the same offsets on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int support : {0, 1, 2}) {
        // The reset comes first because the PROPFIND answer and the file registered below would be
        // lost if it ran after them.
        kolv_fake_reset();
        ASSERT_EQ(kolv_fake_set("PROPFIND", (U + "/m/a.mp4").c_str(), 207, nullptr, stat.c_str()),
                  KOLV_OK);
        ASSERT_EQ(kolv_fake_file((U + "/m/a.mp4").c_str(), (const unsigned char *)f.data(),
                                 f.size(), support),
                  KOLV_OK);
        kolv_session_free(s);
        session_on(kolv_fake_http());
        // A value that open would not produce by itself, so the check for KOLV_OK proves that rc
        // was written.
        int rc = -99;
        kolv_reader *r = kolv_reader_open(s, "/m/a.mp4", &rc);
        ASSERT_NE(r, nullptr) << kolv_session_error(s);
        EXPECT_EQ(rc, KOLV_OK);
        EXPECT_EQ(kolv_reader_size(r), 1500000);
        // The PROPFIND answer carries an etag and the validator is 1. With only a modification
        // date, as in the replaced-file test below, it is 2.
        EXPECT_EQ(kolv_reader_validator(r), 1);
        // Opening has already sent a PROPFIND, but this counter covers only the requests for file
        // data, so it starts at 0.
        EXPECT_EQ(kolv_reader_requests(r), 0u);
        // EXPECT_TRUE keeps a mismatch from printing two strings of 1.5 million bytes; only the
        // support value is shown. The windows come to 262144 + 1048576 + 189280 = 1500000 bytes.
        EXPECT_TRUE(drain(r, 256 * 1024) == f) << support;
        EXPECT_EQ(kolv_reader_tell(r), 1500000);
        // 256 KiB, 1 MiB, the rest; where Range is ignored the first is
        // asked again without If-Range.
        EXPECT_EQ(kolv_reader_requests(r), support == 0 ? 4u : 3u);
        for (int i = 0; i < 20; i++) {
            // The remainder is always below the file size, so at least one byte is left to read
            // and got must be above zero. It may be less than the 3000 asked for, near the end for
            // instance, which is why only got bytes are compared.
            long long at = (long long)(rng() % f.size());
            ASSERT_EQ(kolv_reader_seek(r, at), KOLV_OK);
            char b[3000];
            size_t got = 0;
            ASSERT_EQ(kolv_reader_read(r, b, sizeof b, &got), KOLV_OK);
            ASSERT_GT(got, 0u);
            ASSERT_EQ(std::string(b, got), f.substr((size_t)at, got)) << at;
        }
        kolv_reader_close(r);
    }
}

TEST_F(ReaderAbi, ArgumentChecks)
{
    session_on(kolv_fake_http());
    int rc = 0;
    // rc is filled in even though there is no session to hold an error. For the null path below,
    // the session also carries the message.
    EXPECT_EQ(kolv_reader_open(nullptr, "/a", &rc), nullptr);
    EXPECT_EQ(rc, KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_reader_open(s, nullptr, &rc), nullptr);
    EXPECT_EQ(rc, KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_session_error(s), "path is NULL");
    // rc is optional; without it the reason is read from the session.
    EXPECT_EQ(kolv_reader_open(s, "/missing", nullptr), nullptr);
    EXPECT_EQ(kolv_session_http_code(s), 404);
    // Preset to a non-zero value to show that a refused read still clears the count.
    size_t got = 5;
    EXPECT_EQ(kolv_reader_read(nullptr, nullptr, 0, &got), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(kolv_reader_seek(nullptr, 0), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_reader_set_buffer(nullptr, 1 << 20), KOLV_ERR_INVALID_ARG);
    // Size and position use -1 for a null reader because 0 is a valid value for both.
    EXPECT_EQ(kolv_reader_size(nullptr), -1);
    EXPECT_EQ(kolv_reader_tell(nullptr), -1);
    EXPECT_EQ(kolv_reader_validator(nullptr), 0);
    EXPECT_EQ(kolv_reader_requests(nullptr), 0u);
    kolv_reader_close(nullptr);
    EXPECT_STREQ(kolv_strerror(KOLV_ERR_CHANGED), "ERR_CHANGED");
}

TEST_F(ReaderAbi, AFileReplacedBetweenTwoWindowsIsTheChangeError)
{
    // The scripted answers are used in the order they are queued, and seen records the requests in
    // the same order: 0 is the PROPFIND from open, 1 the first window, 2 the request with
    // If-Range.
    ScriptHttp script;
    session_on(&script.x);
    script.then(207, {},
                "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                "/dav/a.mp4</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>"
                "600000</d:getcontentlength><d:getlastmodified>Tue, 15 Dec 2026 10:20:30 GMT"
                "</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                "</d:response></d:multistatus>");
    kolv_reader *r = kolv_reader_open(s, "/a.mp4", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kolv_reader_validator(r), 2);
    // The body has 262144 bytes, matching 0-262143. This answer carries no Last-Modified, and the
    // read still succeeds: a missing date is not taken for a change.
    script.then(206, {{"Content-Range", "bytes 0-262143/600000"}}).generated = 262144;
    std::vector<char> b(262144);
    size_t got = 0;
    ASSERT_EQ(kolv_reader_read(r, b.data(), b.size(), &got), KOLV_OK);
    // The server replaced the file and answers the If-Range with all of it,
    // then the window asked again without If-Range with the new date.
    const char *later = "Tue, 15 Dec 2026 10:25:00 GMT";
    script.then(200, {{"Content-Length", "600000"}, {"Last-Modified", later}}).generated = 600000;
    script.then(206, {{"Content-Range", "bytes 262144-599999/600000"}, {"Last-Modified", later}})
        .generated = 600000 - 262144;
    // Both later answers are well formed; only the date gives the change away, 10:25:00 against
    // the 10:20:30 seen at open. No byte of the new file may be handed out, so got must be 0.
    EXPECT_EQ(kolv_reader_read(r, b.data(), b.size(), &got), KOLV_ERR_CHANGED);
    EXPECT_EQ(got, 0u);
    EXPECT_STREQ(kolv_session_error(s), "GET /a.mp4: file changed since it was opened");
    EXPECT_EQ(script.seen[2].header("If-Range"), "Tue, 15 Dec 2026 10:20:30 GMT");
    kolv_reader_close(r);
}

TEST_F(ReaderAbi, ACancelEndsTheReadInFlightAndTheReaderGoesOn)
{
    // One round uses an engine that declares TAVRIK_HTTP_CAP_CANCEL, the other an engine without
    // it and with drip switched on. The caller must see the same outcome from both.
    for (bool asks : {true, false}) {
        StallHttp x(asks ? TAVRIK_HTTP_CAP_CANCEL : 0u);
        x.drip = !asks;
        kolv_session_free(s);
        session_on(&x.x);
        kolv_reader *r = kolv_reader_open(s, "/movie.mkv", nullptr);
        ASSERT_NE(r, nullptr) << kolv_session_error(s);
        ASSERT_EQ(kolv_reader_size(r), (long long)StallHttp::kFileSize);
        ASSERT_EQ(kolv_reader_seek(r, 1000), KOLV_OK);
        std::vector<char> b(64 * 1024);
        size_t got = 7;
        int rc = 0;
        std::thread reading([&] { rc = kolv_reader_read(r, b.data(), b.size(), &got); });
        // Cancelling before the request is inside the engine would not test a read in flight. rc
        // and got belong to the reading thread until join, so they are checked only after it.
        ASSERT_TRUE(x.wait_entered(1));
        kolv_session_cancel(s);
        reading.join();
        EXPECT_EQ(rc, KOLV_ERR_CANCELLED) << asks;
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_CANCELLED);
        // The cancelled read leaves the position where it began, so a host could repeat it from
        // there.
        EXPECT_EQ(kolv_reader_tell(r), 1000);

        // Stalling has to end before the next read or that would hang too. Its success shows that
        // the cancel applied to one operation and does not stick to the session or the reader.
        x.stall = false;
        ASSERT_EQ(kolv_reader_seek(r, 5000), KOLV_OK);
        ASSERT_EQ(kolv_reader_read(r, b.data(), 100, &got), KOLV_OK) << kolv_session_error(s);
        EXPECT_EQ(std::string(b.data(), got), pattern(5000, 100));
        kolv_reader_close(r);
    }
}

}  // namespace
