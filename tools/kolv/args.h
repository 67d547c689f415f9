// The command line: options may stand anywhere before "--", the words that
// are not options name the command and its operands.
#ifndef KOLV_TOOL_ARGS_H
#define KOLV_TOOL_ARGS_H

#include <map>
#include <string>
#include <vector>

namespace kolv_tool {

struct Args {
    std::map<std::string, std::vector<std::string>> options;  // by long name, e.g. "--json"
    std::vector<std::string> words;                           // command words, then operands

    bool has(const std::string &name) const { return options.count(name) != 0; }
    // The last value given for name, or "" when it was not given.
    std::string value(const std::string &name) const;
    std::vector<std::string> values(const std::string &name) const;
};

// Every option the tool knows, global or belonging to some command.
// Returns false with a message (which never quotes an option's value) in err.
bool parse_args(int argc, char **argv, Args *out, std::string *err);

// The global options, accepted with every command.
bool is_global_option(const std::string &name);

}  // namespace kolv_tool

#endif
