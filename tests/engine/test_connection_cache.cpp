// The connections of many caller threads: 16 threads doing requests one
// after another each keep a connection of their own in the engine's shared
// cache, instead of one new connection per request.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"
#include "script_server.h"
#include "tavrik_curl.h"

namespace {

// Answers every request on a connection until the client closes it.
void keep_alive(int fd, int) {
    while (!read_head(fd).empty()) {
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")) {
            return;
        }
    }
}

TEST(EngineConnectionCache, SixteenThreadsKeepAboutSixteenConnections) {
    constexpr int kThreads = 16, kRequestsEach = 40;
    ScriptServer server(keep_alive);
    tavrik_curl *engine = tavrik_curl_create(nullptr);
    ASSERT_NE(engine, nullptr);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i) {
                Exchange ex = perform(tavrik_curl_http(engine), {"GET", server.url("/f")});
                ok += ex.rc == 0 && ex.body == "hello";
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    tavrik_curl_destroy(engine);
    EXPECT_EQ(ok, kThreads * kRequestsEach);
    // One per thread, and a few more where threads overlapped at start.
    EXPECT_LE(server.connections(), 2 * kThreads) << server.connections() << " connections for " << kThreads * kRequestsEach << " requests";
}

}  // namespace
