// The man page and the bash completion name every command and option that
// the tool's help lists. The help is read as it is printed, so a command or
// option added to the tool without its documentation fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tool_run.h"

namespace {

// The commands of the overview: the lower-case words that start each line
// of its "Commands:" section ("tovel stream-url ENTRY" gives "tovel
// stream-url").
std::vector<std::string> commands_of(const std::string &overview)
{
    std::vector<std::string> names;
    size_t at = overview.find("Commands:\n");
    size_t end = overview.find("\n\n", at);
    std::regex line_re("\n  ([a-z][a-z-]*(?: [a-z][a-z-]*)*)");
    std::string section = overview.substr(at, end - at);
    for (std::sregex_iterator it(section.begin(), section.end(), line_re), none; it != none; ++it)
        names.push_back((*it)[1]);
    return names;
}

// Every option a help text shows: each "--long" and each "-x" written as an
// option ("-o FILE", "-k, --insecure", "[-o FILE]").
void options_of(const std::string &help, std::set<std::string> *out)
{
    std::regex long_re("--[a-z][a-z0-9-]*");
    std::regex short_re("(?:^|[ \\[(])(-[A-Za-z])(?=[ ,\\]])");
    for (std::sregex_iterator it(help.begin(), help.end(), long_re), none; it != none; ++it)
        out->insert(it->str());
    for (std::sregex_iterator it(help.begin(), help.end(), short_re), none; it != none; ++it)
        out->insert((*it)[1]);
}

// What the help of the tool lists: its commands, and the options of the
// overview and of each command's help.
void read_help(std::vector<std::string> *commands, std::set<std::string> *options)
{
    ToolResult overview = run_tool({"--help"});
    ASSERT_EQ(overview.status, 0);
    *commands = commands_of(overview.out);
    ASSERT_GE(commands->size(), 10u) << overview.out;
    options_of(overview.out, options);
    for (const std::string &c : *commands) {
        std::vector<std::string> args = {"help"};
        size_t space = c.find(' ');
        args.push_back(c.substr(0, space));
        if (space != std::string::npos)
            args.push_back(c.substr(space + 1));
        ToolResult help = run_tool(args);
        EXPECT_EQ(help.status, 0) << c;
        options_of(help.out, options);
    }
}

bool names_word(const std::string &text, const std::string &word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        auto part_of_name = [](char ch) { return isalnum((unsigned char)ch) || ch == '-'; };
        bool before = at == 0 || !part_of_name(text[at - 1]);
        size_t after = at + word.size();
        if (before && (after == text.size() || !part_of_name(text[after])))
            return true;
    }
    return false;
}

TEST(CliDocs, ManPageAndCompletionNameEveryCommandAndOption)
{
    std::vector<std::string> commands;
    std::set<std::string> options;
    read_help(&commands, &options);
    EXPECT_TRUE(options.count("--server") && options.count("-o") && options.count("--json"));

    // roff writes a hyphen as "\-".
    std::string man = std::regex_replace(read_file(KOLV_MAN_PAGE), std::regex("\\\\-"), "-");
    std::string completion = read_file(KOLV_COMPLETION);
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    for (const std::string &c : commands) {
        EXPECT_TRUE(names_word(man, c)) << "the man page lacks the command " << c;
        std::string last = c.substr(c.rfind(' ') + 1);
        EXPECT_TRUE(names_word(completion, last)) << "the completion lacks " << c;
    }
    for (const std::string &o : options) {
        EXPECT_TRUE(names_word(man, o)) << "the man page lacks the option " << o;
        EXPECT_TRUE(names_word(completion, o)) << "the completion lacks the option " << o;
    }
}

// bash itself loads the completion (without the bash-completion package)
// and completes a command, a sub-command and an option.
TEST(CliDocs, BashCompletesWithTheScript)
{
    struct Case {
        const char *line;  // the words typed so far, the last one being completed
        const char *offered;
    } cases[] = {
        {"kolv mk", "mkdir"},
        {"kolv tovel str", "stream-url"},
        {"kolv --server x --net", "--netrc --netrc-file"},
        {"kolv list --sort s", "size"},
        // -q is a global option: every command takes it.
        {"kolv get --qu", "--quiet"},
        {"kolv put x --qu", "--quiet"},
        {"kolv list --qu", "--quiet"},
        {"kolv --qu", "--quiet"},
        {"kolv sync --dr", "--dry-run"},
    };
    for (const Case &c : cases) {
        std::string script = std::string("source '") + KOLV_COMPLETION + "'; COMP_WORDS=(" +
                             c.line +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kolv; "
                             "echo \"${COMPREPLY[*]}\"";
        std::string cmd =
            "bash -c \"" + std::regex_replace(script, std::regex("[\"$`]"), "\\$&") + "\"";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512] = "";
        std::string got = fgets(buf, sizeof buf, p) ? buf : "";
        pclose(p);
        EXPECT_EQ(got, std::string(c.offered) + "\n") << c.line;
    }
}

}  // namespace
