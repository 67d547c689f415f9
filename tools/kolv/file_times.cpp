/*
 * Sets a local file's times from a millisecond count.
 */
#include "file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kolv_tool {

bool stamp_path(const std::string &path, long long mtime_ms)
{
    if (mtime_ms < 0)
        return false;
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = (time_t)(mtime_ms / 1000);
    // 1500 ms becomes 1 s and 500000000 ns.
    t[0].tv_nsec = t[1].tv_nsec = (long)(mtime_ms % 1000) * 1000000L;
    return utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}

}  // namespace kolv_tool
