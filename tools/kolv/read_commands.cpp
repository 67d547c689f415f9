// The commands that read a file or describe one: stat, cat and get.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "commands.h"
#include "dav.h"
#include "file_times.h"
#include "interrupt.h"
#include "kolv.h"
#include "listing.h"
#include "output.h"
#include "part_stamp.h"
#include "paths.h"
#include "progress.h"
#include "ranges.h"
#include "remote.h"
#include "report.h"
#include "window_reads.h"
#include "write_policy.h"

namespace kolv_tool {

namespace {

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The remote file a read command names: it must exist and not be a folder.
// Returns 0, or the exit status with the reason on stderr.
int file_to_read(const std::string &what, const std::string &path, RemoteInfo *info)
{
    int rc = look_up_existing(what, path, info);
    if (rc != 0)
        return rc;
    if (info->folder) {
        complain(what, "is a folder: list it with \"kolv list\"");
        return kExitUsage;
    }
    return 0;
}

// Reads plan of path into target ("-" for stdout) through Output.
int read_into(const std::string &what, const std::string &path, const WindowPlan &plan,
              const std::string &target, bool progress)
{
    Output out(target);
    if (!out.open())
        return kExitUsage;
    // The bar runs over the bytes this read covers, counted as offsets.
    long long stop = plan.total;
    if (plan.end >= 0 && (stop < 0 || plan.end + 1 < stop))
        stop = plan.end + 1;
    std::unique_ptr<Progress> bar;
    if (progress)
        bar.reset(new Progress(last_name(target), stop, plan.start));
    long long reached = plan.start;
    int rc = read_windows(
        what, path, plan,
        [&](const unsigned char *data, size_t n) {
            reached += (long long)n;
            return out.write(data, n);
        },
        bar.get());
    if (rc == 0 && !out.commit())
        rc = kExitUsage;
    if (bar)
        bar->finish(rc == 0, reached);
    return rc;
}

// The library's download refuses no argument the tool hands it (the path
// was stat'ed, the name is not empty): an invalid argument is a local file
// that could not be created, written or renamed, a failure of the tool's
// own kind. The library leaves errno as the failing call set it (the
// tool's HTTP record carries it through the engine), which tells why.
int local_failure(const std::string &what, int why)
{
    print_warnings();
    std::string text = last_error();
    complain(what, why ? text + ": " + strerror(why) : text);
    return kExitUsage;
}

// A download by the library (to LOCAL.part, renamed at the end). The .part
// is stamped beforehand: an interruption keeps both for --continue, any
// other end takes the .part, and the stamp goes with it.
int download_whole(const Invocation &in, const std::string &remote, const RemoteInfo &info,
                   const std::string &local)
{
    const std::string part = local + ".part";
    std::unique_ptr<Progress> bar;
    if (progress_wanted(in.args)) {
        bar.reset(new Progress(last_name(local), info.size));
        bar->watch_file(part);
    }
    // Without a stamp an interrupted download is merely not resumable; a
    // folder that takes no stamp fails the download itself, with the reason.
    const std::string validator = validator_of(info);
    if (validator.empty() || !write_stamp(part, validator))
        remove_stamp(part);
    errno = 0;
    int rc = dav_download(remote, local);
    int local_errno = errno;
    remove_stamp(part);
    if (rc == KOLV_OK)
        stamp_path(local, info.mtime_ms);  // as get -c keeps it
    if (bar) {
        struct stat st;
        bool ok = rc == KOLV_OK && stat(local.c_str(), &st) == 0;
        bar->finish(ok, ok ? (long long)st.st_size : 0);
    }
    if (rc == KOLV_OK && in.args.has("--json"))
        print_result_document();
    if (rc == KOLV_ERR_INVALID_ARG)
        return local_failure("get " + remote, local_errno);
    return finish("get " + remote, rc);
}

enum ResumeOutcome { kResumeDone, kResumeStartOver };

// Whether part (lstat'ed into st) still belongs to the remote file: a
// regular file stamped with the file's validator now, and not longer than
// the file.
bool part_matches(const std::string &part, const struct stat &st, const RemoteInfo &info,
                  const std::string &validator)
{
    return S_ISREG(st.st_mode) && (long long)st.st_size <= info.size &&
           read_stamp(part) == validator;
}

// A new .part, stamped; whatever was at either name is removed (never
// followed). The open descriptor, or -1 with the reason on stderr.
int start_part(const std::string &part, const std::string &validator)
{
    remove_stamp(part);
    int fd = unlink(part.c_str()) != 0 && errno != ENOENT
                 ? -1
                 : open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        complain(part, strerror(errno));
        return -1;
    }
    if (!write_stamp(part, validator)) {
        complain(stamp_of(part), strerror(errno));
        close(fd);
        unlink(part.c_str());
        return -1;
    }
    return fd;
}

// get --continue: the download runs in ranged reads into LOCAL.part, which
// stays with its stamp when a read or a write fails, for the next get -c. A
// .part stamped with the file's validator is continued from its end;
// anything else at that name is removed (never followed) and the .part made
// anew. Every read carries If-Range with that validator, so a file that
// changes is answered whole (200), and the download starts over with the
// library's. Without a size or a validator, nothing would guard the reads:
// the library's download runs at once. *status is the exit status when
// kResumeDone.
ResumeOutcome resume(const Invocation &in, const std::string &remote, const RemoteInfo &info,
                     const std::string &local, int *status)
{
    const std::string part = local + ".part";
    const std::string what = "get " + remote;
    const std::string validator = validator_of(info);
    if (info.size < 0 || validator.empty() || dav_add_header("If-Range", validator) != KOLV_OK)
        return kResumeStartOver;

    struct stat st;
    bool present = lstat(part.c_str(), &st) == 0;
    long long have = 0;
    int fd;
    if (present && part_matches(part, st, info, validator)) {
        have = (long long)st.st_size;
        fd = open(part.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            complain(part, strerror(errno));
    } else {
        if (present)
            fprintf(stderr,
                    "kolv: %s does not match %s (it changed, or the .part has no stamp): "
                    "starting over\n",
                    printable(part).c_str(), printable(remote).c_str());
        fd = start_part(part, validator);
    }
    if (fd < 0) {
        *status = kExitUsage;
        return kResumeDone;
    }
    std::unique_ptr<Progress> bar;
    if (progress_wanted(in.args))
        bar.reset(new Progress(last_name(local), info.size, have));
    WindowPlan plan;
    plan.start = have;
    plan.total = info.size;
    plan.guarded = true;
    int rc = read_windows(
        what, remote, plan,
        [&](const unsigned char *data, size_t n) {
            // Written straight through: what an interruption or a
            // failed write leaves is on disk, in order.
            if (write_all(fd, data, n))
                return true;
            complain(part, strerror(errno));
            return false;
        },
        bar.get());
    bool closed = close(fd) == 0;
    if (bar)
        bar->finish(rc == 0 && closed, info.size);
    if (rc == kWindowsChanged) {
        fprintf(stderr,
                "kolv: the server sent %s whole (it changed, or the server ignores "
                "ranges): starting over\n",
                printable(remote).c_str());
        return kResumeStartOver;
    }
    if (rc == 0 && !closed) {
        complain(part, strerror(errno));
        rc = kExitUsage;
    }
    if (rc == 0 && rename(part.c_str(), local.c_str()) != 0) {
        complain(local, strerror(errno));
        rc = kExitUsage;
    }
    if (rc == 0) {
        remove_stamp(part);
        if (in.args.has("--json"))
            printf("{\"op\":\"download\",\"code\":0,\"bytes\":%lld,\"resumed_at\":%lld}\n",
                   info.size, have);
    } else {
        fprintf(stderr, "kolv: %s kept: run the same get with --continue to resume\n",
                printable(part).c_str());
    }
    *status = rc;
    return kResumeDone;
}

}  // namespace

int run_stat(const Invocation &in)
{
    const std::string &path = in.operands[0];
    Entry e;
    int rc = stat_entry(path, &e);
    if (rc == KOLV_OK) {
        if (in.args.has("--json"))
            print_result_document();
        else
            print_entry(e);
    }
    return finish("stat " + path, rc);
}

int run_cat(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string what = "cat " + path;
    WindowPlan plan;
    ByteRange range;
    plan.explicit_start = in.args.has("--range");
    if (plan.explicit_start && !range_option(in.args.value("--range"), &range))
        return kExitUsage;
    plan.start = range.start;
    plan.end = range.end;
    RemoteInfo info;
    int rc = file_to_read(what, path, &info);
    if (rc != 0)
        return rc;
    plan.total = info.size;
    std::string target = in.args.value("--output");
    return read_into(what, path, plan, target, !is_stdout_name(target) && progress_wanted(in.args));
}

int run_get(const Invocation &in)
{
    if (in.args.has("--recursive"))
        return run_get_tree(in);
    const std::string &remote = in.operands[0];
    const std::string what = "get " + remote;
    std::string name = last_name(remote);
    std::string local = in.operands.size() > 1 ? in.operands[1] : in.args.value("--output");
    if (local.empty() || is_directory(local)) {
        if (name.empty() || name == "." || name == "..") {
            complain(what, "give a local file name");
            return kExitUsage;
        }
        local = local.empty() ? name : local + "/" + name;
    }
    RemoteInfo info;
    int rc = file_to_read(what, remote, &info);
    if (rc != 0)
        return rc;
    if (is_stdout_name(local) || is_stream(local)) {
        WindowPlan plan;
        plan.total = info.size;
        return read_into(what, remote, plan, local,
                         !is_stdout_name(local) && progress_wanted(in.args));
    }
    struct stat there;
    if (keeps_existing(in.args) && lstat(local.c_str(), &there) == 0)
        return report_kept(in.args, local);
    local = rename_target(local);
    if (in.args.has("--continue") && resume(in, remote, info, local, &rc) == kResumeDone)
        return rc;
    return download_whole(in, remote, info, local);
}

}  // namespace kolv_tool
