// kolv: the WebDAV client library from a shell.
//   kolv [global options] <command> [options] [operands]
#include <signal.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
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

}  // namespace

int main(int argc, char **argv)
{
    // Beyond the file size limit (ulimit -f) a write then fails with EFBIG
    // instead of killing the tool, so the error path runs and removes its
    // partial file.
    signal(SIGXFSZ, SIG_IGN);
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

    Session session;
    int rc = open_session(args, c->has_settings && args.has("--settings"), &session);
    if (rc == 0)
        rc = c->run(Invocation{args, session, operands});
    if (rc != 0)
        print_local_failure_document(last_complaint());
    return rc;
}
