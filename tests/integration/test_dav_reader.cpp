// The playback reader against every set-up, on a session of its own over
// the curl engine: a file read whole and at random matches the disk, and a
// file replaced on the server by another of the same size while a reader
// reads it gives the change error, never bytes of both.
#include <stdio.h>
#include <time.h>
#include <utime.h>

#include <fstream>
#include <random>

#include "dav_fixture.h"
#include "kolv_reader.h"

namespace {

std::string bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(rng() & 0xff);
    return s;
}

// A session on the set-up's server, with its credentials.
struct Session {
    kolv_session *s = nullptr;
    explicit Session(const Dav &t)
    {
        s = kolv_session_new(Dav::http());
        if (!s || kolv_session_set_server(s, t.server().url.c_str()) != KOLV_OK)
            return;
        if (t.setup().auth != Auth::kNone)
            kolv_session_set_credentials(s, DavServer::kUser, t.setup().password);
    }
    ~Session() { kolv_session_free(s); }
};

// Dates the file at disk_path seconds before now, as media files are:
// servers call a validator of the last second weak.
void age(const std::string &disk_path, long seconds)
{
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - seconds;
    ASSERT_EQ(utime(disk_path.c_str(), &t), 0);
}

// Replaces the file at disk_path by content in one rename, as a sync tool
// does, dated as a copy of an older file would be.
void replace_on_disk(const std::string &disk_path, const std::string &content)
{
    std::string tmp = disk_path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << content;
    }
    age(tmp, 7200);
    ASSERT_EQ(rename(tmp.c_str(), disk_path.c_str()), 0);
}

TEST_P(Dav, ReaderReadsTheFileWholeAndAtRandom)
{
    const std::string f = bytes(3 * 1024 * 1024 + 99, 1);
    upload(in_home("movie.mp4"), f);
    Session ss(*this);
    ASSERT_NE(ss.s, nullptr);
    int rc = 0;
    kolv_reader *r = kolv_reader_open(ss.s, in_home("movie.mp4").c_str(), &rc);
    ASSERT_NE(r, nullptr) << kolv_session_error(ss.s);
    EXPECT_EQ(kolv_reader_size(r), (long long)f.size());
    std::string got;
    std::vector<char> b(256 * 1024);
    size_t n = 0;
    while ((rc = kolv_reader_read(r, b.data(), b.size(), &n)) == KOLV_OK && n)
        got.append(b.data(), n);
    EXPECT_EQ(rc, KOLV_OK) << kolv_session_error(ss.s);
    EXPECT_TRUE(got == f) << got.size();
    std::mt19937 rng(5);
    for (int i = 0; i < 10; i++) {
        long long at = (long long)(rng() % f.size());
        ASSERT_EQ(kolv_reader_seek(r, at), KOLV_OK);
        ASSERT_EQ(kolv_reader_read(r, b.data(), 5000, &n), KOLV_OK) << kolv_session_error(ss.s);
        ASSERT_GT(n, 0u);
        EXPECT_TRUE(std::string(b.data(), n) == f.substr((size_t)at, n)) << at;
    }
    kolv_reader_close(r);
}

// On Apache and nginx, which look at the file for every request. Other
// servers keep what they learnt of a file for a while: lighttpd went on
// serving the old file whole (one version, no error), while rclone, Tomcat
// and webdav-server sent the new bytes under the old ETag and date, which
// no check of the answers can tell from the old version.
TEST_P(Dav, AFileReplacedWhileAReaderReadsItIsTheChangeError)
{
    const std::string script = setup().script;
    if (script != "start-apache.sh" && script != "start-nginx.sh")
        GTEST_SKIP() << "the server caches what it knows of a file";
    const size_t size = 2 * 1024 * 1024;
    const std::string first = bytes(size, 2), second = bytes(size, 3);
    upload(in_home("movie.mp4"), first);
    age(on_disk(in_home("movie.mp4")), 3600);
    Session ss(*this);
    ASSERT_NE(ss.s, nullptr);
    kolv_reader *r = kolv_reader_open(ss.s, in_home("movie.mp4").c_str(), nullptr);
    ASSERT_NE(r, nullptr) << kolv_session_error(ss.s);
    const int validator = kolv_reader_validator(r);
    std::string got;
    std::vector<char> b(64 * 1024);
    size_t n = 0;
    ASSERT_EQ(kolv_reader_read(r, b.data(), b.size(), &n), KOLV_OK) << kolv_session_error(ss.s);
    got.append(b.data(), n);
    replace_on_disk(on_disk(in_home("movie.mp4")), second);
    int rc;
    while ((rc = kolv_reader_read(r, b.data(), b.size(), &n)) == KOLV_OK && n)
        got.append(b.data(), n);
    kolv_reader_close(r);
    // Whatever came is the first version's; the rest is refused.
    EXPECT_TRUE(got == first.substr(0, got.size()));
    EXPECT_NE(validator, 0);
    EXPECT_EQ(rc, KOLV_ERR_CHANGED) << kolv_session_error(ss.s) << " validator " << validator;
    EXPECT_STREQ(kolv_session_error(ss.s),
                 ("GET " + in_home("movie.mp4") + ": file changed since it was opened").c_str());
    EXPECT_LT(got.size(), size);
}

}  // namespace
