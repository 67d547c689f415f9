// get against scripted servers: resuming only a .part of the same version,
// local files that cannot be made or written, and signals the tool was
// started to ignore.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "canned_server.h"
#include "tool_run.h"
#include "wire_replies.h"

namespace {

// Where a server's answer waits until the test lets it go.
class Gate {
public:
    // On the server's thread: says it is here, then waits (at most 20 s).
    void pass()
    {
        std::unique_lock<std::mutex> g(lock_);
        reached_ = true;
        wake_.notify_all();
        wake_.wait_for(g, std::chrono::seconds(20), [this] { return open_; });
    }
    bool wait_reached()
    {
        std::unique_lock<std::mutex> g(lock_);
        return wake_.wait_for(g, std::chrono::seconds(10), [this] { return reached_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> g(lock_);
        open_ = true;
        wake_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool reached_ = false, open_ = false;
};

bool is_get(const std::string &request)
{
    return request.rfind("GET ", 0) == 0;
}

// A file on a server that honours Range and If-Range (its entity tag, or
// the date of the stat): the stat gives the tag, a GET the bytes, 206 for a
// range while If-Range matches, else 200 with all of them. With stop set,
// no answer goes past byte stop (a short, honest 206), and a read that
// starts there finds the connection closed, as on a network that dropped.
struct ServedFile {
    std::string etag, body;
    size_t stop = std::string::npos;

    std::string answer(const std::string &rq) const
    {
        if (!is_get(rq))
            return file_stat_reply((long long)body.size(), etag);
        std::string range = header_of(rq, "Range"), if_range = header_of(rq, "If-Range");
        size_t first = 0, last = body.size() - 1;
        bool current =
            if_range.empty() || if_range == etag || if_range == "Fri, 01 Mar 2024 12:00:00 GMT";
        bool ranged = range.rfind("bytes=", 0) == 0 && current;
        if (ranged) {
            first = strtoul(range.c_str() + 6, nullptr, 10);
            last =
                std::min(last, (size_t)strtoul(range.c_str() + range.find('-') + 1, nullptr, 10));
        }
        if (first >= stop)
            return "";
        last = std::min(last, stop - 1);
        std::string part = body.substr(first, last - first + 1);
        return ranged ? partial((long long)first, part, std::to_string(body.size()))
                      : reply("200 OK", "", part);
    }
};

std::string bytes_of(char base, size_t n)
{
    std::string s(n, base);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(base + i % 23);
    return s;
}

TEST(CliGet, ContinueResumesOnlyAPartOfTheSameVersion)
{
    const std::string v1 = bytes_of('a', 300), v2 = bytes_of('A', 300);
    struct Case {
        const char *first_etag, *second_etag;
        std::string second_body;
        const char *range, *if_range;  // of the second run's read
    } cases[] = {
        {"\"v1\"", "\"v1\"", v1, "bytes=100-299", "\"v1\""},
        // Same size, same time, another entity tag: another file.
        {"\"v1\"", "\"v2\"", v2, "bytes=0-299", "\"v2\""},
        // A weak tag guards nothing: the date does.
        {"W/\"w1\"", "W/\"w2\"", v1, "bytes=100-299", "Fri, 01 Mar 2024 12:00:00 GMT"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string local = dir.path() + "/f.bin";
        // Changed between the runs, while the server's thread waits.
        std::mutex lock;
        ServedFile file{c.first_etag, v1, 100};
        CannedServer server([&](const std::string &rq) {
            std::lock_guard<std::mutex> g(lock);
            return file.answer(rq);
        });
        ToolResult first =
            run_tool({"--server", server.url("/dav/"), "get", "-c", "/f.bin", local});
        ASSERT_EQ(first.status, 2) << first.err;
        EXPECT_EQ(read_file(local + ".part"), v1.substr(0, 100));

        {
            std::lock_guard<std::mutex> g(lock);
            file = ServedFile{c.second_etag, c.second_body};
        }
        ToolResult second =
            run_tool({"--server", server.url("/dav/"), "get", "-c", "/f.bin", local});
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_TRUE(read_file(local) == c.second_body) << c.second_etag;
        EXPECT_FALSE(file_exists(local + ".part.validator"));
        const std::string last = server.requests().back();
        EXPECT_EQ(header_of(last, "Range"), c.range) << c.second_etag;
        EXPECT_EQ(header_of(last, "If-Range"), c.if_range) << c.second_etag;
    }
}

TEST(CliGet, ContinueKeepsAResumablePartWhenALocalWriteFails)
{
    TempDir dir;
    const std::string local = dir.path() + "/f.bin";
    const ServedFile file{"\"v1\"", bytes_of('a', 300)};
    CannedServer server([&](const std::string &rq) { return file.answer(rq); });
    ToolRun run;
    run.args = {"--server", server.url("/dav/"), "get", "-c", "/f.bin", local};
    run.file_size_limit = 100;  // as a disk that fills up
    ToolResult full = run_tool(run);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("kept: run the same get with --continue"), std::string::npos);
    EXPECT_EQ(read_file(local + ".part"), file.body.substr(0, 100));

    run.file_size_limit = -1;
    ToolResult resumed = run_tool(run);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(read_file(local) == file.body);
    EXPECT_EQ(header_of(server.requests().back(), "Range"), "bytes=100-299");
}

TEST(CliGet, ASignalIgnoredAtStartStaysIgnored)
{
    TempDir dir;
    const std::string local = dir.path() + "/f.bin";
    Gate gate;
    CannedServer server([&](const std::string &rq) {
        if (!is_get(rq))
            return file_stat_reply(10);
        gate.pass();
        return reply("200 OK", "", "0123456789");
    });
    ToolRun run;
    run.args = {"--server", server.url("/dav/"), "get", "/f.bin", local};
    run.ignored_signals = {SIGINT, SIGHUP};
    run.meanwhile = [&](pid_t pid) {
        // Ctrl-C while the download waits for its answer, which then comes.
        if (gate.wait_reached()) {
            kill(pid, SIGINT);
            kill(pid, SIGHUP);
            usleep(200000);
        }
        gate.open();
    };
    ToolResult r = run_tool(run);
    EXPECT_EQ(r.signal, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(local), "0123456789");
}

TEST(CliGet, ALocalFailureSaysWhyAndExitsWithTheToolsOwnStatus)
{
    TempDir dir;
    struct Case {
        std::string local;
        long long size_limit;
        std::string says;
    } cases[] = {
        {dir.path() + "/missing/f.bin", -1,
         "cannot create " + dir.path() + "/missing/f.bin.part: No such file or directory\n"},
        // Refused at the end, and in the middle of the answer (the library
        // writes in blocks of 256 KiB).
        {dir.path() + "/f.bin", 100000, ".part failed: File too large\n"},
        {dir.path() + "/f.bin", 300000, ".part failed: File too large\n"},
    };
    const std::string body(200000, 'x');
    for (const Case &c : cases) {
        const std::string whole = c.size_limit > 200000 ? body + body + body : body;
        CannedServer server({file_stat_reply((long long)whole.size()), reply("200 OK", "", whole)});
        ToolRun run;
        run.args = {"--server", server.url("/dav/"), "get", "/f.bin", c.local};
        run.file_size_limit = c.size_limit;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(c.local));
        EXPECT_FALSE(file_exists(c.local + ".part"));
    }
}

}  // namespace
