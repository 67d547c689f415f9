// Where the tool's output goes, against its built-in sample: stdout that
// refuses bytes.
#include <gtest/gtest.h>

#include "sample.h"
#include "tool_run.h"

namespace {

TEST(CliOutputs, AFullStdoutFailsEveryCommandWithTheReason)
{
    const std::vector<std::vector<std::string>> commands = {
        {"list", "/Music"},  {"list", "--json", "/Music"}, {"list", "-R", "/"},
        {"stat", kSong.path}, {"cat", kSong.path},         {"--help"},
    };
    for (const auto &args : commands) {
        ToolRun run;
        run.args = args;
        run.out_path = "/dev/full";
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_NE(r.err.find("kolv: stdout: No space left on device\n"), std::string::npos)
            << r.err;
    }
}

}  // namespace
