#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "interrupt.h"
#include "report.h"

namespace kolv_tool {

bool write_all(int fd, const unsigned char *data, size_t n)
{
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        n -= (size_t)put;
    }
    return true;
}

bool is_stdout_name(const std::string &name)
{
    return name.empty() || name == "-";
}

namespace {

// The descriptor that path names (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), -1 for any other path. Opening such a name anew fails
// for a socket, and would start over at the beginning of a file.
int descriptor_named(const std::string &path)
{
    if (path == "/dev/stdout" || path == "/dev/stderr")
        return path == "/dev/stdout" ? 1 : 2;
    for (const char *dir : {"/dev/fd/", "/proc/self/fd/"}) {
        size_t n = strlen(dir);
        if (path.compare(0, n, dir) != 0 || path.size() == n || path.size() > n + 9 ||
            path.find_first_not_of("0123456789", n) != std::string::npos)
            continue;
        return atoi(path.c_str() + n);
    }
    return -1;
}

// A stream opened for writing: a descriptor named is duplicated, a socket
// connected to (open() refuses one), anything else opened as it is. -1
// with errno set when it cannot.
int open_stream(const std::string &path)
{
    int named = descriptor_named(path);
    if (named >= 0)
        return fcntl(named, F_DUPFD_CLOEXEC, 3);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

bool is_stream(const std::string &path)
{
    struct stat st;
    return descriptor_named(path) >= 0 ||
           (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

std::string rename_target(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return path;
    char *resolved = realpath(path.c_str(), nullptr);
    std::string out = resolved ? resolved : path;
    free(resolved);
    return out;
}

Output::Output(std::string target) : target_(std::move(target)) {}

Output::~Output()
{
    if (fd_ >= 0)
        close(fd_);
    if (!temp_.empty()) {
        leave_on_interrupt();
        unlink(temp_.c_str());
    }
}

bool Output::open()
{
    if (is_stdout_name(target_))
        return true;
    if (is_stream(target_)) {
        fd_ = open_stream(target_);
        if (fd_ < 0)
            complain(target_, strerror(errno));
        return fd_ >= 0;
    }
    target_ = rename_target(target_);
    std::string tmpl = target_ + ".kolv-XXXXXX";
    fd_ = mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd_ < 0) {
        complain(target_,
                 std::string("cannot create a temporary file beside it: ") + strerror(errno));
        return false;
    }
    temp_ = tmpl;
    remove_on_interrupt(temp_);
    // mkostemp makes the file private; the result keeps the mode of the file
    // it replaces, or gets a new file's usual one.
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        fchmod(fd_, st.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    return true;
}

bool Output::write(const unsigned char *data, size_t n)
{
    bool ok = fd_ >= 0 ? write_all(fd_, data, n) : fwrite(data, 1, n, stdout) == n;
    if (!ok)
        complain(fd_ >= 0 ? target_ : "stdout", strerror(errno));
    return ok;
}

bool Output::commit()
{
    if (fd_ < 0) {
        if (fflush(stdout) != 0) {
            complain("stdout", strerror(errno));
            return false;
        }
        return true;
    }
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0 || (!temp_.empty() && rename(temp_.c_str(), target_.c_str()) != 0)) {
        complain(target_, strerror(errno));
        return false;
    }
    leave_on_interrupt();
    temp_.clear();
    return true;
}

}  // namespace kolv_tool
