// The commands that write: put, mkdir, rm, mv and cp. The tool calls the
// library whether or not writes are armed: the library's own guard refuses
// them without --allow-writes, and the exit status says so.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "commands.h"
#include "kolv.h"
#include "paths.h"
#include "ranges.h"
#include "report.h"

namespace kolv_tool {

namespace {

// A local file mapped read-only, so that a large upload costs no copy.
class MappedFile {
public:
    ~MappedFile()
    {
        if (data_)
            munmap(data_, size_);
    }
    bool open(const std::string &path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        bool ok = fd >= 0 && fstat(fd, &st) == 0;
        if (ok && !S_ISREG(st.st_mode)) {
            errno = EINVAL;
            ok = false;
        }
        // A 32-bit process cannot map (or pass as one size_t) a file past
        // 4 GiB: refuse it rather than upload a truncated size.
        if (ok && (uint64_t)st.st_size > SIZE_MAX) {
            errno = EFBIG;
            ok = false;
        }
        if (ok && st.st_size > 0) {
            size_ = (size_t)st.st_size;
            void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            ok = p != MAP_FAILED;
            data_ = ok ? p : nullptr;
        }
        int saved = errno;
        if (fd >= 0)
            close(fd);
        if (!ok)
            complain(path, saved == EINVAL ? "not a regular file" : strerror(saved));
        return ok;
    }
    const unsigned char *data() const { return static_cast<const unsigned char *>(data_); }
    size_t size() const { return data_ ? size_ : 0; }

private:
    void *data_ = nullptr;
    size_t size_ = 0;
};

int done(const Invocation &in, const std::string &what, int rc)
{
    if (rc == KOLV_OK && in.args.has("--json"))
        print_result_document();
    return finish(what, rc);
}

}  // namespace

int run_put(const Invocation &in)
{
    const std::string &local = in.operands[0];
    std::string remote = in.operands.size() > 1 ? in.operands[1] : "/";
    if (!remote.empty() && remote.back() == '/')
        remote += last_name(local);
    ByteRange range;
    bool ranged = in.args.has("--range");
    if (ranged && !parse_range(in.args.value("--range"), &range))
        return kExitUsage;
    MappedFile file;
    if (!file.open(local))
        return kExitUsage;
    if (!ranged)
        return done(in, "put " + remote, kolv_upload(remote.c_str(), file.data(), file.size()));

    long long size = (long long)file.size();
    if (range.end < 0)
        range.end = size - 1;
    if (range.start >= size || range.end >= size || range.end < range.start) {
        complain("--range", "the range lies outside " + local + " (" + std::to_string(size) +
                                " bytes)");
        return kExitUsage;
    }
    size_t n = (size_t)(range.end - range.start + 1);
    return done(in, "put " + remote,
                kolv_upload_range(remote.c_str(), file.data() + range.start, n, range.start,
                                  range.end));
}

int run_mkdir(const Invocation &in)
{
    return done(in, "mkdir " + in.operands[0], kolv_mkcol(in.operands[0].c_str()));
}

int run_rm(const Invocation &in)
{
    return done(in, "rm " + in.operands[0], kolv_delete(in.operands[0].c_str()));
}

int run_mv(const Invocation &in)
{
    const std::string &src = in.operands[0], &dst = in.operands[1];
    return done(in, "mv " + src, kolv_move(src.c_str(), dst.c_str()));
}

int run_cp(const Invocation &in)
{
    const std::string &src = in.operands[0], &dst = in.operands[1];
    return done(in, "cp " + src, kolv_copy(src.c_str(), dst.c_str()));
}

}  // namespace kolv_tool
