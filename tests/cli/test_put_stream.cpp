// put reads its file piece by piece as the body goes out, and spools
// standard input to an unnamed temporary file first: the bytes on the
// server are the source's, the tool's memory stays small whatever the
// size, and a file that changes size meanwhile is never completed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "apache_suite.h"
#include "script_server.h"
#include "tool_run.h"

namespace {

constexpr size_t kMiB = 1u << 20;

// A MiB whose bytes depend on their place, so that a piece sent twice or
// out of order shows.
std::string pattern_mib(unsigned seed)
{
    std::string s(kMiB, '\0');
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (char)(i * 7 + i / 251 + seed);
    return s;
}

// Whether path holds block repeat times.
::testing::AssertionResult holds_repeated(const std::string &path, const std::string &block,
                                          long long repeat)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return ::testing::AssertionFailure() << path << " is missing";
    std::string got(block.size(), '\0');
    long long i = 0;
    for (; i < repeat; i++)
        if (pread(fd, &got[0], got.size(), (off_t)i * (off_t)got.size()) != (ssize_t)got.size() ||
            got != block)
            break;
    struct stat st;
    fstat(fd, &st);
    close(fd);
    if (i < repeat || (long long)st.st_size != (long long)block.size() * repeat)
        return ::testing::AssertionFailure()
               << path << " differs from block " << i << " on (" << st.st_size << " bytes)";
    return ::testing::AssertionSuccess();
}

class CliPutStream : public ApacheSuite {
protected:
    ToolRun put(const std::string &local, const std::string &remote)
    {
        ToolRun run;
        run.args = {"--server", server_->origin() + "/dav/", "--allow-writes", "put", local,
                    remote};
        return run;
    }
};

// 300 MiB through a pipe is more than the tool ever held of standard input
// before; the resident set stays far below either source's size.
TEST_F(CliPutStream, FileAndStdinArriveWholeInLittleMemory)
{
    TempDir dir;
    const std::string block = pattern_mib(1);
    {
        int fd = open((dir.path() + "/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(write(fd, block.data(), block.size()), (ssize_t)block.size());
        close(fd);
    }
    ToolResult file = run_tool(put(dir.path() + "/big.bin", "/stream-file.bin"));
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(holds_repeated(server_->tree() + "/stream-file.bin", block, 64));
    EXPECT_LT(file.peak_rss_kb, 32 * 1024) << "a 64 MiB file";

    ToolRun piped = put("-", "/stream-stdin.bin");
    piped.env = {"TMPDIR=" + dir.path()};
    piped.in = pattern_mib(2);
    piped.in_repeat = 300;
    ToolResult in = run_tool(piped);
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_TRUE(holds_repeated(server_->tree() + "/stream-stdin.bin", piped.in, 300));
    EXPECT_LT(in.peak_rss_kb, 32 * 1024) << "300 MiB of standard input";
    // The spool file had no name: nothing is left in TMPDIR.
    EXPECT_FALSE(file_exists(dir.path() + "/kolv-stdin-"));
    unlink((server_->tree() + "/stream-stdin.bin").c_str());
    unlink((server_->tree() + "/stream-file.bin").c_str());

    // Empty standard input is an empty file.
    piped.in_repeat = 0;
    ASSERT_EQ(run_tool(piped).status, 0);
    EXPECT_TRUE(holds_repeated(server_->tree() + "/stream-stdin.bin", "", 0));
}

// A spool that cannot hold standard input (a full disk, here the file size
// limit) is told with its reason, and nothing is sent; nor is anything read
// when writes are not armed.
TEST_F(CliPutStream, StdinThatTheSpoolCannotHoldIsRefused)
{
    TempDir dir;
    ToolRun piped = put("-", "/stream-full.bin");
    piped.env = {"TMPDIR=" + dir.path()};
    piped.in = pattern_mib(3);
    piped.in_repeat = 3;
    piped.file_size_limit = 1 << 20;
    piped.ignored_signals = {SIGXFSZ};
    ToolResult r = run_tool(piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kolv: standard input: could not be held in a temporary file in " +
                         dir.path() + " after 1048576 bytes: File too large"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(server_->tree() + "/stream-full.bin"));

    piped.env = {"TMPDIR=" + dir.path() + "/none"};
    piped.file_size_limit = -1;
    r = run_tool(piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no temporary file to hold it could be made in " + dir.path() +
                         "/none: No such file or directory"),
              std::string::npos)
        << r.err;

    // Unarmed, standard input is not read at all (a pipe without end would
    // otherwise be spooled for ever before the refusal): a spool would meet
    // the file size limit.
    piped.args.erase(piped.args.begin() + 2);
    piped.env = {"TMPDIR=" + dir.path()};
    piped.file_size_limit = 1 << 20;
    r = run_tool(piped);
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("writes only with --allow-writes"), std::string::npos) << r.err;
}

// The server takes the request head, the test changes the file, then the
// server reads on: the upload must fail before its last byte, and say why.
TEST(CliPutStreamChange, AFileThatChangesSizeWhileSentFails)
{
    struct Case {
        const char *what;
        long long size_after;
    } cases[] = {{"shrinks", 1000}, {"grows", 64 * (long long)kMiB + 1}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::string local = dir.path() + "/changing.bin";
        std::string block = pattern_mib(4);
        {
            int fd = open(local.c_str(), O_WRONLY | O_CREAT, 0644);
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(write(fd, block.data(), block.size()), (ssize_t)block.size());
            close(fd);
        }
        std::atomic<size_t> body_got{0};
        ScriptServer server([&](int fd, int) {
            for (;;) {
                std::string head = read_head(fd);
                if (head.empty())
                    return;
                if (head.compare(0, 4, "PUT ") != 0) {  // the look-up of the target
                    read_exactly(fd, content_length_of(head));
                    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                    continue;
                }
                ASSERT_EQ(truncate(local.c_str(), (off_t)c.size_after), 0);
                if (head.find("Expect: 100-continue") != std::string::npos)
                    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
                size_t want = content_length_of(head);
                body_got = read_exactly(fd, want).size();
                if (body_got == want)
                    send_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
                return;
            }
        });
        ToolRun run;
        run.args = {"--server", server.url("/dav/"), "--allow-writes", "put", local, "/x.bin"};
        ToolResult r = run_tool(run);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find("kolv: " + local +
                             ": changed size while it was read (67108864 "
                             "bytes when opened, " +
                             std::to_string(c.size_after) + " now)"),
                  std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("the upload was abandoned before its end"), std::string::npos)
            << r.err;
        EXPECT_LT(body_got.load(), 64 * kMiB) << c.what;
    }
}

}  // namespace
