// What the session puts on the wire and says about it, seen by loopback
// servers: the tool's user agent, the bearer token, the -v trace with its
// secrets redacted, reason phrases in errors, the limits that end a silent,
// trickling or never accepted exchange, and a download beyond the file size
// limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "canned_server.h"
#include "kolv_version.h"
#include "loopback_port.h"
#include "sample.h"
#include "tool_run.h"
#include "trickle_server.h"

namespace {

// Runs the tool against loopback servers and checks both ends: the requests a server recorded, and
// the tool's status, output and messages. Canned answers are put together by reply, often around
// kMultistatus, a listing with the single file a.mp3 of 5 bytes. Other servers stall on purpose,
// by trickling bytes or by never accepting, and there the short time limits given to the tool end
// the run. Status 1 stands for input or options refused before any exchange, 2 for a failed
// transport, and the tests rely on that difference.
const char kMultistatus[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
    "<D:response><D:href>/dav/a.mp3</D:href><D:propstat><D:prop><D:resourcetype/>"
    "<D:getcontentlength>5</D:getcontentlength></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";

// The length is taken from body, so the answer is always complete. extra is pasted in between
// header lines: it must be empty or whole lines, each with its own CRLF, as in "Set-Cookie:
// sid=cookie-secret\r\n".
std::string reply(const std::string &status_line, const std::string &extra, const std::string &body)
{
    return "HTTP/1.1 " + status_line +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "Connection: close\r\n\r\n" + body;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(CliSession, BearerTokenGoesOnTheWireOnlyAndTheTraceRedactsSecrets)
{
    TempDir dir;
    // Only the first line is the token; the second would show up in the Authorization check if the
    // whole file were sent.
    write_file(dir.path() + "/token", "tok-from-file-123\nnot part of it\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string token;
    } cases[] = {
        {{"--bearer-file", dir.path() + "/token"}, {}, "tok-from-file-123"},
        {{}, {"KOLV_BEARER=tok-from-env-456"}, "tok-from-env-456"},
    };
    for (const Case &c : cases) {
        // Each case gets its own server with one answer, so the request checked below can only
        // come from this run.
        CannedServer server(
            {reply("207 Multi-Status", "Set-Cookie: sid=cookie-secret\r\n", kMultistatus)});
        ToolRun run;
        run.env = c.env;
        run.args = {"--server", server.url("/dav/"), "-v", "--header", "Cookie: sid=sent-secret"};
        // The token option goes in before the command, with the other global options.
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.args.insert(run.args.end(), {"stat", "/a.mp3"});
        ToolResult r = run_tool(run);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> rq = server.requests();
        ASSERT_EQ(rq.size(), 1u);
        // The leading CRLF ties the match to the start of a header line and the closing one to its
        // end, so a longer token would not pass.
        EXPECT_TRUE(has(rq[0], "\r\nAuthorization: Bearer " + c.token + "\r\n")) << rq[0];
        EXPECT_TRUE(has(rq[0], "\r\nUser-Agent: kolv/" KOLV_VERSION_TEXT "\r\n")) << rq[0];

        // Lines with > were sent and those with < received. The names of secret headers stay in
        // the trace; only their values give way to [redacted].
        for (const char *line :
             {"> PROPFIND http://127.0.0.1:", "> User-Agent: kolv/" KOLV_VERSION_TEXT "\n",
              "> Depth: 0\n", "> Authorization: [redacted]\n", "> Cookie: [redacted]\n",
              "< HTTP 207 Multi-Status\n", "< Set-Cookie: [redacted]\n", "< Content-Length: "})
            EXPECT_TRUE(has(r.err, line)) << line << " in\n" << r.err;
        // One secret for each way in: the token, a cookie from the server and a cookie given with
        // --header. None may show in the trace or on standard output.
        for (const std::string &secret :
             {c.token, std::string("cookie-secret"), std::string("sent-secret")}) {
            EXPECT_FALSE(has(r.err, secret)) << r.err;
            EXPECT_FALSE(has(r.out, secret)) << r.out;
        }
    }
}

TEST(CliSession, BadBearerTokensAreRefusedBeforeAnyRequest)
{
    TempDir dir;
    write_file(dir.path() + "/spaced", "two words\n");
    CannedServer server({reply("207 Multi-Status", "", kMultistatus)});
    // A token with a space in it, a token file that does not exist, and a token together with a
    // user and password. The braces fill args first, then env.
    const std::vector<ToolRun> runs = {
        {{"--bearer-file", dir.path() + "/spaced", "list"}, {}},
        {{"--bearer-file", dir.path() + "/none", "list"}, {}},
        {{"--user", "anna", "list"}, {"KOLV_BEARER=tok", "KOLV_PASSWORD=pw"}},
    };
    // Copied, not referenced, because the server's address is put in front of the arguments.
    for (ToolRun run : runs) {
        run.args.insert(run.args.begin(), {"--server", server.url("/dav/")});
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "kolv: ")) << r.err;
    }
    // One server stood behind all three runs, so an empty record clears each of them.
    EXPECT_TRUE(server.requests().empty());
}

TEST(CliSession, ErrorTextsCarryTheReasonPhrase)
{
    // The answers are used in order: the first run meets the 404, the second the 423.
    CannedServer server({reply("404 Not Found", "", "gone"), reply("423 Locked", "", "")});
    ToolResult missing = run_tool({"--server", server.url("/dav/"), "stat", "/a.mp3"});
    EXPECT_EQ(missing.status, 6);
    EXPECT_TRUE(has(missing.err, "PROPFIND /a.mp3: HTTP 404 Not Found\n")) << missing.err;
    ToolResult locked = run_tool({"--server", server.url("/dav/"), "stat", "/a.mp3"});
    EXPECT_TRUE(has(locked.err, "HTTP 423 Locked")) << locked.err;
}

// A server that sends a byte now and then, or nothing after the head, ends
// the command after --speed-time instead of holding it.
TEST(CliSession, ATricklingOrSilentServerIsGivenUpOn)
{
    const std::string body(10000, 'x');
    const std::string get_head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    // sizeof counts the closing NUL, which is not sent, hence - 1. With one byte too many
    // announced, even a listing that arrived whole would look cut short.
    const std::string list_head =
        "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
        std::to_string(sizeof kMultistatus - 1) + "\r\n\r\n";
    struct Case {
        const char *what;
        std::string head, body;
        std::vector<std::string> command;
    } cases[] = {
        {"trickled download", get_head, body, {"get", "/a.mp3"}},
        {"trickled listing", list_head, kMultistatus, {"list"}},
        {"silent after the head", get_head, "", {"get", "/a.mp3"}},
    };
    for (const Case &c : cases) {
        TrickleServer server(c.head, c.body, 200);
        TempDir dir;
        ToolRun run;
        run.dir = dir.path();
        // Less than 100 bytes a second for 1 second ends the transfer, which keeps the three cases
        // short.
        run.args = {"--server", server.url("/dav/"), "--speed-time", "1", "--speed-limit", "100"};
        run.args.insert(run.args.end(), c.command.begin(), c.command.end());
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;  // KOLV_ERR_TRANSPORT
        // Without --continue, a get that was given up on must leave neither the file nor a part of
        // it.
        EXPECT_FALSE(file_exists(dir.path() + "/a.mp3")) << c.what;
        EXPECT_FALSE(file_exists(dir.path() + "/a.mp3.part")) << c.what;
    }
}

// A listening socket whose accept queue is full: the kernel drops further
// connection attempts, so a client's connect hangs as on a dead route.
class FullListener {
public:
    FullListener()
    {
        // The socket comes first because it fills in port_, which the address below needs. Nothing
        // in this class calls accept, so what gets into the queue stays there.
        fd_ = loopback_socket(0, &port_);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        for (int &c : fill_) {
            c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Non-blocking, so the call returns at once. The result is ignored: it does not matter
            // which of the three connections fits, only that the queue is full afterwards.
            connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        usleep(100000);  // the handshakes that fit complete
    }
    ~FullListener()
    {
        for (int c : fill_)
            close(c);
        close(fd_);
    }
    std::string url() const { return loopback_url(port_, "/dav/"); }

private:
    int fd_ = -1, port_ = 0;
    int fill_[3] = {-1, -1, -1};
};

TEST(CliSession, AConnectionThatIsNeverAcceptedEndsAfterTheConnectTimeout)
{
    FullListener server;
    // Without the option, the wait would last until some longer limit ran out.
    ToolResult r = run_tool({"--server", server.url(), "--connect-timeout", "1", "list"});
    EXPECT_EQ(r.status, 2) << r.err;  // KOLV_ERR_TRANSPORT
}

TEST(CliSession, SpeedLimitsAreCheckedAsOptions)
{
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--speed-limit", "-1"},
                                                {"--speed-limit", "fast"},
                                                {"--speed-time", "0"},
                                                {"--connect-timeout", "x"}}) {
        // The address is well formed, so the option alone is at fault: status 1 shows it was
        // refused as such, where a failed connection would give 2.
        std::vector<std::string> args = {"--server", "http://127.0.0.1:1/"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back("list");
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 1) << bad[0] << " " << bad[1];
        EXPECT_TRUE(has(r.err, bad[0])) << r.err;
    }
}

// Past the file size limit the kernel sends SIGXFSZ, which would kill the
// tool with the partial file left behind.
TEST(CliSession, ADownloadPastTheFileSizeLimitFailsAndCleansUp)
{
    TempDir dir;
    ToolRun run;
    run.dir = dir.path();
    // The limit is in bytes and must stay below the sample's size, or the download would succeed.
    run.file_size_limit = 100000;
    run.args = {"get", kSong.path, "song.mp3"};
    ToolResult r = run_tool(run);
    // run_tool reports -1 for a tool ended by a signal, so a positive status rules out both that
    // and success.
    EXPECT_GT(r.status, 0) << r.err;  // an exit of its own, not death by the signal
    EXPECT_FALSE(file_exists(dir.path() + "/song.mp3"));
    EXPECT_FALSE(file_exists(dir.path() + "/song.mp3.part"));
}

}  // namespace
