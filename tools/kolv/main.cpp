// kolv: the WebDAV client library from a shell.
//   kolv [global options] <command> [options] [operands]
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "dav.h"
#include "hints.h"
#include "kolv.h"
#include "report.h"
#include "session.h"

using namespace kolv_tool;

namespace {

int usage_error(const std::string &what, const std::string &message)
{
    complain(what, message);
    fprintf(stderr, "kolv: see \"kolv --help\"\n");
    print_local_failure_document(last_complaint());
    return kExitUsage;
}

// "help", "help COMMAND", "COMMAND --help"; false when words name no help.
bool help_wanted(const Args &args, std::vector<std::string> *topic)
{
    if (!args.words.empty() && args.words[0] == "help") {
        topic->assign(args.words.begin() + 1, args.words.end());
        return true;
    }
    *topic = args.words;
    return args.has("--help");
}

int show_help(const std::vector<std::string> &topic)
{
    size_t used = 0;
    const Command *c = find_command(topic, &used);
    if (c) {
        print_command_help(*c);
        return 0;
    }
    if (!topic.empty() && topic[0] == "tovel") {
        print_tovel_help();
        return 0;
    }
    if (topic.empty() || topic[0] == "help") {
        print_overview();
        return 0;
    }
    return usage_error(topic[0], "no such command");
}

int run_command_line(int argc, char **argv)
{
    Args args;
    std::string err;
    if (!parse_args(argc, argv, &args, &err))
        return usage_error("usage", err);
    set_json_failures(args.has("--json"));

    std::vector<std::string> topic;
    if (help_wanted(args, &topic))
        return show_help(topic);
    if (args.has("--version")) {
        printf("kolv (libtavrik-halvane-webdav-client %s)\n", kolv_version());
        return 0;
    }
    if (args.words.empty())
        return usage_error("usage", "give a command");

    size_t used = 0;
    const Command *c = find_command(args.words, &used);
    if (!c)
        return usage_error(args.words[0], "no such command");
    for (const auto &opt : args.options)
        if (!accepts_option(*c, opt.first))
            return usage_error(c->name, "takes no option " + opt.first);
    std::vector<std::string> operands(args.words.begin() + used, args.words.end());
    if ((int)operands.size() < c->min_operands || (int)operands.size() > c->max_operands)
        return usage_error(c->name, std::string("usage: kolv ") + c->name + " " + c->usage);

    // For lock, --timeout is the lock's span, not a limit of the exchange.
    if (c->run == run_lock && args.has("--timeout")) {
        args.options["--lock-timeout"] = args.options["--timeout"];
        args.options.erase("--timeout");
    }
    Session session;
    int rc = open_session(args, c->has_settings && args.has("--settings"), &session);
    // The media-source commands run on the library-wide connection, which
    // their handler table uses; every other command on a session.
    if (rc == 0 && !c->has_settings)
        use_session(session.main);
    if (rc == 0)
        rc = c->run(Invocation{args, session, operands});
    if (rc != 0)
        print_local_failure_document(last_complaint());
    return rc;
}

// What a command printed must have reached stdout: a full disk or a failing
// device is the command's failure, told with its reason, as cat does.
int with_output_checked(int status)
{
    int saved = fflush(stdout) != 0 ? errno : 0;
    bool failed = saved != 0 || ferror(stdout);
    if (fclose(stdout) != 0 && !failed) {
        saved = errno;
        failed = true;
    }
    // A failed command has told its own story, a write error on stdout
    // included; only a failure found now is news.
    if (!failed || (status != 0 && saved == 0))
        return status;
    complain("stdout", saved ? strerror(saved) : "the output could not be written");
    return status != 0 ? status : kExitUsage;
}

}  // namespace

int main(int argc, char **argv)
{
    // Beyond the file size limit (ulimit -f) a write then fails with EFBIG
    // instead of killing the tool, so the error path runs and removes its
    // partial file.
    signal(SIGXFSZ, SIG_IGN);
    // Into a file or a pipe, output leaves in large blocks: a write that
    // fails in the middle of a text then keeps its reason (errno) for the
    // check at the end instead of losing it to later calls.
    static char out_buffer[1 << 16];
    if (!isatty(STDOUT_FILENO))
        setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    int status;
    // Whatever a command runs into, the tool ends with a message and its own
    // failure status, never with an abort. The messages allocate nothing:
    // memory may be what ran out.
    try {
        status = run_command_line(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("kolv: out of memory\n", stderr);
        status = kExitUsage;
    } catch (const std::exception &e) {
        fprintf(stderr, "kolv: internal failure: %s\n", e.what());
        status = kExitUsage;
    } catch (...) {
        fputs("kolv: internal failure\n", stderr);
        status = kExitUsage;
    }
    return with_output_checked(status);
}
