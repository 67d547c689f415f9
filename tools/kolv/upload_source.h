// The bytes of an upload, read from a local file piece by piece as the
// library sends them, so that a file of any size goes out in the memory of
// a few pieces. Standard input, whose size the upload must announce before
// its first byte, is first spooled to an unlinked temporary file.
#ifndef KOLV_TOOL_UPLOAD_SOURCE_H
#define KOLV_TOOL_UPLOAD_SOURCE_H

#include <stddef.h>

#include <string>

#include "progress.h"
#include "ranges.h"

namespace kolv_tool {

class UploadSource {
public:
    UploadSource() = default;
    ~UploadSource();
    UploadSource(const UploadSource &) = delete;
    UploadSource &operator=(const UploadSource &) = delete;
    // path "-" spools standard input. False with the reason on stderr.
    bool open(const std::string &path);
    // The file's size when it was opened (or all of standard input).
    long long size() const { return size_; }
    // The next reads give bytes start to start + count - 1.
    void select(long long start, long long count);
    // Where read() counts the bytes it gave; may stay unset.
    void count_into(Progress *bar) { bar_ = bar; }
    // A kolv_read_cb over the selected bytes, user being the source. It
    // fails (-1) when the file cannot be read or no longer has the size it
    // had when opened, keeping the reason for failure().
    static long long read(void *user, void *buf, size_t n);
    // "standard input" or the file's path.
    const std::string &name() const { return name_; }
    // Why read() failed; "" when it did not.
    const std::string &failure() const { return failure_; }

private:
    bool open_file(const std::string &path);
    bool spool_stdin();
    bool changed_size();
    std::string name_;
    int fd_ = -1;
    long long size_ = 0;
    long long next_ = 0, end_ = 0;
    long long given_ = 0;
    Progress *bar_ = nullptr;
    std::string failure_;
};

// Uploads source to remote on the calling thread's session: all of it, or
// with range (within its size) that range as a ranged PUT; shows the bytes
// sent on bar when given. A library result code; when the source failed (the
// library then abandons the upload before its end), the source's reason is
// on stderr and the code is KOLV_ERR_INVALID_ARG.
int upload_from(UploadSource *source, const std::string &remote, const ByteRange *range,
                Progress *bar = nullptr);

}  // namespace kolv_tool

#endif
