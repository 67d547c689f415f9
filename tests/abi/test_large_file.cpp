// A whole-file download of 2.5 GiB: every size and offset between the answer
// and the local file must hold more than 31 bits, on 32-bit ABIs too (a
// library built without large-file support stops at 2 GiB with EFBIG). The
// answer comes from the scripted engine, which generates its pattern piece by
// piece: the fake keeps a copy of each route's bytes, which a 32-bit process
// cannot hold at this size. The download writes 2.5 GiB to disk, so the test
// runs only when KOLV_TEST_LARGE_FILE is set (the cross run sets it for i686
// and armhf).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../support/script_http.h"
#include "../support/temp_dir.h"
#include "kolv.h"

namespace {

const uint64_t kSize = 5ull << 29;  // 2.5 GiB

// The file's bytes at [at, at + n) equal the pattern there.
void expect_pattern(int fd, uint64_t at, size_t n)
{
    std::string got(n, '\0');
    ASSERT_EQ(pread(fd, &got[0], n, (off_t)at), (ssize_t)n) << at;
    EXPECT_TRUE(got == pattern((size_t)at, n)) << "bytes differ at " << at;
}

// A private directory for the download, removed with whatever it holds.
struct Scratch {
    std::string dir, local;
    Scratch()
    {
        dir = make_temp_dir("kolv-large");
        if (!dir.empty())
            local = dir + "/big.bin";
    }
    ~Scratch()
    {
        unlink(local.c_str());
        unlink((local + ".part").c_str());
        rmdir(dir.c_str());
    }
};

TEST(LargeFile, DownloadPastTwoGibibytesKeepsEveryByteInPlace)
{
    if (!getenv("KOLV_TEST_LARGE_FILE"))
        GTEST_SKIP() << "writes 2.5 GiB; set KOLV_TEST_LARGE_FILE=1 to run it";
    static_assert(sizeof(off_t) == 8, "built with 64-bit file offsets");
    Scratch scratch;
    const std::string &local = scratch.local;
    ASSERT_FALSE(local.empty()) << "no scratch directory";

    ScriptHttp engine;
    ScriptHttp::Answer &a = engine.then(200, {{"Content-Length", std::to_string(kSize)}});
    a.generated = (size_t)kSize;
    a.piece = 1 << 20;
    ASSERT_EQ(kolv_set_http(&engine.x), 0);
    ASSERT_EQ(kolv_set_server("http://127.0.0.1:8080/dav/"), 0);
    EXPECT_EQ(kolv_download_to_file("/big.bin", local.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(engine.delivered, (size_t)kSize);
    kolv_use_fake();

    struct stat st;
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, kSize);
    int fd = open(local.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (uint64_t at : {(uint64_t)0, (uint64_t)(1ull << 31) - 2048, kSize - 4096})
        expect_pattern(fd, at, 4096);
    close(fd);
    EXPECT_NE(access((local + ".part").c_str(), F_OK), 0);
}

}  // namespace
