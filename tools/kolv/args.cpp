/*
 * Turns argv into an Args in one pass: options are looked up in kOptions and filed under their
 * long name, and what is no option is kept in order as words. The parser does not know which
 * command is meant, so a known option that does not fit the command still passes here;
 * accepts_option in commands.cpp settles that, with the help of is_global_option. Args then
 * answers by long name from what parse_args stored.
 */
#include "args.h"

#include <string.h>

namespace kolv_tool {

namespace {

struct OptionSpec {
    const char *name;
    // 0 marks an option without a short form.
    char short_name;
    bool takes_value;
    bool global;
};

// --recursive has two rows so that -R and -r end up under one long name. Both rows need the same
// flags, as find_long stops at the first of them.
constexpr OptionSpec kOptions[] = {
    {"--server", 0, true, true},         {"--user", 0, true, true},
    {"--password-file", 0, true, true},  {"--user-agent", 0, true, true},
    {"--header", 0, true, true},         {"--prop-list", 0, false, true},
    {"--timeout", 0, true, true},        {"--demo", 0, false, true},
    {"--allow-writes", 0, false, true},  {"--help", 'h', false, true},
    {"--version", 0, false, true},       {"--netrc", 0, false, true},
    {"--netrc-file", 0, true, true},     {"--bearer-file", 0, true, true},
    {"--cacert", 0, true, true},         {"--insecure", 'k', false, true},
    {"--verbose", 'v', false, true},     {"--connect-timeout", 0, true, true},
    {"--speed-limit", 0, true, true},    {"--speed-time", 0, true, true},
    {"--json", 0, false, false},         {"--depth", 0, true, false},
    {"--range", 0, true, false},         {"--output", 'o', true, false},
    {"--settings", 0, true, false},      {"--continue", 'c', false, false},
    {"--recursive", 'R', false, false},  {"--sort", 0, true, false},
    {"--quiet", 'q', false, true},       {"--parents", 'p', false, false},
    {"--name", 0, true, false},          {"--type", 0, true, false},
    {"--no-clobber", 'n', false, false}, {"--jobs", 'j', true, false},
    {"--dry-run", 0, false, false},      {"--delete", 0, false, false},
    {"--lock-token", 0, true, false},    {"--recursive", 'r', false, false},
    {"--depth-limit", 0, true, false},   {"--entry-limit", 0, true, false},
    {"--request-limit", 0, true, false},
};

const OptionSpec *find_long(const std::string &name)
{
    for (const OptionSpec &o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

const OptionSpec *find_short(char c)
{
    for (const OptionSpec &o : kOptions)
        if (o.short_name == c)
            return &o;
    return nullptr;
}

// A password typed on the command line is visible to every user of the
// machine (ps, /proc) and lands in shell history, so the tool refuses any
// spelling of such an option outright, without echoing it.
bool is_password_option(const std::string &arg)
{
    // The comparison includes the "=", so "--password-file" passes: its 11th character is "-".
    return arg == "--password" || arg.compare(0, 11, "--password=") == 0 || arg == "--pass" ||
           arg.compare(0, 7, "--pass=") == 0;
}

}  // namespace

std::string Args::value(const std::string &name) const
{
    auto it = options.find(name);
    return it == options.end() || it->second.empty() ? std::string() : it->second.back();
}

std::vector<std::string> Args::values(const std::string &name) const
{
    auto it = options.find(name);
    return it == options.end() ? std::vector<std::string>() : it->second;
}

bool is_global_option(const std::string &name)
{
    const OptionSpec *o = find_long(name);
    return o && o->global;
}

// On failure out keeps what was parsed before the offending argument.
bool parse_args(int argc, char **argv, Args *out, std::string *err)
{
    bool only_operands = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" is a word, since commands take it for standard input or output.
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            out->words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        if (is_password_option(arg)) {
            *err = "passwords are never taken from the command line: set KOLV_PASSWORD or use "
                   "--password-file FILE";
            return false;
        }
        const OptionSpec *opt;
        std::string value;
        bool inline_value = false;
        if (arg[1] == '-') {
            size_t eq = arg.find('=');
            opt = find_long(arg.substr(0, eq));
            if (eq != std::string::npos) {
                // The split is at the first "=": "--header=A: b=c" gives "A: b=c", and "--output="
                // gives an empty value instead of taking the next argument.
                value = arg.substr(eq + 1);
                inline_value = true;
            }
        } else {
            // Short options are not bundled and take no attached value: "-rn" and "-j4" are longer
            // than two characters and end up unknown.
            opt = arg.size() == 2 ? find_short(arg[1]) : nullptr;
        }
        if (!opt) {
            *err = "unknown option " + arg.substr(0, arg.find('='));
            return false;
        }
        if (opt->takes_value && !inline_value) {
            if (i + 1 >= argc) {
                *err = std::string("option ") + opt->name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "-o -" works and a value may
            // begin with a dash.
            value = argv[++i];
        } else if (!opt->takes_value && inline_value) {
            *err = std::string("option ") + opt->name + " takes no value";
            return false;
        }
        // A flag stores an empty string, which is enough for has() to be true. Repeats add up: "-o
        // a -o b" gives {"a", "b"}, of which value() returns "b".
        out->options[opt->name].push_back(value);
    }
    return true;
}

}  // namespace kolv_tool
