// Runs the kolv tool as a child process and captures what it says.
#ifndef KOLV_TEST_CLI_TOOL_RUN_H
#define KOLV_TEST_CLI_TOOL_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "read_file.h"
#include "temp_dir.h"

struct ToolResult {
    int status = -1;            // exit status; -1 when the tool did not exit normally
    int signal = 0;             // the signal that ended it, 0 when it exited
    std::string out;            // stdout
    std::string err;            // stderr
    long long peak_rss_kb = 0;  // the tool's largest resident set (ru_maxrss)
};

struct ToolRun {
    std::vector<std::string> args;       // after the program name
    std::vector<std::string> env;        // NAME=value, on top of a clean environment
    std::string in;                      // standard input
    long long in_repeat = 1;             // in is written this many times, through a pipe
    std::string dir;                     // working directory; "" keeps the current one
    bool err_on_terminal = false;        // stderr is a pseudo-terminal
    long long file_size_limit = -1;      // RLIMIT_FSIZE in bytes (ulimit -f); -1: none
    long long address_space_limit = -1;  // RLIMIT_AS in bytes (ulimit -v); -1: none
    std::string out_path;                // stdout opened on this file; "": captured
    std::vector<int> ignored_signals;    // set to SIG_IGN before the tool starts
    // Runs on a thread of its own while the tool does, given its process id
    // (to signal it); the tool's end is awaited after it returns.
    std::function<void(pid_t)> meanwhile;
};

// The tool with a clean environment: no KOLV_* variable of the caller's, TZ
// set to UTC so that times print the same everywhere.
ToolResult run_tool(const ToolRun &run);
ToolResult run_tool(const std::vector<std::string> &args);

void write_file(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);

#endif
