// Where the tool's output goes, against its built-in sample: streams (a
// FIFO, a socket, a device, a descriptor) written straight, a symlinked file replaced
// behind its link, and stdout that refuses bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dir_names.h"
#include "sample.h"
#include "tool_run.h"

namespace {

// Runs the tool with its output pointed at different kinds of target, then checks the exit status,
// the bytes that arrived and what kind of node stands at the path. The FIFO and socket tests read
// in a second thread through drain while run_tool blocks the first; the atomic done, set once
// run_tool has returned, tells that thread to stop waiting, and the bytes are compared only after
// the join. kind_of uses lstat, so a symlink counts as a link and not as its target; a missing
// path gives 0, which equals none of the expected kinds.
mode_t kind_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// The tool's commands that write kSong to a local target.
std::vector<std::vector<std::string>> writing_to(const std::string &target)
{
    // The FIFO test picks from this list by index 0 and 1, so a third command here would go
    // untested there until its loop bound is raised.
    return {{"cat", "-o", target, kSong.path}, {"get", kSong.path, target}};
}

// Reads a FIFO opened before the writer comes (so that a writer that never
// does cannot block the test) until the writer closes it, or until done is
// set and nothing arrives any more.
std::string drain(int fd, const std::atomic<bool> &done)
{
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // On Linux a FIFO that no writer has opened yet reports no event, so the time before the
        // tool opens it passes as 100 ms timeouts and is not taken for the end.
        int ready = poll(&p, 1, 100);
        // done alone does not end the loop: bytes still in the pipe when the tool exits keep poll
        // ready, and they are read first.
        if (ready == 0 && done)
            return got;
        char buf[65536];
        // After a timeout or a failed poll n is -1 and neither branch below acts, as the second
        // also needs ready > 0; the loop just polls again.
        ssize_t n = ready > 0 ? read(fd, buf, sizeof buf) : -1;
        if (n > 0)
            got.append(buf, (size_t)n);
        else if (ready > 0 && (n == 0 || errno != EAGAIN))
            return got;
    }
}

TEST(CliOutputs, AFifoGetsTheBytesAndStaysAFifo)
{
    for (bool through_link : {false, true}) {
        for (size_t command = 0; command < 2; command++) {
            TempDir dir;
            const std::string fifo = dir.path() + "/fifo", link = dir.path() + "/link";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
            // O_NONBLOCK lets this open return with no writer there. A blocking open would wait
            // for the tool, which starts only further down.
            int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            std::atomic<bool> done{false};
            std::string got;
            std::thread reader([&] { got = drain(fd, done); });
            std::vector<std::string> args = writing_to(through_link ? link : fifo)[command];
            ToolResult r = run_tool(args);
            // Set only after the tool has ended, so the reader cannot give up during a pause in
            // the writing; got belongs to the reader until the join.
            done = true;
            reader.join();
            close(fd);
            EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
            // The end of a range is inclusive, hence size - 1. Comparing inside EXPECT_TRUE keeps
            // a failure from printing both files whole.
            EXPECT_TRUE(got == sample_bytes(kSong, 0, kSong.size - 1))
                << args[0] << ": " << got.size() << " bytes";
            EXPECT_EQ(kind_of(fifo), (mode_t)S_IFIFO);
            EXPECT_EQ(kind_of(link), (mode_t)S_IFLNK);
            // A further name would be a temporary file left behind.
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "link"}));
        }
    }
}

TEST(CliOutputs, ASocketIsConnectedToAndWrittenStraight)
{
    TempDir dir;
    const std::string path = dir.path() + "/socket";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so a long temporary directory must fail here before the
    // memcpy, which also copies the closing NUL.
    ASSERT_LT(path.size(), sizeof a.sun_path);
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // If a connection is gone again between poll and accept, accept returns -1 instead of
    // blocking, and the loop gets to look at done.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        int fd = -1;
        while (fd < 0 && !done) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) == 1)
                fd = accept(listener, nullptr, nullptr);
        }
        if (fd >= 0) {
            // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is
            // set anew for drain.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            got = drain(fd, done);
            close(fd);
        }
    });
    ToolResult r = run_tool({"cat", "-o", path, kSong.path});
    done = true;
    reader.join();
    close(listener);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(got == sample_bytes(kSong, 0, kSong.size - 1)) << got.size() << " bytes";
    EXPECT_EQ(kind_of(path), (mode_t)S_IFSOCK);
}

TEST(CliOutputs, ADeviceIsWrittenStraightAndNeverReplaced)
{
    TempDir dir;
    // A node of /dev/null's own: a fault here could only replace this one.
    std::string null = dir.path() + "/null";
    // Character device 1:3 is the null device on Linux. Making a node takes a privilege, so an
    // ordinary user's run uses the system's own.
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        null = "/dev/null";  // without the right to make one, nor to replace it
    for (const auto &args : writing_to(null)) {
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(kind_of(null), (mode_t)S_IFCHR);
    }
    // One name if the node was made, none after the fallback; two would mean a leftover temporary
    // file.
    EXPECT_LE(names_in(dir.path()).size(), 1u);
}

TEST(CliOutputs, ADescriptorNameWritesToThatDescriptor)
{
    for (const char *name : {"/proc/self/fd/1", "/dev/stdout", "/dev/fd/1"}) {
        // Both ends count: 0-99 is 100 bytes, which must turn up in the captured standard output.
        ToolResult r = run_tool({"cat", "--range", "0-99", "-o", name, kSong.path});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, sample_bytes(kSong, 0, 99)) << name;
    }
}

TEST(CliOutputs, ASymlinkedFileIsReplacedBehindItsLink)
{
    for (const auto &args : writing_to("link")) {
        TempDir dir;
        write_file(dir.path() + "/file", "old");
        ASSERT_EQ(symlink("file", (dir.path() + "/link").c_str()), 0);
        ToolRun run;
        // The target is the bare name "link", so it is found only because the tool runs inside the
        // directory; the link's own target "file" is relative to that directory too.
        run.args = args;
        run.dir = dir.path();
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(kind_of(dir.path() + "/link"), (mode_t)S_IFLNK) << args[0];
        EXPECT_TRUE(read_file(dir.path() + "/file") == sample_bytes(kSong, 0, kSong.size - 1));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "link"}));
    }
}

TEST(CliOutputs, AFullStdoutFailsEveryCommandWithTheReason)
{
    const std::vector<std::vector<std::string>> commands = {
        {"list", "/Music"},   {"list", "--json", "/Music"}, {"list", "-R", "/"},
        {"stat", kSong.path}, {"cat", kSong.path},          {"--help"},
    };
    for (const auto &args : commands) {
        ToolRun run;
        run.args = args;
        // Writes to /dev/full fail with ENOSPC, whose text is the reason looked for below.
        run.out_path = "/dev/full";
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_NE(r.err.find("kolv: stdout: No space left on device\n"), std::string::npos)
            << r.err;
    }
}

}  // namespace
