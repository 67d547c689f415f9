#include "interrupt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace kolv_tool {

namespace {

// Read by the signal handler, which may not allocate: fixed storage,
// changed only with the signals blocked.
char g_path[4096];

void handle(int sig)
{
    if (g_path[0])
        unlink(g_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void arm(const std::string &path)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    bool fits = path.size() < sizeof g_path;
    memcpy(g_path, fits ? path.c_str() : "", fits ? path.size() + 1 : 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!signal_ignored(sig))
            signal(sig, g_path[0] ? handle : SIG_DFL);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool signal_ignored(int sig)
{
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void remove_on_interrupt(const std::string &path)
{
    arm(path);
}

void leave_on_interrupt()
{
    arm("");
}

}  // namespace kolv_tool
