// kolv_release_memory gives back what the library keeps for reuse, from any
// thread while operations run, and never what a host may still read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kolv.h"

namespace {

// File number i also has size i, so a single item shows whether name and size belong together. dir
// has to end with a slash because the file name is appended directly.
std::string listing(const std::string &dir, int files)
{
    std::string x = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
    for (int i = 0; i < files; i++)
        x += "<d:response><d:href>" + dir + "file-" + std::to_string(i) +
             ".flac</d:href><d:propstat><d:prop><d:getcontentlength>" + std::to_string(i) +
             "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
             "</d:response>";
    return x + "</d:multistatus>";
}

TEST(ReleaseMemory, WhileOperationsRunAndItemsStayReadable)
{
    kolv_use_fake();
    kolv_fake_reset();
    ASSERT_EQ(kolv_set_server("http://dav.local/dav/"), KOLV_OK);
    // Alternating a listing of 40000 entries with one of 3 makes the memory in use grow and shrink
    // in each round while the other thread keeps releasing.
    const std::string big = listing("/dav/big/", 40000), small = listing("/dav/small/", 3);
    ASSERT_EQ(kolv_fake_set("PROPFIND", "http://dav.local/dav/big/", 207, nullptr, big.c_str()),
              KOLV_OK);
    ASSERT_EQ(kolv_fake_set("PROPFIND", "http://dav.local/dav/small/", 207, nullptr, small.c_str()),
              KOLV_OK);
    kolv_release_memory();  // nothing kept yet
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        while (!done)
            kolv_release_memory();
    });
    for (int round = 0; round < 5; round++) {
        ASSERT_EQ(kolv_list("/big", 1), KOLV_OK) << kolv_last_error();
        ASSERT_EQ(kolv_item_count(), 40000);
        // Read while the releaser is still running: the last item of the current listing must stay
        // intact.
        EXPECT_STREQ(kolv_item_path(39999), "/big/file-39999.flac");
        ASSERT_EQ(kolv_list("/small", 1), KOLV_OK) << kolv_last_error();
        EXPECT_EQ(kolv_item_count(), 3);
    }
    // Has to be set before join, as the releaser loops until it sees the flag.
    done = true;
    releaser.join();
    kolv_release_memory();
    // Even a release made after the last listing must leave its items readable, here file-2 with
    // size 2.
    EXPECT_STREQ(kolv_item_path(2), "/small/file-2.flac");
    EXPECT_EQ(kolv_item_content_length(2), 2);
    kolv_fake_reset();
}

}  // namespace
