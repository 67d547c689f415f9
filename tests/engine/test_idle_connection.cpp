// A kept connection on which an answer nobody asked for arrived while it
// sat idle is dead: the next request goes out on a fresh connection and
// gets its own answer, not the stray one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "exchange.h"
#include "script_server.h"
#include "tavrik_curl.h"

namespace {

const std::string kMultistatus =
    "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href>"
    "<D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";

std::string answer(const std::string &status, const std::string &body, const std::string &extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// The first connection answers its PROPFIND, then 0.2 s later a complete
// 200 that nobody asked for, and then serves on as a server would; every
// other connection answers a ranged read with 206.
void stray_after_207(int fd, int connection) {
    for (std::string head; !(head = read_head(fd)).empty();) {
        if (head.rfind("PROPFIND", 0) == 0) {
            send_all(fd, answer("207 Multi-Status", kMultistatus));
            if (connection == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                send_all(fd, answer("200 OK", std::string(10000, 's')));
            }
        } else {
            send_all(fd, answer("206 Partial Content", "0123456789", "Content-Range: bytes 0-9/100\r\n"));
        }
    }
}

TEST(EngineIdleConnection, AStrayAnswerOnAnIdleConnectionIsNeverTakenForTheNextOne) {
    ScriptServer server(stray_after_207);
    tavrik_curl *engine = tavrik_curl_create(nullptr);
    ASSERT_NE(engine, nullptr);
    Request stat{"PROPFIND", server.url("/a")};
    stat.headers = {"Depth: 0"};
    Exchange first = perform(tavrik_curl_http(engine), stat);
    ASSERT_EQ(first.rc, 0) << first.err;
    EXPECT_EQ(first.code, 207);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    Request read{"GET", server.url("/a")};
    read.headers = {"Range: bytes=0-9"};
    Exchange second = perform(tavrik_curl_http(engine), read);
    tavrik_curl_destroy(engine);
    ASSERT_EQ(second.rc, 0) << second.err;
    EXPECT_EQ(second.code, 206);
    EXPECT_TRUE(second.body == "0123456789") << second.body.size() << " bytes";
    EXPECT_EQ(server.connections(), 2);
}

}  // namespace
