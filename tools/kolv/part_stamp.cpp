/*
 * Derives a validator from a remote file's metadata and keeps it as one line in a small file named
 * after the .part. write_stamp replaces that file, and read_stamp gives the line back without its
 * line end. A missing or malformed stamp reads as "", so a caller must not take "" for a
 * validator.
 */
#include "part_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "output.h"

namespace kolv_tool {

namespace {

// An entity tag or an HTTP date, and a line end, fit easily; a header value
// the library would send is far shorter than a file that is not a stamp.
constexpr size_t kStampMax = 1024;

std::string http_date(long long ms)
{
    time_t t = (time_t)(ms / 1000);
    struct tm tm;
    char buf[64];
    if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm))
        return "";
    return buf;
}

}  // namespace

std::string validator_of(const RemoteInfo &info)
{
    // A weak tag such as W/"a1" is passed over for the date, because If-Range needs a strong
    // validator.
    bool strong_etag = !info.etag.empty() && info.etag.compare(0, 2, "W/") != 0;
    return strong_etag ? info.etag : info.mtime_ms >= 0 ? http_date(info.mtime_ms) : "";
}

std::string stamp_of(const std::string &part)
{
    return part + ".validator";
}

bool write_stamp(const std::string &part, const std::string &validator)
{
    const std::string stamp = stamp_of(part);
    if (unlink(stamp.c_str()) != 0 && errno != ENOENT)
        return false;
    // O_EXCL makes this fail if something reappears at the name after the unlink.
    int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const std::string line = validator + "\n";
    bool ok = write_all(fd, reinterpret_cast<const unsigned char *>(line.data()), line.size());
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(stamp.c_str());
        errno = saved;
    }
    return ok;
}

std::string read_stamp(const std::string &part)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    int fd = open(stamp_of(part).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "";
    // One byte over the limit, so that a longer file shows as have > kStampMax.
    char buf[kStampMax + 1];
    size_t have = 0;
    ssize_t n;
    while (have < sizeof buf && (n = read(fd, buf + have, sizeof buf - have)) > 0)
        have += (size_t)n;
    close(fd);
    // A stamp cut off while being written lacks its line end and is refused.
    if (have == 0 || have > kStampMax || buf[have - 1] != '\n')
        return "";
    return std::string(buf, have - 1);
}

void remove_stamp(const std::string &part)
{
    unlink(stamp_of(part).c_str());
}

}  // namespace kolv_tool
