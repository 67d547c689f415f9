#include "upload_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace kolv_tool {

UploadSource::~UploadSource()
{
    if (map_)
        munmap(map_, map_size_);
}

bool UploadSource::open(const std::string &path)
{
    return path == "-" ? read_stdin() : map(path);
}

const unsigned char *UploadSource::data() const
{
    if (from_stdin_)
        return reinterpret_cast<const unsigned char *>(held_.data());
    return static_cast<const unsigned char *>(map_);
}

size_t UploadSource::size() const
{
    return from_stdin_ ? held_.size() : map_ ? map_size_ : 0;
}

bool UploadSource::map(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    // The library takes the upload as one buffer: the file must fit the
    // address space (a few GiB on a 32-bit system).
    if (ok && (unsigned long long)st.st_size > (unsigned long long)SIZE_MAX) {
        errno = EFBIG;
        ok = false;
    }
    if (ok && st.st_size > 0) {
        map_size_ = (size_t)st.st_size;
        void *p = mmap(nullptr, map_size_, PROT_READ, MAP_PRIVATE, fd, 0);
        ok = p != MAP_FAILED;
        map_ = ok ? p : nullptr;
    }
    int saved = errno;
    if (fd >= 0)
        close(fd);
    if (!ok)
        complain(path, saved == EINVAL ? "not a regular file"
                       : saved == EFBIG || saved == ENOMEM
                           ? "too large to map into this system's address space"
                           : strerror(saved));
    return ok;
}

bool UploadSource::read_stdin()
{
    from_stdin_ = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            complain("standard input", strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        if (held_.size() + (size_t)n > kStdinMax) {
            complain("standard input", "more than " + std::to_string(kStdinMax >> 20) +
                                           " MiB: write it to a file and put that file");
            held_.clear();
            return false;
        }
        held_.append(buf, (size_t)n);
    }
}

}  // namespace kolv_tool
