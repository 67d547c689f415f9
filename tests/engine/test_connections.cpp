// The connections the curl engine makes for a media player's work against
// real servers on loopback: a run of ranged reads that each stop at the end
// of their window, stats and listings reuse one connection, over plain http,
// over https with HTTP/1.1 (Apache, nginx) and with HTTP/2 (nginx); a
// connection made again after an abort resumes its TLS session.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"
#include "log_poll.h"
#include "loopback_port.h"
#include "loopback_server.h"
#include "media_servers.h"
#include "read_file.h"
#include "tavrik_curl.h"

namespace {

constexpr size_t kFileBytes = 4 << 20;
constexpr size_t kWindow = 64 << 10;

const std::vector<ServerSetup> kSetups = {
    {"apache-http", "start-apache.sh", false, false},
    {"apache-https", "start-apache.sh", true, false},
    {"nginx-https", "start-nginx.sh", true, false},
    {"nginx-https-h2", "start-nginx.sh", true, true},
};

class EngineConnections : public MediaServerTest {
protected:
    static void SetUpTestSuite() {
        std::string content(kFileBytes, '\0');
        for (size_t i = 0; i < kFileBytes; ++i) {
            content[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
        }
        start_media_servers(kSetups, "conn-", content);
    }

    Exchange go(const Request &rq) const { return perform(http(), rq); }

    // A ranged read of [first, first + len) that stops once its window is
    // full, as the library's range sink does.
    Exchange read_range(size_t first, size_t len, size_t stop_after = 0) const {
        Request rq{"GET", server_->url + "media.bin"};
        rq.headers = {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + len - 1)};
        rq.stop_after_bytes = stop_after ? stop_after : len;
        return go(rq);
    }

    // The access log lines of this test, once the server has logged n of them.
    std::vector<std::string> logged(size_t n) const { return MediaServerTest::logged(n, std::regex(".*")); }

    static std::set<std::string> connections(const std::vector<std::string> &lines) {
        static const std::regex conn(" conn=(\\S+)");
        std::set<std::string> ids;
        for (const std::string &l : lines) {
            std::smatch m;
            if (std::regex_search(l, m, conn)) {
                ids.insert(m[1]);
            }
        }
        return ids;
    }

};

TEST_P(EngineConnections, APlaybackRunsOnOneConnection) {
    size_t requests = 0;
    // Sequential windows, then seeks.
    for (size_t i = 0; i < 64; ++i, ++requests) {
        Exchange ex = read_range(i * kWindow, kWindow);
        ASSERT_EQ(ex.rc, 0) << ex.err;
        ASSERT_EQ(ex.code, 206);
        ASSERT_EQ(ex.body, content_->substr(i * kWindow, kWindow));
    }
    // Fewer than the 100 requests after which Apache closes a connection.
    for (size_t i = 0; i < 24; ++i, ++requests) {
        size_t first = (i * 2654435761u) % (kFileBytes - kWindow);
        ASSERT_EQ(read_range(first, kWindow).body, content_->substr(first, kWindow));
    }
    // Stopped with a small rest still to come: drained, not dropped.
    for (size_t i = 0; i < 4; ++i, ++requests) {
        Exchange ex = read_range(i * 100000, 200 << 10, 1);
        ASSERT_EQ(ex.rc, 0) << ex.err;
        ASSERT_FALSE(ex.body.empty());
    }
    Request stat{"PROPFIND", server_->url + "media.bin"};
    stat.headers = {"Depth: 0"};
    Request list{"PROPFIND", server_->url};
    list.headers = {"Depth: 1"};
    for (const Request &rq : {stat, list, Request{"HEAD", server_->url + "media.bin"}}) {
        ASSERT_EQ(go(rq).rc, 0);
        ++requests;
    }
    std::vector<std::string> lines = logged(requests);
    ASSERT_EQ(lines.size(), requests);
    EXPECT_EQ(connections(lines).size(), 1u) << lines.front() << "\n" << lines.back();
}

TEST_P(EngineConnections, AConnectionMadeAgainResumesItsSession) {
    if (!GetParam().tls || GetParam().http2) {
        GTEST_SKIP() << "only an HTTP/1.x connection over TLS closes on an abort";
    }
    // The first read leaves its connection and TLS session behind; then a
    // request that hangs on a port that never answers keeps that handle
    // busy, so that the rest runs on another handle of the pool.
    ASSERT_EQ(read_range(0, kWindow).rc, 0);
    LoopbackPort silent(true);
    Request hang{"GET", silent.url("/")};
    hang.timeout_ms = 4000;
    std::thread busy([&] { go(hang); });
    // Connected: the hanging request holds its handle from here on.
    ASSERT_TRUE(silent.has_connection(10000));

    // Stopped with most of the file to come: the shared connection is given
    // up, and the next read makes a new one, resuming the shared session.
    // A session ticket can come too late for the connection given up (the
    // server sends it after its own handshake, the client reads it with the
    // next record), so the round may be made again, up to three times, all
    // while the first handle is still busy: without a shared session cache
    // no new connection on the other handle ever resumes.
    size_t lines_expected = 1;
    std::string last;
    bool resumed = false;
    for (int round = 0; round < 3 && !resumed; ++round) {
        Request whole{"GET", server_->url + "media.bin"};
        whole.stop_at_body = 0;
        ASSERT_EQ(go(whole).rc, 0);
        Exchange again = read_range(kWindow, kWindow);
        ASSERT_EQ(again.rc, 0) << again.err;
        EXPECT_EQ(again.body, content_->substr(kWindow, kWindow));
        lines_expected += 2;
        std::vector<std::string> lines = logged(lines_expected);
        ASSERT_EQ(lines.size(), lines_expected);
        if (round == 0) {
            EXPECT_EQ(connections(lines).size(), 2u) << "the second handle found the first one's connection";
        }
        last = lines.back();
        resumed = last.find("session=Resumed") != std::string::npos || last.find("resumed=r") != std::string::npos;
    }
    busy.join();
    EXPECT_TRUE(resumed) << last;
}

INSTANTIATE_TEST_SUITE_P(, EngineConnections, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<ServerSetup> &p) {
                             std::string n = p.param.name;
                             for (char &c : n) {
                                 c = c == '-' ? '_' : c;
                             }
                             return n;
                         });

}  // namespace
