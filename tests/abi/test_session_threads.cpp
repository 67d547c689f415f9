// Sessions on many threads at once through the shared object, over the
// fake transport: each thread's reads land in its own buffer with its own
// file's bytes, while the library-wide operations run beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/script_http.h"
#include "kolv.h"

namespace {

const int kThreads = 16;
const int kReads = 300;
const size_t kFile = 256 * 1024;

std::string url(int i)
{
    return "http://dav.local/dav/t" + std::to_string(i) + ".bin";
}

// File i holds the pattern from offset i * 7919, so two files' windows differ.
std::string content(int i)
{
    return pattern((size_t)i * 7919, kFile);
}

TEST(SessionThreads, SixteenSessionsReadTheirOwnBytesInParallel)
{
    kolv_fake_reset();
    for (int i = 0; i < kThreads; i++) {
        std::string c = content(i);
        ASSERT_EQ(kolv_fake_file(url(i).c_str(), (const unsigned char *)c.data(), c.size(), 1),
                  KOLV_OK);
    }
    ASSERT_EQ(kolv_use_fake(), KOLV_OK);
    ASSERT_EQ(kolv_set_server("http://dav.local/dav/"), KOLV_OK);

    std::atomic<int> wrong{0}, failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([i, &wrong, &failed] {
            kolv_session *s = kolv_session_new(kolv_fake_http());
            if (!s || kolv_session_set_server(s, "http://dav.local/dav/") != KOLV_OK) {
                failed++;
                return;
            }
            std::string want = content(i);
            std::string path = "/t" + std::to_string(i) + ".bin";
            std::mt19937 rng(i);
            std::vector<char> buf(65536);
            for (int k = 0; k < kReads; k++) {
                size_t len = 1 + rng() % buf.size();
                long long off = (long long)(rng() % kFile);
                size_t got = 0;
                long long total = 0;
                if (kolv_session_read(s, path.c_str(), off, buf.data(), len, &got, &total) !=
                        KOLV_OK ||
                    total != (long long)kFile) {
                    failed++;
                    continue;
                }
                size_t due = std::min(len, kFile - (size_t)off);
                if (got != due || memcmp(buf.data(), want.data() + off, got) != 0)
                    wrong++;
            }
            kolv_session_free(s);
        });
    }
    // The library-wide session keeps working beside them.
    std::thread global([&] {
        while (!done.load()) {
            if (kolv_download_range("/t3.bin", 100, 199) != KOLV_OK) {
                failed++;
                continue;
            }
            size_t n = 0;
            const unsigned char *p = kolv_data(&n);
            if (n != 100 || memcmp(p, content(3).data() + 100, 100) != 0)
                wrong++;
        }
    });
    for (auto &t : threads)
        t.join();
    done = true;
    global.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    kolv_fake_reset();
}

}  // namespace
