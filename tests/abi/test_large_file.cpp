// A whole-file download of 2.5 GiB through the fake transport: every size and
// offset between the answer and the local file must hold more than 31 bits,
// on 32-bit ABIs too (a library built without large-file support stops at
// 2 GiB with EFBIG). The answer's bytes are an anonymous mapping in which only
// three marked pages are ever touched, so memory stays small; the download
// still writes 2.5 GiB to disk, which is why the test runs only when
// KOLV_TEST_LARGE_FILE is set (the cross run sets it for i686 and armhf).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kolv.h"

namespace {

const uint64_t kSize = 5ull << 29;  // 2.5 GiB
// Marked bytes: the first, one just past 2^31 and the last.
const uint64_t kMarks[] = {0, (1ull << 31) + 1, kSize - 1};

unsigned char read_at(int fd, uint64_t at)
{
    unsigned char c = 0;
    EXPECT_EQ(pread(fd, &c, 1, (off_t)at), 1) << at;
    return c;
}

TEST(LargeFile, DownloadPastTwoGibibytesKeepsEveryByteInPlace)
{
    if (!getenv("KOLV_TEST_LARGE_FILE"))
        GTEST_SKIP() << "writes 2.5 GiB; set KOLV_TEST_LARGE_FILE=1 to run it";
    static_assert(sizeof(off_t) == 8, "built with 64-bit file offsets");
    const size_t n = (size_t)kSize;
    void *map = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    ASSERT_NE(map, MAP_FAILED) << strerror(errno);
    unsigned char *bytes = (unsigned char *)map;
    for (size_t i = 0; i < 3; i++)
        bytes[kMarks[i]] = (unsigned char)(0xA1 + i);

    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kolv-large-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    std::string local = dir + "/big.bin";

    ASSERT_EQ(kolv_use_fake(), 0);
    ASSERT_EQ(kolv_set_server("http://127.0.0.1:8080/dav/"), 0);
    kolv_fake_reset();
    ASSERT_EQ(kolv_fake_file("http://127.0.0.1:8080/dav/big.bin", bytes, n, 1), 0);
    EXPECT_EQ(kolv_download_to_file("/big.bin", local.c_str()), KOLV_OK) << kolv_last_error();
    kolv_fake_reset();
    munmap(map, n);

    struct stat st;
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, kSize);
    int fd = open(local.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(read_at(fd, kMarks[i]), 0xA1 + i) << kMarks[i];
    EXPECT_EQ(read_at(fd, 1ull << 31), 0);
    close(fd);
    EXPECT_NE(access((local + ".part").c_str(), F_OK), 0);
    unlink(local.c_str());
    rmdir(dir.c_str());
}

}  // namespace
