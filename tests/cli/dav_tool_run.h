// The tool run against an integration set-up's server, shared by the
// tool's integration tests.
#ifndef KOLV_CLI_DAV_TOOL_RUN_H
#define KOLV_CLI_DAV_TOOL_RUN_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dav_fixture.h"
#include "temp_dir.h"

// Runs the tool as a child process against the server of a Dav set-up and hands back its exit
// status with what it wrote to stdout and stderr. kolv() builds the arguments from the set-up,
// forks, and reads the two files once the child is reaped; local_file() writes the files to
// upload. A status of -1 means that there was no directory or no normal exit.
struct ToolOutcome {
    int status = -1;
    std::string out, err;
};

// The tool against this set-up's server, its output gathered in files.
inline ToolOutcome kolv(const Dav &dav, const std::vector<std::string> &args)
{
    TempDir dir("kolv-dav-tool");
    ToolOutcome r;
    if (dir.path().empty())
        return r;
    const std::string out = dir.path() + "/out", err = dir.path() + "/err";
    std::vector<std::string> argv = {KOLV_TOOL, "--server", dav.server().url};
    if (!dav.server().ca_file.empty())
        argv.insert(argv.end(), {"--cacert", dav.server().ca_file});
    const bool auth = dav.setup().auth != Auth::kNone;
    if (auth)
        argv.insert(argv.end(), {"--user", DavServer::kUser});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::string password = std::string("KOLV_PASSWORD=") + dav.setup().password;
        // Without authentication the second entry is null and ends the list early, so the tool
        // sees TZ alone.
        char *envp[] = {const_cast<char *>("TZ=UTC"), auth ? &password[0] : nullptr, nullptr};
        std::vector<char *> v;
        for (std::string &a : argv)
            v.push_back(&a[0]);
        v.push_back(nullptr);
        execve(v[0], v.data(), envp);
        // Reached if execve fails; _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = file_bytes(out);
    r.err = file_bytes(err);
    return r;
}

inline std::string local_file(const std::string &dir, const std::string &name,
                              const std::string &bytes)
{
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

#endif
