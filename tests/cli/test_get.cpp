// get against scripted servers: local files that cannot be made or written,
// and signals the tool was started to ignore.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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
        CannedServer server(
            {file_stat_reply((long long)whole.size()), reply("200 OK", "", whole)});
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
