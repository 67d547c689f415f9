#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolv_tool {

namespace {

// Read by the signal handler, which may not allocate: fixed storage,
// changed only with the signals blocked.
char g_path[4096];
bool g_remove;
struct timespec g_stamp[2];

void handle(int sig)
{
    if (g_path[0]) {
        if (g_remove)
            unlink(g_path);
        else
            utimensat(AT_FDCWD, g_path, g_stamp, AT_SYMLINK_NOFOLLOW);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void times_of(long long mtime_ms, struct timespec out[2])
{
    out[0].tv_sec = 0;
    out[0].tv_nsec = UTIME_OMIT;
    out[1].tv_sec = (time_t)(mtime_ms / 1000);
    out[1].tv_nsec = (long)(mtime_ms % 1000) * 1000000L;
}

void arm(const std::string &path, bool remove, long long mtime_ms)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    bool fits = path.size() < sizeof g_path;
    memcpy(g_path, fits ? path.c_str() : "", fits ? path.size() + 1 : 1);
    g_remove = remove;
    times_of(mtime_ms, g_stamp);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, g_path[0] ? handle : SIG_DFL);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void remove_on_interrupt(const std::string &path)
{
    arm(path, true, 0);
}

void stamp_on_interrupt(const std::string &path, long long mtime_ms)
{
    if (mtime_ms >= 0)
        arm(path, false, mtime_ms);
}

void leave_on_interrupt()
{
    arm("", false, 0);
}

bool stamp_file(int fd, long long mtime_ms)
{
    if (mtime_ms < 0)
        return false;
    struct timespec t[2];
    times_of(mtime_ms, t);
    return futimens(fd, t) == 0;
}

bool stamp_path(const std::string &path, long long mtime_ms)
{
    if (mtime_ms < 0)
        return false;
    struct timespec t[2];
    times_of(mtime_ms, t);
    return utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}

}  // namespace kolv_tool
