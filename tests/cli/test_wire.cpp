// What the tool puts on the wire and makes of exact answers, seen by a canned
// server on loopback: the global options' headers and PROPFIND body, reads
// that go by the file's size, and a resumed download's conditional range.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "canned_server.h"
#include "dir_names.h"
#include "loopback_port.h"
#include "tool_run.h"
#include "wire_replies.h"

namespace {

// Feeds the tool exact HTTP answers from loopback servers and checks the requests it made from
// them, the bytes it wrote and the files it left. A read begins with a PROPFIND for the size,
// followed by ranged GETs, so the answers are queued in that order. The get tests also follow the
// .part file and its .validator stamp from an interrupted download to the resumed one, and
// StallingServer holds a transfer half done while a signal is sent. multistatus_reply is the plain
// listing, with its length taken from the body.
std::string multistatus_reply()
{
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
        "<D:response><D:href>/dav/a.mp3</D:href><D:propstat><D:prop><D:resourcetype/>"
        "<D:getcontentlength>5</D:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CliWire, GlobalOptionsShapeTheRequest)
{
    CannedServer server({multistatus_reply()});
    // The three spaces after "X-Test:" must shrink to one on the wire.
    ToolResult r = run_tool({"--server", server.url("/dav/"), "--user-agent", "kolv-test/1.0",
                             "--header", "X-Test:   spaced value", "--header", "X-Other: 2",
                             "--prop-list", "stat", "/a.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("size          5\n"), std::string::npos) << r.out;
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string &rq = requests[0];
    // rfind with position 0 can match only at the very start, so this tests the request line as a
    // prefix.
    EXPECT_EQ(rq.rfind("PROPFIND /dav/a.mp3 HTTP/1.1\r\n", 0), 0u) << rq;
    EXPECT_NE(rq.find("\r\nUser-Agent: kolv-test/1.0\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("\r\nX-Test: spaced value\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("\r\nX-Other: 2\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("\r\nDepth: 0\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("<prop><resourcetype/><getcontentlength/>"), std::string::npos) << rq;
    // No credentials were given, so none may be sent.
    EXPECT_EQ(rq.find("Authorization"), std::string::npos) << rq;
}

TEST(CliWire, WithoutPropListTheBodyAsksForAllProperties)
{
    CannedServer server({multistatus_reply()});
    ASSERT_EQ(run_tool({"--server", server.url("/dav/"), "stat", "/a.mp3"}).status, 0);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("<allprop/>"), std::string::npos) << requests[0];
}

TEST(CliWire, PropListAlsoShapesTheMediaSourceRequests)
{
    for (bool named : {true, false}) {
        CannedServer server({multistatus_reply()});
        std::vector<std::string> args = {"--server", server.url("/dav/"), "tovel", "list"};
        // A global option, so it goes in front of the command words.
        if (named)
            args.insert(args.begin(), "--prop-list");
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"name\":\"a.mp3\""), std::string::npos) << r.out;
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string rq = server.requests()[0];
        // The two checks mirror each other: with the option only the named properties are asked
        // for, without it only allprop.
        EXPECT_EQ(rq.find("<prop><resourcetype/><getcontentlength/>") != std::string::npos, named);
        EXPECT_EQ(rq.find("<allprop/>") != std::string::npos, !named);
    }
}

TEST(CliWire, ARefusedHeaderSendsNothing)
{
    CannedServer server({multistatus_reply()});
    // A space is not allowed in a header name; the refusal must come before any connection, as the
    // empty record shows.
    ToolResult r = run_tool({"--server", server.url("/dav/"), "--header", "Bad Name: x", "list"});
    EXPECT_EQ(r.status, 9) << r.err;  // KOLV_ERR_UNSAFE_PATH: a header that could split
    EXPECT_TRUE(server.requests().empty());
}

TEST(CliWire, CatReadsOnAfterAnHonestShortWindowUntilTheTotal)
{
    // No size in the stat: the first Content-Range total tells it.
    const std::string a(100, 'a'), b(200, 'b');
    CannedServer server({file_stat_reply(-1), partial(0, a, "300"), partial(100, b, "300")});
    ToolResult r = run_tool({"--server", server.url("/dav/"), "cat", "/f.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, a + b);
    std::vector<std::string> rq = server.requests();
    ASSERT_EQ(rq.size(), 3u);
    // With the size unknown, the first request asks for a full window of 4 MiB, 4194304 bytes, so
    // its last offset is 4194303.
    EXPECT_EQ(header_of(rq[1], "Range"), "bytes=0-4194303");
    // The first answer brought bytes 0 to 99 and named a total of 300, so the next window starts
    // at 100 and stops at 299 instead of running to 4 MiB.
    EXPECT_EQ(header_of(rq[2], "Range"), "bytes=100-299");
}

TEST(CliWire, CatFailsWhenTheServerStopsShortAndKeepsAnExistingOutput)
{
    TempDir dir;
    const std::string out = dir.path() + "/kept.bin";
    write_file(out, "precious");
    // The stat says 300 bytes; the first window brings 100 of them, and the
    // answer to the second ends after 50 of the 200 it announced.
    CannedServer server({file_stat_reply(300), partial(0, std::string(100, 'a'), "*"),
                         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-299/300\r\n"
                         "Content-Length: 200\r\n\r\n" +
                             std::string(50, 'b')});
    ToolResult r = run_tool({"--server", server.url("/dav/"), "cat", "-o", out, "/f.bin"});
    EXPECT_EQ(r.status, 2) << r.err;  // as a transport failure
    // The new bytes must not reach the old file until the read is complete, so a failure halfway
    // leaves it untouched.
    EXPECT_EQ(read_file(out), "precious");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.bin"})
        << "a temporary file was left beside the output";
}

TEST(CliWire, CatFailsWhenTheFileChangesSizeWhileItIsRead)
{
    // The stat and the first window say 300 bytes; the second answer is the
    // whole file, now of 100 bytes.
    const std::string a(100, 'a');
    CannedServer changed({file_stat_reply(300), partial(0, a, "300"),
                          "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + a});
    ToolResult r = run_tool({"--server", changed.url("/dav/"), "cat", "/f.bin"});
    // A 200 in place of a 206 brings the file from its start. Taking its 100 bytes as the next
    // piece would join two versions, so the read must fail.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the file changed while it was read (300 bytes, now 100)"),
              std::string::npos)
        << r.err;
}

TEST(CliWire, AnEmptyFileIsReadWithoutARangedRequest)
{
    // Only the stat has an answer here; the single request counted below shows that no GET
    // followed.
    CannedServer server({file_stat_reply(0)});
    TempDir dir;
    ToolResult r =
        run_tool({"--server", server.url("/dav/"), "cat", "-o", dir.path() + "/e", "/f.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing was received, yet the output must still be created, empty.
    EXPECT_TRUE(file_exists(dir.path() + "/e"));
    EXPECT_EQ(read_file(dir.path() + "/e"), "");
    EXPECT_EQ(server.requests().size(), 1u);
}

// A .part left by an interrupted get: the first bytes, stamped with the
// remote file's entity tag.
void leave_part(const std::string &part, const std::string &bytes)
{
    write_file(part, bytes);
    // The stamp is the entity tag with its quotes and a newline, the same text that an interrupted
    // get is expected to leave further down.
    write_file(part + ".validator", "\"e1\"\n");
}

TEST(CliWire, GetContinueResumesThePartWithIfRange)
{
    TempDir dir;
    const std::string local = dir.path() + "/f.bin";
    leave_part(local + ".part", "0123");
    // Four of ten bytes are there already, so the server has only the last six, from offset 4.
    CannedServer server({file_stat_reply(10), partial(4, "456789", "10")});
    ToolResult r = run_tool({"--server", server.url("/dav/"), "get", "-c", "/f.bin", local});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(local), "0123456789");
    EXPECT_FALSE(file_exists(local + ".part"));
    std::vector<std::string> rq = server.requests();
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(header_of(rq[1], "Range"), "bytes=4-9");
    // With If-Range the server sends the range only if the tag still fits, and otherwise the whole
    // file, so old and new bytes cannot be mixed.
    EXPECT_EQ(header_of(rq[1], "If-Range"), "\"e1\"");
}

TEST(CliWire, GetContinueStartsOverWhenTheFileChanged)
{
    TempDir dir;
    const std::string local = dir.path() + "/f.bin";
    // Changed after the stat: If-Range fails and the whole new file comes.
    leave_part(local + ".part", "0123");
    // The 200 answers the conditional range; a second whole copy is queued behind it for a request
    // made on starting over.
    CannedServer server({file_stat_reply(10), reply("200 OK", "", "abcdefghij"),
                         reply("200 OK", "", "abcdefghij")});
    ToolResult r = run_tool({"--server", server.url("/dav/"), "get", "-c", "/f.bin", local});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("starting over"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(local), "abcdefghij");

    // Without a stamp the part is not known to be the file's: read anew.
    write_file(local + ".part", "0123");
    // The answer begins at 0: with no stamp beside it, the "0123" on disk must not be built on,
    // and the range below is 0-9 instead of 4-9.
    CannedServer again({file_stat_reply(10), partial(0, "abcdefghij", "10")});
    r = run_tool({"--server", again.url("/dav/"), "get", "-c", "/f.bin", local});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(local), "abcdefghij");
    EXPECT_FALSE(file_exists(local + ".part.validator"));
    ASSERT_EQ(again.requests().size(), 2u);
    EXPECT_EQ(header_of(again.requests()[1], "Range"), "bytes=0-9");

    // A symlink at the .part's name is removed, its target never written.
    const std::string victim = dir.path() + "/victim";
    write_file(victim, "keep me");
    // symlink fails if the name exists, so whatever is there goes first; when there is nothing,
    // the failed unlink does no harm.
    unlink((local + ".part").c_str());
    ASSERT_EQ(symlink(victim.c_str(), (local + ".part").c_str()), 0);
    CannedServer linked({file_stat_reply(10), partial(0, "abcdefghij", "10")});
    r = run_tool({"--server", linked.url("/dav/"), "get", "-c", "/f.bin", local});
    ASSERT_EQ(r.status, 0) << r.err;
    // Opening the .part through the link would have overwritten this file.
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read_file(local), "abcdefghij");
}

TEST(CliWire, GetContinueKeepsWhatArrivedWhenTheConnectionFails)
{
    TempDir dir;
    const std::string local = dir.path() + "/f.bin";
    const std::string a(100, 'a'), b(200, 'b');
    // The second window breaks off after 50 of its 200 bytes.
    CannedServer failing({file_stat_reply(300), partial(0, a, "300"),
                          "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-299/300\r\n"
                          "Content-Length: 200\r\nConnection: close\r\n\r\n" +
                              b.substr(0, 50)});
    // No .part exists yet, so -c starts from the beginning here, and the first window is 100
    // bytes.
    ToolResult r = run_tool({"--server", failing.url("/dav/"), "get", "-c", "/f.bin", local});
    EXPECT_EQ(r.status, 2) << r.err;  // a transport failure
    EXPECT_NE(r.err.find("--continue"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(local));
    // Only the finished window counts: the 50 bytes of the broken one are not kept, and the next
    // run goes on from 100, not 150.
    EXPECT_EQ(read_file(local + ".part"), a);

    // 100 bytes on disk and 200 from this server make the 300 that the stat gives.
    CannedServer rest({file_stat_reply(300), partial(100, b, "300")});
    r = run_tool({"--server", rest.url("/dav/"), "get", "-c", "/f.bin", local});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(local), a + b);
}

// Answers the stat, then a GET with the head and the first half of a body,
// and stalls there (at most 20 s) as a dying connection does.
class StallingServer {
public:
    StallingServer(std::string stat_reply, std::string half_reply)
        : replies_{std::move(stat_reply), std::move(half_reply)}
    {
        // If no socket could be had, no thread is started, which is why the destructor asks
        // joinable before it joins.
        listen_fd_ = loopback_socket(4, &port_);
        if (listen_fd_ >= 0) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~StallingServer()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            // Changed under the lock, so that serve cannot miss it between testing done_ and going
            // to sleep.
            done_ = true;
        }
        wake_.notify_all();
        // Wakes a serve still blocked in accept, as when the tool never made its second
        // connection. The socket is closed only after the join, so the thread never works on a
        // descriptor number that has been given out again.
        shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(listen_fd_);
    }
    std::string url(const std::string &path) const { return loopback_url(port_, path); }
    // Waits until the half body has gone out.
    bool wait_stalled()
    {
        std::unique_lock<std::mutex> g(lock_);
        // The condition is tested before sleeping, so a stall that came earlier counts too. False
        // means that 10 seconds passed without one.
        return wake_.wait_for(g, std::chrono::seconds(10), [this] { return stalled_; });
    }

private:
    void serve()
    {
        // One connection for each answer: the first is closed after the stat, the last is held
        // open for the stall.
        for (size_t i = 0; i < replies_.size(); i++) {
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                return;
            char buf[8192];
            std::string got;
            // Reads until the blank line that ends a request head, or until the client closes.
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, (size_t)n);
            }
            // MSG_NOSIGNAL turns a client that has gone into an error return; a SIGPIPE would end
            // the whole test program.
            send(fd, replies_[i].data(), replies_[i].size(), MSG_NOSIGNAL);
            if (i + 1 == replies_.size()) {
                std::unique_lock<std::mutex> g(lock_);
                // At this point the kernel has taken the bytes, which does not mean that the tool
                // has read or stored them.
                stalled_ = true;
                wake_.notify_all();
                // The wait gives up the lock while it sleeps, so wait_stalled and the destructor
                // can take it.
                wake_.wait_for(g, std::chrono::seconds(20), [this] { return done_; });
            }
            close(fd);
        }
    }

    std::vector<std::string> replies_;
    int listen_fd_ = -1, port_ = 0;
    // Both are shared between the test's thread and serve, and read or changed only under lock_.
    bool stalled_ = false, done_ = false;
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
};

long long size_of(const std::string &path)
{
    struct stat st;
    // -1 for a missing file is below any real size, so a loop waiting for the file to grow also
    // waits for it to appear.
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

TEST(CliWire, AnInterruptedGetLeavesAPartThatContinueCompletes)
{
    TempDir dir;
    const std::string local = dir.path() + "/f.bin", part = local + ".part";
    std::string whole(1000000, '\0');
    // The value depends on the place, so a resume at the wrong offset shows: byte 7 is 7 * 13 + 1
    // = 92, byte 100 is 1300 + 14 = 1314, cut to 34.
    for (size_t i = 0; i < whole.size(); i++)
        whole[i] = (char)(i * 13 + i / 7);
    // The head promises 1000000 bytes and 600000 follow, so the tool is left waiting for the rest.
    StallingServer stalling(file_stat_reply((long long)whole.size()),
                            "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
                                whole.substr(0, 600000));
    ToolRun run;
    run.args = {"--server", stalling.url("/dav/"), "get", "/f.bin", local};
    run.meanwhile = [&](pid_t pid) {
        // Once bytes are on disk (the library writes in blocks of 256 KiB), Ctrl-C.
        if (stalling.wait_stalled())
            for (int i = 0; i < 1000 && size_of(part) < 262144; i++)
                usleep(10000);
        // Sent even if the stall or the bytes never came, so the run ends either way. The wait
        // above is at most 1000 times 10 ms, about 10 seconds.
        kill(pid, SIGINT);
    };
    ToolResult r = run_tool(run);
    EXPECT_EQ(r.status, -1) << r.err;  // ended by the signal
    long long have = size_of(part);
    // How much was on disk when the signal came is a matter of timing, so only bounds are checked:
    // one block at least, and no more than the server sent.
    ASSERT_GE(have, 262144) << r.err;
    ASSERT_LE(have, 600000);
    // Whatever the length, the part must be an exact beginning of the file, or resuming from its
    // end would be wrong.
    EXPECT_EQ(read_file(part), whole.substr(0, (size_t)have));
    EXPECT_EQ(read_file(part + ".validator"), "\"e1\"\n");  // for --continue

    // The answer is built from the length found on disk: if 524288 bytes were kept, it starts
    // there and brings the other 475712.
    CannedServer rest({file_stat_reply((long long)whole.size()),
                       partial(have, whole.substr((size_t)have), "1000000")});
    ToolResult resumed = run_tool({"--server", rest.url("/dav/"), "get", "-c", "/f.bin", local});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(read_file(local) == whole);
    EXPECT_FALSE(file_exists(part));
    // The stamp has to go together with the part, or it would vouch for a later .part that it does
    // not belong to.
    EXPECT_FALSE(file_exists(part + ".validator"));
}

TEST(CliWire, AnInterruptedCatLeavesTheOutputAsItWas)
{
    TempDir dir;
    const std::string out = dir.path() + "/kept.bin";
    write_file(out, "precious");
    // Half of the announced range is sent, so cat is stopped in the middle of a window.
    StallingServer stalling(file_stat_reply(200000),
                            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-199999/200000"
                            "\r\nContent-Length: 200000\r\n\r\n" +
                                std::string(100000, 'x'));
    ToolRun run;
    run.args = {"--server", stalling.url("/dav/"), "cat", "-o", out, "/f.bin"};
    run.meanwhile = [&](pid_t pid) {
        // The temporary file exists before the first read is sent.
        stalling.wait_stalled();
        // Sent whether or not the stall was seen, so that the tool is not left waiting on the
        // server.
        kill(pid, SIGINT);
    };
    ToolResult r = run_tool(run);
    // The tool must still end by the signal, although it has its temporary file to remove first.
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(read_file(out), "precious");
    // Only the old output is left: the temporary file beside it is gone.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.bin"});
}

}  // namespace
