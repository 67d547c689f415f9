// Downloads ask for the file's own bytes and refuse an encoded body: a
// server (or a proxy) that gzips a whole-file GET anyway must not leave the
// compressed bytes on disk as if they were the file, nor hand them out as
// a ranged read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../support/script_http.h"
#include "kolv.h"

namespace fs = std::filesystem;

namespace {

// "hello\n" as gzip writes it.
const std::string kGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7\x02"
                        "\x00\x20\x30\x3a\x36\x06\x00\x00\x00",
                        26);

struct Encoding : testing::Test {
    ScriptHttp x;
    std::string dir;
    void SetUp() override
    {
        ASSERT_EQ(kolv_set_http(&x.x), KOLV_OK);
        ASSERT_EQ(kolv_set_server("http://dav.local/"), KOLV_OK);
        char tmpl[] = "/tmp/kolv_encoding_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        kolv_use_fake();
        fs::remove_all(dir);
    }
};

TEST_F(Encoding, AnEncodedWholeFileIsRefusedAndLeavesNothing)
{
    std::string local = dir + "/a.txt";
    x.then(200, {{"Content-Encoding", "gzip"}, {"Content-Length", "26"}}, kGzip);
    EXPECT_EQ(kolv_download_to_file("/a.txt", local.c_str()), KOLV_ERR_HTTP);
    EXPECT_STREQ(kolv_last_error(),
                 "GET /a.txt: HTTP 200 body has Content-Encoding 'gzip', not the file's own bytes");
    EXPECT_EQ(x.seen.back().header("Accept-Encoding"), "identity");
    EXPECT_TRUE(fs::is_empty(dir));

    x.then(206, {{"Content-Range", "bytes 0-25/26"}, {"Content-Encoding", " x-gzip "}}, kGzip);
    EXPECT_EQ(kolv_download_range("/a.txt", 0, 25), KOLV_ERR_HTTP);
    size_t n = 9;
    kolv_data(&n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x.seen.back().header("Accept-Encoding"), "identity");

    kolv_session *s = kolv_session_new(&x.x);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kolv_session_set_server(s, "http://dav.local/"), KOLV_OK);
    x.then(206, {{"Content-Range", "bytes 0-25/26"}, {"Content-Encoding", "br"}}, kGzip);
    char buf[26];
    size_t got = 9;
    EXPECT_EQ(kolv_session_read(s, "/a.txt", 0, buf, sizeof buf, &got, nullptr), KOLV_ERR_HTTP);
    EXPECT_EQ(got, 0u);
    kolv_session_free(s);
}

TEST_F(Encoding, IdentityAndErrorPagesAreJudgedAsBefore)
{
    std::string local = dir + "/a.txt";
    x.then(200, {{"Content-Encoding", "Identity"}}, "hello\n");
    EXPECT_EQ(kolv_download_to_file("/a.txt", local.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(fs::file_size(local), 6u);
    // An error page may come compressed: it is only an error page.
    x.then(404, {{"Content-Encoding", "gzip"}}, kGzip);
    EXPECT_EQ(kolv_download_to_file("/b.txt", (dir + "/b.txt").c_str()), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "GET /b.txt: HTTP 404");
    // A window without an encoding passes as before.
    x.then(206, {{"Content-Range", "bytes 0-5/6"}}, "hello\n");
    EXPECT_EQ(kolv_download_range("/a.txt", 0, 5), KOLV_OK) << kolv_last_error();
}

}  // namespace
