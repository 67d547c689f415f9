// Where the password comes from, against Apache behind Digest
// authentication: the environment, a netrc file, or the terminal, where it
// is typed without echo.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apache_suite.h"
#include "tool_run.h"

namespace {

// Checks each source the tool can take a password from, and that the password does not show up in
// its messages. run_on_terminal() gives the tool a pseudo-terminal and plays the user who types at
// the prompt; the other tests use run_tool(), where no terminal can be asked. The exit status
// tells the outcomes apart: 0 for accepted, 5 for refused by the server and 1 when the tool itself
// gives up.
struct TerminalResult {
    int status = -1;
    std::string screen;  // everything the terminal showed
};

// Runs the tool on a pseudo-terminal that is its controlling terminal and
// its stdin, stdout and stderr; types `typed` once a password prompt shows.
TerminalResult run_on_terminal(const std::vector<std::string> &args, const std::string &typed)
{
    TerminalResult r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<std::string> strings = {KOLV_TOOL};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &s : strings)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        // The environment holds neither KOLV_PASSWORD nor HOME, so the tool has to ask at the
        // terminal.
        char tz[] = "TZ=UTC", path[] = "PATH=/usr/bin:/bin";
        char *envp[] = {tz, path, nullptr};
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    bool typed_yet = false;
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    ssize_t n;
    // Reads until the tool's side of the terminal is closed, when read returns 0 or fails, or
    // until 30 seconds pass without output.
    while (poll(&p, 1, 30000) == 1 && (n = read(master, buf, sizeof buf)) > 0) {
        r.screen.append(buf, (size_t)n);
        // The prompt may arrive in pieces. It ends in a space, so a piece that stops inside a word
        // waits for more.
        if (!typed_yet && r.screen.find("Password for ") != std::string::npos &&
            r.screen.back() == ' ') {
            typed_yet = write(master, typed.data(), typed.size()) == (ssize_t)typed.size();
        }
    }
    // Closed before the wait: this hangs up the terminal, which by default ends a tool that still
    // sits there, and waitpid can return.
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class CliCredentials : public ApacheSuite {
protected:
    static std::string digest_url() { return server_->origin() + "/digest/"; }
};

TEST_F(CliCredentials, TheTerminalIsAskedWithoutEcho)
{
    const std::string pw = ApacheServer::kPassword;
    TerminalResult ok = run_on_terminal(
        {"--server", digest_url(), "--user", ApacheServer::kUser, "list"}, pw + "\n");
    EXPECT_EQ(ok.status, 0) << ok.screen;
    EXPECT_NE(ok.screen.find("Password for engine-user at 127.0.0.1: "), std::string::npos)
        << ok.screen;
    // The screen holds whatever the terminal echoed, so the password would be found here had echo
    // stayed on.
    EXPECT_EQ(ok.screen.find(pw), std::string::npos) << ok.screen;

    TerminalResult wrong = run_on_terminal(
        {"--server", digest_url(), "--user", ApacheServer::kUser, "list"}, "typed-wrong\n");
    EXPECT_EQ(wrong.status, 5) << wrong.screen;  // KOLV_ERR_AUTH
    EXPECT_EQ(wrong.screen.find("typed-wrong"), std::string::npos) << wrong.screen;
}

TEST_F(CliCredentials, WithoutATerminalAMissingPasswordIsAnError)
{
    ToolResult r = run_tool({"--server", digest_url(), "--user", ApacheServer::kUser, "list"});
    // Status 1 and not 5: the tool gives up by itself, without a refusal from the server.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no password given"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KOLV_PASSWORD"), std::string::npos) << r.err;
}

TEST_F(CliCredentials, UserAndPasswordComeFromTheEnvironmentOrANetrcFile)
{
    TempDir home;
    // The entry names the host without a port. It is written below another machine's entry, which
    // the tool must pass over.
    const std::string entry = std::string("machine 127.0.0.1 login ") + ApacheServer::kUser +
                              " password " + ApacheServer::kPassword + "\n";
    write_file(home.path() + "/.netrc", "machine elsewhere login x password y\n" + entry);
    // A default entry fits any host, so this file works without naming the server.
    write_file(home.path() + "/default-only", std::string("default login ") + ApacheServer::kUser +
                                                  " password " + ApacheServer::kPassword + "\n");
    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        // With a user but no password the tool stops with 1; with no user at all the request goes
        // out bare and the server's refusal gives 5.
        int status;
    } cases[] = {
        {"KOLV_USER", {}, {"KOLV_USER=engine-user", "KOLV_PASSWORD=engine-pass-4711"}, 0},
        {"--netrc", {"--netrc"}, {"HOME=" + home.path()}, 0},
        {"--netrc-file", {"--netrc-file", home.path() + "/default-only"}, {}, 0},
        {"--netrc with the user given",
         {"--netrc", "--user", ApacheServer::kUser},
         {"HOME=" + home.path()},
         0},
        // The entry is another user's: the tool has no password and no terminal.
        {"--netrc for another user",
         {"--netrc", "--user", "someone-else"},
         {"HOME=" + home.path()},
         1},
        {"a missing netrc file", {"--netrc-file", home.path() + "/none"}, {}, 1},
        {"no credentials at all", {}, {}, 5},
    };
    for (const Case &c : cases) {
        ToolRun run;
        run.args = {"--server", digest_url()};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.args.push_back("list");
        run.env = c.env;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // Holds for all cases, also those that fail after reading a netrc file with the password
        // in it.
        EXPECT_EQ(r.err.find(ApacheServer::kPassword), std::string::npos) << r.err;
    }
}

}  // namespace
