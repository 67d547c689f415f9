/*
 * Runs a program as a child process with its three standard streams redirected, and collects its
 * output, its exit and its memory peak. The child arranges its descriptors, directory, limits and
 * signals before execve, while the parent closes the ends it does not use and lets exchange feed
 * and drain the rest. The streams come first, then the optional side thread is joined, and the
 * child is reaped last.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace {

struct Reader {
    int fd;
    std::string *into;
};

// Feeds in, repeat times, to in_fd and reads the readers until all of them
// are closed (a pseudo-terminal's master reports an error once the child is
// gone).
void exchange(std::vector<Reader> readers, const std::string &in, long long repeat, int in_fd)
{
    const long long total = (long long)in.size() * repeat;
    long long written = 0;
    // Nothing to send: the child gets end of file at once, and the modulo below never divides by
    // zero.
    if (total <= 0) {
        close(in_fd);
        in_fd = -1;
    }
    while (!readers.empty() || in_fd >= 0) {
        std::vector<pollfd> p;
        for (const Reader &r : readers)
            p.push_back({r.fd, POLLIN, 0});
        if (in_fd >= 0)
            p.push_back({in_fd, POLLOUT, 0});
        if (poll(p.data(), p.size(), 60000) <= 0)
            return;
        // in_fd was pushed last, so back() is its entry. An error event counts too: if the child
        // closed its stdin, the write fails and the descriptor is dropped.
        if (in_fd >= 0 && p.back().revents) {
            // Position within the current copy: with in "abc" and repeat 2, written 4 gives offset
            // 1, so "bc" goes out next.
            size_t at = (size_t)(written % (long long)in.size());
            ssize_t put = write(in_fd, in.data() + at, in.size() - at);
            written += put > 0 ? put : 0;
            if (put <= 0 || written == total) {
                close(in_fd);
                in_fd = -1;
            }
        }
        // Going backwards keeps p[i] matched to readers[i], since an erase moves only entries
        // already visited.
        for (size_t i = readers.size(); i-- > 0;) {
            if (!p[i].revents)
                continue;
            char buf[65536];
            ssize_t got = read(readers[i].fd, buf, sizeof buf);
            if (got > 0) {
                readers[i].into->append(buf, (size_t)got);
            } else {
                close(readers[i].fd);
                readers.erase(readers.begin() + (long)i);
            }
        }
    }
}

}  // namespace

ToolResult run_tool(const ToolRun &run)
{
    ToolResult r;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) || pipe(in_pipe))
        return r;
    // openpty fills master and slave in the order of a pipe's read and write ends, so the code
    // below treats both alike.
    bool made = run.err_on_terminal
                    ? openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) == 0
                    : pipe(err_pipe) == 0;
    if (!made)
        return r;
    // The child's argument and environment vectors are built before the
    // fork: the test's server threads may hold the heap's lock at that
    // moment, and a child that allocates would then wait for ever.
    std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), run.env.begin(), run.env.end());
    // These hold pointers into the strings of env, prog and args, which must stay unchanged until
    // the fork.
    std::vector<char *> envp, argv;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string prog = KOLV_TOOL;
    argv.push_back(&prog[0]);
    std::vector<std::string> args = run.args;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Without this, writing to a tool that has closed its stdin would kill the test process. The
    // setting outlasts the call, and the tool inherits it through execve.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        // A session of its own has no controlling terminal: the tool can
        // never stop to ask the developer's terminal for a password.
        setsid();
        dup2(in_pipe[0], 0);
        int out_fd = run.out_path.empty() ? out_pipe[1]
                                          : open(run.out_path.c_str(), O_WRONLY | O_CREAT, 0666);
        dup2(out_fd, 1);
        dup2(err_pipe[1], 2);
        // Descriptors 0 to 2 are now copies. A leftover in_pipe[1] would keep the tool from ever
        // seeing the end of its input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (!run.dir.empty() && chdir(run.dir.c_str()) != 0)
            _exit(127);
        for (auto limit : {std::make_pair(RLIMIT_FSIZE, run.file_size_limit),
                           std::make_pair(RLIMIT_AS, run.address_space_limit)}) {
            struct rlimit lim = {(rlim_t)limit.second, (rlim_t)limit.second};
            if (limit.second >= 0)
                setrlimit(limit.first, &lim);
        }
        for (int sig : run.ignored_signals)
            signal(sig, SIG_IGN);
        execve(prog.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held a write end itself, its reads would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::thread beside;
    if (run.meanwhile)
        beside = std::thread(run.meanwhile, pid);
    exchange({{out_pipe[0], &r.out}, {err_pipe[0], &r.err}}, run.in, run.in_repeat, in_pipe[1]);
    // Joined before wait4: until it is reaped, the child's process id cannot pass to another
    // process, so meanwhile cannot signal a stranger.
    if (beside.joinable())
        beside.join();
    int st = 0;
    struct rusage use = {};
    wait4(pid, &st, 0, &use);
    r.peak_rss_kb = use.ru_maxrss;
    // Exit code 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return r;
}

ToolResult run_tool(const std::vector<std::string> &args)
{
    ToolRun run;
    run.args = args;
    return run_tool(run);
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
