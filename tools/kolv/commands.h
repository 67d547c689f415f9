// The tool's commands: their table (names, help, accepted options, operand
// counts) and the functions that run them.
#ifndef KOLV_TOOL_COMMANDS_H
#define KOLV_TOOL_COMMANDS_H

#include <stddef.h>

#include <string>
#include <vector>

#include "args.h"
#include "session.h"

namespace kolv_tool {

struct Invocation {
    const Args &args;
    const Session &session;
    const std::vector<std::string> &operands;
};

struct Command {
    const char *name;     // "list", or "tovel list" for a sub-command
    const char *alias;    // another name, or nullptr
    const char *usage;    // operands and options after the name
    const char *summary;  // one line for the command overview
    const char *help;     // the rest of the command's help text
    const char *options;  // the command options it accepts, space separated
    int min_operands;
    int max_operands;
    bool has_settings;  // takes --settings, which may name the server
    int (*run)(const Invocation &);
};

// The command named by the first words (one, or two for "tovel X"); sets
// *used to the number of words it took. nullptr when none matches.
const Command *find_command(const std::vector<std::string> &words, size_t *used);

// Help on stdout: the overview, or one command's.
void print_overview();
void print_command_help(const Command &c);
// The help of the "tovel" command group: its commands and the settings.
void print_tovel_help();
// Whether c accepts the command option name (global options always count).
bool accepts_option(const Command &c, const std::string &name);

int run_list(const Invocation &in);
int run_stat(const Invocation &in);
int run_cat(const Invocation &in);
int run_get(const Invocation &in);
int run_put(const Invocation &in);
int run_mkdir(const Invocation &in);
int run_rm(const Invocation &in);
int run_mv(const Invocation &in);
int run_cp(const Invocation &in);
int run_du(const Invocation &in);
int run_get_tree(const Invocation &in);
int run_put_tree(const Invocation &in);
int run_sync(const Invocation &in);
int run_quota(const Invocation &in);
int run_propget(const Invocation &in);
int run_propset(const Invocation &in);
int run_lock(const Invocation &in);
int run_unlock(const Invocation &in);
int run_find(const Invocation &in);
int run_tovel_validate(const Invocation &in);
int run_tovel_list(const Invocation &in);
int run_tovel_stream_url(const Invocation &in);

}  // namespace kolv_tool

#endif
