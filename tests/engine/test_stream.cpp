// Response streams of the curl engine (stream_open, stream_read,
// stream_close): bodies read exactly as sent, from canned answers and from
// Apache and nginx; a stream closed early keeps its connection when little
// of the body is left and gives it up when much is; cancel and a cut
// connection in the middle of the body.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "canned_server.h"
#include "engine_test.h"
#include "log_poll.h"
#include "loopback_server.h"
#include "media_servers.h"
#include "read_file.h"

namespace {

// Opens response streams through the engine's C interface, pulls the bodies piece by piece and
// compares every byte with what was served. Stream wraps one request record and one handle: its
// constructor fills in the record, open() starts the transfer, read() and read_all() collect into
// body, and the destructor closes. Results that the engine reports through pointers and callbacks
// land in Stream's public fields, which the tests inspect after each step. The first tests script
// the server's answer; the parameterised ones run against real servers and use their logs to see
// which requests shared a connection.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The product alone repeats every 256 bytes, so i / 5003 shifts the sequence by one per
        // 5003 bytes and a lost or doubled block shows. Byte 5003 is (65039 + 1) & 0xff = 16,
        // where the product alone gives 15.
        s[i] = static_cast<char>((i * 13 + i / 5003) & 0xff);
    }
    return s;
}

// One open stream and the record it was opened with, which must outlive it.
class Stream {
public:
    Stream(const tavrik_http *http, const std::string &url, std::vector<std::string> lines = {})
        : http_(http), url_(url), lines_(std::move(lines))
    {
        for (const std::string &l : lines_) {
            // The pointers go into the strings of lines_, so lines_ must be complete before this
            // loop and stay unchanged while the record is in use.
            ptrs_.push_back(l.c_str());
        }
        rq_.struct_size = sizeof rq_;
        rq_.method = "GET";
        rq_.url = url_.c_str();
        rq_.headers = ptrs_.data();
        rq_.header_count = ptrs_.size();
        rq_.on_header = [](void *u, const char *name, const char *value) {
            auto *s = static_cast<Stream *>(u);
            s->headers.emplace_back(name, value);
            return s->stop_at_status ? 1 : 0;
        };
        // Counts calls and drops the data: a streamed body must arrive through stream_read, and
        // the tests expect this count to stay 0.
        rq_.on_body = [](void *u, const void *, size_t) {
            ++static_cast<Stream *>(u)->body_calls;
            return 0;
        };
        // The record holds this object's address, so a Stream has to stay where it was built; its
        // atomic member already rules out copying.
        rq_.user = this;
        rq_.cancelled = [](void *u) { return static_cast<Stream *>(u)->cancel.load() ? 1 : 0; };
        rq_.cancel_user = this;
        rq_.failure = &failure;
    }
    // The destructor body runs before the members are destroyed, so the stream is closed while the
    // record, URL and header strings still exist.
    ~Stream() { http_->stream_close(http_->ctx, s_); }

    int open()
    {
        char *err = nullptr;
        int rc = http_->stream_open(http_->ctx, &rq_, &code, &err, &s_);
        take(err);
        return rc;
    }
    // One stream_read of at most n bytes, appended to body.
    int read(size_t n, size_t *got)
    {
        std::string buf(n, '\0');
        char *err = nullptr;
        int rc = http_->stream_read(http_->ctx, s_, &buf[0], n, got, &err);
        take(err);
        // A read may bring fewer than n bytes; the unused tail of buf must not get into body.
        body.append(buf, 0, *got);
        return rc;
    }
    // Reads in pieces of n until the end or a failure; returns the last rc.
    int read_all(size_t n)
    {
        for (;;) {
            size_t got = 0;
            int rc = read(n, &got);
            // Success with zero bytes is the end of the body. A short but non-empty piece keeps
            // the loop going.
            if (rc != 0 || got == 0) {
                return rc;
            }
        }
    }
    void close()
    {
        http_->stream_close(http_->ctx, s_);
        s_ = nullptr;
    }
    bool opened() const { return s_ != nullptr; }

    long code = -1;
    std::string err;
    int failure = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    int body_calls = 0;
    std::string body;
    std::atomic<bool> cancel{false};
    bool stop_at_status = false;  // on_header stops at ":status"

private:
    void take(char *e)
    {
        // Copies the text before giving the buffer back to the engine that allocated it. A call
        // without a message clears err, so err speaks of the latest call.
        err = e ? e : "";
        if (e) {
            http_->free_buf(http_->ctx, e);
        }
    }
    const tavrik_http *http_;
    std::string url_;
    std::vector<std::string> lines_;
    std::vector<const char *> ptrs_;
    tavrik_http_request rq_{};
    tavrik_http_stream *s_ = nullptr;
};

std::string answer(const std::string &head, const std::string &body)
{
    // Each line in head must bring its own line end; the extra one here is the blank line before
    // the body.
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

class EngineStream : public EngineTest {};

TEST_F(EngineStream, ReadsBodiesExactlyAsSent)
{
    ASSERT_TRUE(http()->caps & TAVRIK_HTTP_CAP_STREAM);
    const std::string big = pattern(3 << 20);
    std::string chunked;
    // 3145728 bytes make 44 chunks of 70001 and a last one of 65684, announced as 11171 and 10094
    // in hex. The chunk borders do not line up with the reads of 1 MiB.
    for (size_t at = 0; at < big.size(); at += 70001) {
        std::string piece = big.substr(at, 70001);
        std::ostringstream size;
        size << std::hex << piece.size();
        chunked += size.str() + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // Covers each way a body's end is marked: a length, a last chunk, or the connection's close.
    // The piece sizes run from one byte, where "hello" takes five reads and an empty sixth, to the
    // whole 3 MiB at once.
    struct Case {
        const char *name;
        std::string reply;
        std::string body;
        size_t piece;
    } cases[] = {
        {"length", answer("Content-Length: " + std::to_string(big.size()) + "\r\n", big), big,
         100000},
        {"chunked", answer("Transfer-Encoding: chunked\r\n", chunked), big, 1 << 20},
        {"small", answer("Content-Length: 5\r\n", "hello"), "hello", 1},
        {"empty", answer("Content-Length: 0\r\n", ""), "", 4096},
        {"to the close", answer("Connection: close\r\n", big), big, 3 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server({c.reply});
        Stream s(http(), server.url("/f"));
        ASSERT_EQ(s.open(), 0) << s.err;
        EXPECT_EQ(s.code, 200);
        ASSERT_FALSE(s.headers.empty());
        EXPECT_EQ(s.headers[0], (std::pair<std::string, std::string>(":status", "200")));
        EXPECT_EQ(s.read_all(c.piece), 0) << s.err;
        EXPECT_EQ(s.failure, TAVRIK_HTTP_FAIL_NONE);
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of megabytes of
        // binary.
        EXPECT_TRUE(s.body == c.body) << s.body.size() << " bytes of " << c.body.size();
        EXPECT_EQ(s.body_calls, 0);
        // Starts at 1 so that the check below proves the engine wrote the 0 itself.
        size_t got = 1;
        EXPECT_EQ(s.read(10, &got), 0);  // the end, again
        EXPECT_EQ(got, 0u);
    }
}

TEST_F(EngineStream, AConnectionCutInTheBodyFailsTheStream)
{
    const std::string body = pattern(600 << 10);
    // Announces 2000000 bytes but sends 614400, so the connection ends with most of the body
    // missing.
    CannedServer server({answer("Content-Length: 2000000\r\n", body)});
    Stream s(http(), server.url("/f"));
    ASSERT_EQ(s.open(), 0) << s.err;
    EXPECT_NE(s.read_all(65536), 0);
    EXPECT_EQ(s.failure, TAVRIK_HTTP_FAIL_RESET);
    // What arrived before the cut is still handed out in full; the failure comes after it.
    EXPECT_TRUE(s.body == body);
    EXPECT_NE(s.err, "");
    size_t got = 1;
    EXPECT_NE(s.read(10, &got), 0);  // failed for good
    EXPECT_EQ(got, 0u);
}

TEST_F(EngineStream, CancelEndsAReadThatWaits)
{
    CannedReply held;
    held.bytes = answer("Content-Length: 1000000\r\n", "first");
    // With the connection held open and no more bytes to come, neither data nor a close can end
    // the second read; the cancelled callback has to.
    held.hold_open = true;
    CannedServer server(std::vector<CannedReply>{held});
    Stream s(http(), server.url("/f"));
    ASSERT_EQ(s.open(), 0) << s.err;
    size_t got = 0;
    // Asks for 100 bytes and gets the 5 that are there: a read does not wait to fill its buffer.
    ASSERT_EQ(s.read(100, &got), 0) << s.err;
    EXPECT_EQ(s.body, "first");
    s.cancel = true;
    EXPECT_NE(s.read(100, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(s.failure, TAVRIK_HTTP_FAIL_CANCELLED);
    EXPECT_EQ(s.err, "cancelled");
}

// Against real servers: the connection a closed stream leaves behind.
const std::vector<ServerSetup> kSetups = {
    {"apache-http", "start-apache.sh", false},
    {"nginx-https", "start-nginx.sh", true},
};

// Must stay well above the 1 MiB + 200 KiB range used below, and leave much unread after a 64 KiB
// read: here 4128768 bytes.
constexpr size_t kFileBytes = 4 << 20;

class EngineStreamServers : public MediaServerTest {
protected:
    static void SetUpTestSuite() { start_media_servers(kSetups, "stream-", pattern(kFileBytes)); }
};

TEST_P(EngineStreamServers, ReadsTheWholeFileExactly)
{
    Stream s(http(), url());
    ASSERT_EQ(s.open(), 0) << s.err;
    EXPECT_EQ(s.code, 200);
    EXPECT_EQ(s.read_all(256 << 10), 0) << s.err;
    EXPECT_TRUE(s.body == *content_) << s.body.size();
}

TEST_P(EngineStreamServers, ClosedEarlyKeepsTheConnectionOnlyWhenLittleIsLeft)
{
    // 1 MiB read of 1 MiB + 200 KiB: the rest is read away, the connection
    // kept. Then 64 KiB of the whole file: the connection is given up.
    {
        Stream s(http(), url(), {"Range: bytes=0-" + std::to_string((1 << 20) + (200 << 10) - 1)});
        ASSERT_EQ(s.open(), 0) << s.err;
        EXPECT_EQ(s.code, 206);
        while (s.body.size() < (1u << 20)) {
            size_t got = 0;
            // Asks for no more than is missing to 1 MiB, so exactly 204800 bytes of the range are
            // unread when the scope closes the stream.
            ASSERT_EQ(s.read((1 << 20) - s.body.size(), &got), 0) << s.err;
            // An early end would otherwise repeat this loop forever, as rc stays 0 there.
            ASSERT_GT(got, 0u);
        }
        EXPECT_TRUE(s.body == content_->substr(0, 1 << 20));
    }
    {
        Stream s(http(), url());
        ASSERT_EQ(s.open(), 0) << s.err;
        size_t got = 0;
        ASSERT_EQ(s.read(64 << 10, &got), 0) << s.err;
        // One read may return less than 64 KiB, so the comparison uses got.
        EXPECT_TRUE(s.body == content_->substr(0, got));
    }
    Stream last(http(), url(), {"Range: bytes=100-199"});
    ASSERT_EQ(last.open(), 0) << last.err;
    EXPECT_EQ(last.read_all(4096), 0);
    EXPECT_TRUE(last.body == content_->substr(100, 100));
    // A server logs a request once it is done with it, so the second one,
    // given up, may come after the third: each is told by its answer.
    std::vector<std::string> lines = logged(3, std::regex("\" \\d{3} \\S+ conn=\\S+"));
    ASSERT_EQ(lines.size(), 3u);
    auto connection_of = [&](const std::string &answer) {
        for (const std::string &l : lines) {
            // Matches from the start of the line, status and size first. The trailing space in the
            // searched text keeps a size of 100 from matching 1000.
            if (l.compare(0, answer.size(), answer) == 0) {
                return l.substr(l.find("conn=") + 5);
            }
        }
        return std::string();
    };
    const std::string first = connection_of("\" 206 " + std::to_string((1 << 20) + (200 << 10)) + " ");
    // Told by status alone, since how many bytes the server logs for an abandoned answer is not
    // fixed.
    const std::string whole = connection_of("\" 200 ");
    const std::string small = connection_of("\" 206 100 ");
    // A line that was not found gives an empty string, and two of those would pass as the same
    // connection.
    ASSERT_FALSE(first.empty() || whole.empty() || small.empty()) << lines[0] << "\n" << lines[1] << "\n" << lines[2];
    EXPECT_EQ(first, whole);
    EXPECT_NE(whole, small);
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineStreamServers, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<ServerSetup> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n) {
                                 // GoogleTest names allow no dashes: "apache-http" becomes
                                 // "apache_http".
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return n;
                         });

}  // namespace
