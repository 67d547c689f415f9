#include "upload_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "dav.h"
#include "report.h"

namespace kolv_tool {

namespace {

// Pieces in which standard input is copied to its spool file.
constexpr size_t kSpoolPiece = 1u << 20;

std::string temp_folder()
{
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A read-write file in dir that no name reaches, so that nothing is left
// behind however the tool ends; -1 with errno set when none can be made.
int unnamed_file(const std::string &dir)
{
#ifdef O_TMPFILE
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string name = dir + "/kolv-stdin-XXXXXX";
    int fd2 = mkstemp(&name[0]);
    if (fd2 >= 0) {
        unlink(name.c_str());
        fcntl(fd2, F_SETFD, FD_CLOEXEC);
    }
    return fd2;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

UploadSource::~UploadSource()
{
    if (fd_ >= 0)
        close(fd_);
}

bool UploadSource::open(const std::string &path)
{
    name_ = path == "-" ? "standard input" : path;
    return path == "-" ? spool_stdin() : open_file(path);
}

void UploadSource::select(long long start, long long count)
{
    next_ = start;
    end_ = start + count;
    given_ = 0;
}

bool UploadSource::open_file(const std::string &path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        complain(path, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        complain(path, "not a regular file");
        return false;
    }
    size_ = (long long)st.st_size;
    return true;
}

bool UploadSource::spool_stdin()
{
    const std::string dir = temp_folder();
    fd_ = unnamed_file(dir);
    if (fd_ < 0) {
        complain(name_, "no temporary file to hold it could be made in " + dir + ": " +
                            strerror(errno) + " (TMPDIR names the folder)");
        return false;
    }
    std::vector<char> piece(kSpoolPiece);
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            complain(name_, strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        if (!write_all(fd_, piece.data(), (size_t)n)) {
            complain(name_, "could not be held in a temporary file in " + dir + " after " +
                                std::to_string(size_) + " bytes: " + strerror(errno) +
                                " (TMPDIR names the folder)");
            return false;
        }
        size_ += n;
    }
}

// Whether the file no longer has the size it was opened with: an upload of
// it would be neither the old file nor the new one.
bool UploadSource::changed_size()
{
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        failure_ = strerror(errno);
        return true;
    }
    if ((long long)st.st_size == size_)
        return false;
    failure_ = "changed size while it was read (" + std::to_string(size_) + " bytes when opened, " +
               std::to_string((long long)st.st_size) + " now)";
    return true;
}

long long UploadSource::read(void *user, void *buf, size_t n)
{
    UploadSource *s = static_cast<UploadSource *>(user);
    long long left = s->end_ - s->next_;
    if (left <= 0)
        return 0;
    if ((unsigned long long)left < n)
        n = (size_t)left;
    ssize_t got;
    do
        got = pread(s->fd_, buf, n, (off_t)s->next_);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        s->failure_ = strerror(errno);
        return -1;
    }
    // A file that shrank ends early; one that grew is caught before its
    // last byte goes out, so the server never completes either.
    if ((got == 0 || got == left) && s->changed_size())
        return -1;
    if (got == 0) {  // the size is back, but these bytes are gone
        s->failure_ = "changed while it was read";
        return -1;
    }
    s->next_ += got;
    s->given_ += got;
    if (s->bar_)
        s->bar_->update(s->given_);
    return got;
}

int upload_from(UploadSource *source, const std::string &remote, const ByteRange *range,
                Progress *bar)
{
    long long start = range ? range->start : 0;
    long long count = range ? range->end - range->start + 1 : source->size();
    source->select(start, count);
    source->count_into(bar);
    int rc =
        range ? dav_upload_range_from(remote, count, UploadSource::read, source, start, range->end)
              : dav_upload_from(remote, count, UploadSource::read, source);
    if (!source->failure().empty())
        complain(source->name(), source->failure());
    return rc;
}

}  // namespace kolv_tool
