// The tool's command line: help for every command, usage errors, the exit
// statuses, and the password, which is never taken from the command line.
#include <gtest/gtest.h>

#include "kolv_version.h"
#include "sample.h"
#include "tool_run.h"

namespace {

// Runs the tool as a user would and checks its exit status, stdout and stderr: first the help and
// the usage errors, then how result codes become statuses, then where credentials may come from.
// Runs without --server still find kSong and /Music, so most tests need no server of their own.
// words turns a command name into arguments, and authorization_with reads the password back out of
// the tool's output. A new command belongs in this list, which drives the check that each one has
// help.
const char *const kCommands[] = {
    "list",  "ls", "stat", "cat", "read",           "get",        "put",
    "mkdir", "rm", "mv",   "cp",  "tovel validate", "tovel list", "tovel stream-url"};

// Splits at the first space only, so "tovel list" gives two arguments and "rm" one. In a name of
// three words the last two would stay together as one argument.
std::vector<std::string> words(const std::string &command)
{
    std::vector<std::string> w;
    size_t space = command.find(' ');
    w.push_back(command.substr(0, space));
    if (space != std::string::npos)
        w.push_back(command.substr(space + 1));
    return w;
}

TEST(CliOptions, HelpOverviewNamesEveryCommandAndTheExitStatuses)
{
    for (const char *flag : {"--help", "-h", "help"}) {
        ToolResult r = run_tool({flag});
        ASSERT_EQ(r.status, 0) << flag;
        // rfind with position 0 can only match at the very start, so this tests for a prefix.
        EXPECT_EQ(r.out.rfind("usage: kolv [global options] <command>", 0), 0u);
        // Each name must begin a line, indented by two spaces, and be followed by a space, so
        // neither a longer name nor a mention in running text can stand in for it.
        for (const char *c : {"list", "stat", "cat", "get", "put", "mkdir", "rm", "mv", "cp",
                              "tovel validate", "tovel list", "tovel stream-url"})
            EXPECT_NE(r.out.find("\n  " + std::string(c) + " "), std::string::npos) << c;
        EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
        EXPECT_NE(r.out.find("KOLV_PASSWORD"), std::string::npos);
    }
}

TEST(CliOptions, EveryCommandHasHelp)
{
    for (const char *command : kCommands) {
        // The two ways to ask for help: "tovel list --help" is built in after, "help tovel list"
        // in before. The copy stops at end() - 1 to leave out the "--help" that was just appended.
        std::vector<std::string> after = words(command), before = {"help"};
        after.push_back("--help");
        before.insert(before.end(), after.begin(), after.end() - 1);
        for (const auto &args : {after, before}) {
            ToolResult r = run_tool(args);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_EQ(r.out.rfind("usage: kolv [global options] ", 0), 0u) << command << r.out;
            // A blank line shows that more than the usage line is printed.
            EXPECT_NE(r.out.find("\n\n"), std::string::npos) << command;
            EXPECT_EQ(r.err, "") << command;
        }
    }
    EXPECT_NE(run_tool({"rm", "--help"}).out.find("--allow-writes"), std::string::npos);
    EXPECT_NE(run_tool({"tovel", "list", "--help"}).out.find("--settings FILE"), std::string::npos);
    // help for an unknown command is a usage error, not a fallback to the overview.
    EXPECT_EQ(run_tool({"help", "frobnicate"}).status, 1);
    // The group's own help, listing its commands and the settings.
    for (const auto &args : {std::vector<std::string>{"tovel", "--help"}, {"help", "tovel"}}) {
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: kolv [global options] tovel <command>", 0), 0u) << r.out;
        for (const char *sub : {"tovel validate ", "tovel list ", "tovel stream-url ", "FullUrl"})
            EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
    }
    EXPECT_NE(run_tool({"put", "--help"}).out.find("unnamed temporary file in $TMPDIR"),
              std::string::npos);
}

TEST(CliOptions, UsageErrorsExitWithOne)
{
    // Every line must fail in the parsing or checking of arguments. The "--timeout soon" line
    // shows the difference: port 1 refuses connections, which would exit with 2, so a 1 means the
    // value was refused before any connection was tried.
    const std::vector<std::vector<std::string>> errors = {
        {},              // no command
        {"frobnicate"},  // no such command
        {"tovel", "frobnicate"},
        {"list", "--frobnicate"},    // no such option
        {"list", "--range", "0-1"},  // an option of another command
        {"stat"},                    // a missing operand
        {"mv", "/a"},
        {"stat", "/a", "/b"},    // one too many
        {"list", "--depth"},     // an option without its value
        {"list", "--json=yes"},  // a flag with a value
        {"list", "--sort", "colour"},
        {"list", "-R", "--depth", "1"},
        {"cat", "--range", "9-1", kSong.path},
        {"--server", "http://127.0.0.1:1/", "--timeout", "soon", "list"},
        {"--header", "no colon", "list"},
    };
    for (const auto &args : errors) {
        ToolResult r = run_tool(args);
        // The first case has no arguments, so args[0] may not be read for it.
        EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args[0]) << ": " << r.err;
        EXPECT_NE(r.err.find("kolv: "), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliOptions, ExitStatusFollowsTheResultCode)
{
    // A library code of -n exits with 1 + n, which keeps 1 for the tool's own errors: -5 gives 6,
    // -10 gives 11. The tovel code -2 gives 22, clear of that range. Each case needs at least two
    // arguments, as the failure message prints args[1].
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"stat", kSong.path}, 0},
        {{"stat", "/Music/none.mp3"}, 6},                  // KOLV_ERR_NOT_FOUND -5
        {{"stat", "/Music/../etc"}, 9},                    // KOLV_ERR_UNSAFE_PATH -8
        {{"rm", kSong.path}, 8},                           // KOLV_ERR_NOT_ARMED -7
        {{"--allow-writes", "mkdir", "/Music"}, 7},        // KOLV_ERR_CONFLICT -6
        {{"cat", "--range", "0-0", "/Music"}, 1},          // a folder is refused before any GET
        {{"--server", "ftp://127.0.0.1/", "list"}, 11},    // KOLV_ERR_INVALID_ARG -10
        {{"tovel", "stream-url", "/Music/none.mp3"}, 22},  // TOVEL_E_NOTFOUND -2
    };
    for (const Case &c : cases) {
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        if (c.status != 0)
            EXPECT_NE(r.err.find("kolv: "), std::string::npos);
    }
}

TEST(CliOptions, ATransportFailureAgainstARealAddressExitsWithTwo)
{
    // Port 1 on loopback: nothing listens, the connection is refused at once.
    ToolResult r = run_tool({"--server", "http://127.0.0.1:1/dav/", "--timeout", "5", "list"});
    EXPECT_EQ(r.status, 2) << r.err;
    // A server was named, so the message must not speak of demo mode.
    EXPECT_EQ(r.err.find("demo mode"), std::string::npos);
}

TEST(CliOptions, PasswordsOnTheCommandLineAreRefusedUnread)
{
    const std::string secret = "hunter2-on-the-command-line";
    // The option is tried before and after the command, with its value as a separate word and
    // after "=", and under the short name --pass. A form that was merely unknown would also exit
    // with 1, so the checks below ask for the hints to KOLV_PASSWORD and --password-file.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--user", "anna", "--password", secret, "list"},
          std::vector<std::string>{"list", "--password=" + secret},
          std::vector<std::string>{"--pass", secret, "list"},
          std::vector<std::string>{"--pass=" + secret, "list"}}) {
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("KOLV_PASSWORD"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
        // The refusal must not repeat the value, or the password would end up in logs and on
        // screens.
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos);
    }
}

// The stream document carries the credentials the tool was given, so it
// shows which password reached the library.
std::string authorization_with(const std::vector<std::string> &env,
                               const std::vector<std::string> &extra)
{
    // The extra options go between --user and the command, so they have to be global ones. The
    // entry is given as JSON instead of a path.
    ToolRun run;
    run.env = env;
    run.args = {"--user", "anna"};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    run.args.insert(run.args.end(), {"tovel", "stream-url", "{\"path\":\"/a.mp3\",\"size\":1}"});
    ToolResult r = run_tool(run);
    EXPECT_EQ(r.status, 0) << r.err;
    // The searched text is 23 characters long, so the value starts at at + 23 and runs to the next
    // quote. If the header is absent the result is empty, which matches none of the expected
    // values.
    size_t at = r.out.find("\"Authorization\":\"Basic ");
    return at == std::string::npos ? "" : r.out.substr(at + 23, r.out.find('"', at + 23) - at - 23);
}

TEST(CliOptions, ThePasswordComesFromTheEnvironmentOrAFile)
{
    // Base64 of "anna:from-env", "anna:from-file" and "anna:".
    EXPECT_EQ(authorization_with({"KOLV_PASSWORD=from-env"}, {}), "YW6xVXaxbx9oAKHsji==");
    TempDir dir;
    std::string file = dir.path() + "/pw";
    // Only the first line counts, and its "\r\n" is dropped whole: a "\r" left behind would change
    // the Base64 text.
    write_file(file, "from-file\r\nsecond line is not part of it\n");
    // Both sources are set here, and the file wins over the environment.
    EXPECT_EQ(authorization_with({"KOLV_PASSWORD=from-env"}, {"--password-file", file}),
              "YW5uYTpmcm9tLWZpbGU=");
    // A variable that is set but empty is an empty password, not a missing one, so the header is
    // still sent.
    EXPECT_EQ(authorization_with({"KOLV_PASSWORD="}, {}), "YW5uYTo=");

    ToolResult missing = run_tool({"--password-file", dir.path() + "/none", "list"});
    EXPECT_EQ(missing.status, 1);
}

TEST(CliOptions, FilesThatNeverEndAreReadOnlyAsFarAsNeeded)
{
    // /dev/zero yields neither a line break nor an end, so a reader stops only at its own bound:
    // 4096 bytes where one line is wanted, 1 MiB where the whole file is.
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--user", "anna", "--password-file", "/dev/zero", "list"},
         "kolv: /dev/zero: its first line is longer than 4096 bytes\n"},
        {{"--bearer-file", "/dev/zero", "list"},
         "kolv: /dev/zero: its first line is longer than 4096 bytes\n"},
        {{"--user", "anna", "--netrc-file", "/dev/zero", "list"},
         "kolv: /dev/zero: larger than 1048576 bytes\n"},
        {{"tovel", "validate", "--settings", "/dev/zero"},
         "kolv: /dev/zero: larger than 1048576 bytes\n"},
    };
    for (const Case &c : cases) {
        ToolRun run;
        run.args = c.args;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Where reading all of it once ran out of memory (sanitizers reserve
        // more address space than that for themselves).
        run.address_space_limit = 400LL << 20;
#endif
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(CliOptions, ACredentialMayHoldATabButNoOtherControlByte)
{
    const std::string refusal = "it must not contain a line break, a NUL or another control byte";
    TempDir dir;
    // The length is given because the constructor would otherwise stop at the NUL and write just
    // "pass". The 10 bytes are 4, the NUL, 4 and the line break.
    write_file(dir.path() + "/nul", std::string("pass\0word\n", 10));
    struct Case {
        std::vector<std::string> env, args;
        bool refused;
    } cases[] = {
        {{"KOLV_PASSWORD=pass\rX-Injected: 1"}, {}, true},
        {{"KOLV_PASSWORD=pass\x7fword"}, {}, true},
        {{}, {"--password-file", dir.path() + "/nul"}, true},
        {{"KOLV_PASSWORD=pw", "KOLV_USER=an\nna"}, {}, true},
        // What the library then makes of a tab is its own affair.
        {{"KOLV_PASSWORD=pass\tword"}, {}, false},
    };
    for (const Case &c : cases) {
        ToolRun run;
        run.env = c.env;
        // The case with two variables names its user through KOLV_USER, so --user is left out to
        // let that name be the one checked. A case given a second variable for another purpose
        // would lose its user here.
        if (c.env.size() < 2)
            run.args = {"--user", "anna"};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.args.push_back("list");
        ToolResult r = run_tool(run);
        // This checks both directions: the refusal must appear for the bad bytes and must not
        // appear for the tab. The status is checked for refusals only, since the tab run may end
        // either way.
        EXPECT_EQ(r.err.find(refusal) != std::string::npos, c.refused) << r.err;
        if (c.refused)
            EXPECT_EQ(r.status, 1) << r.err;
    }
}

TEST(CliOptions, ThePasswordIsNeverShownInDiagnostics)
{
    ToolRun run;
    run.env = {"KOLV_PASSWORD=pw-that-must-not-show"};
    // A missing path, a refused connection and JSON output each print through a different route.
    // The status is not checked, as only the text matters here.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--user", "anna", "stat", "/none"},
          std::vector<std::string>{"--user", "anna", "--server", "http://127.0.0.1:1/", "list"},
          std::vector<std::string>{"--user", "anna", "--json", "list", "/Music"}}) {
        run.args = args;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.err.find("pw-that-must-not-show"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("pw-that-must-not-show"), std::string::npos) << r.out;
    }
}

TEST(CliOptions, VersionNamesTheLibrary)
{
    ToolResult r = run_tool({"--version"});
    EXPECT_EQ(r.status, 0);
    // The macro is joined to its neighbours at compile time, so it must be a string literal. The
    // whole output is compared, so one extra line would fail.
    EXPECT_EQ(r.out, "kolv (libtavrik-halvane-webdav-client " KOLV_VERSION_TEXT ")\n");
}

}  // namespace
