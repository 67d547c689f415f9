// The commands that write: put, mkdir, rm, mv and cp. The tool calls the
// library whether or not writes are armed: the library's own guard refuses
// them without --allow-writes, and the exit status says so. Armed, the tool
// first looks up what the paths name, so that folders get their trailing
// slash and a target folder receives the source under its own name.

#include <memory>
#include <string>

#include "commands.h"
#include "dav.h"
#include "kolv.h"
#include "paths.h"
#include "progress.h"
#include "ranges.h"
#include "remote.h"
#include "report.h"
#include "upload_source.h"
#include "write_policy.h"

namespace kolv_tool {

namespace {

int done(const Invocation &in, const std::string &what, int rc)
{
    if (rc == KOLV_OK && in.args.has("--json"))
        print_result_document();
    return finish(what, rc);
}

// Where an upload of local lands: REMOTE as given, or, when REMOTE ends in
// "/" or names an existing folder, the local file's name inside it.
// Returns 0 or the exit status.
int upload_target(const std::string &local, std::string remote, std::string *out)
{
    RemoteInfo info;
    if (remote.empty())
        remote = "/";
    if (remote.back() != '/') {
        int rc = look_up("put " + remote, remote, &info);
        if (rc != 0)
            return rc;
    }
    *out = !info.exists || !info.folder ? remote : remote + "/";
    if (out->back() == '/')
        *out = child_path(*out, last_name(local));
    return 0;
}

// The source and target of mv and cp, each in the form its kind asks for.
// An existing folder as the target receives the source under its own name;
// an existing target is refused before anything is sent, since some servers
// ignore Overwrite: F. Returns 0 or the exit status.
int move_targets(const std::string &verb, const std::string &src, const std::string &dst,
                 std::string *src_out, std::string *dst_out)
{
    const std::string what = verb + " " + src;
    RemoteInfo from, to;
    int rc = look_up_existing(what, src, &from);
    if (rc != 0)
        return rc;
    *src_out = addressed(src, from);
    std::string target = dst;
    rc = look_up(what, target, &to);
    // A file into "DIR/" needs DIR to be there; a folder may take a new name
    // written with its slash.
    if (rc == 0 && !to.exists && !from.folder && target.size() > 1 && target.back() == '/') {
        complain(what, "no folder " + target);
        return exit_for_code(KOLV_ERR_NOT_FOUND);
    }
    if (rc == 0 && to.exists && to.folder) {
        target = child_path(target, last_name(src));
        rc = look_up(what, target, &to);
    }
    if (rc != 0)
        return rc;
    if (to.exists) {
        complain(what, target + " already exists: remove it first");
        return exit_for_code(KOLV_ERR_CONFLICT);
    }
    RemoteInfo kind;
    kind.folder = from.folder;
    *dst_out = addressed(target, kind);
    return 0;
}

using MoveCall = int (*)(const std::string &src, const std::string &dst);

int move_or_copy(const Invocation &in, const std::string &verb, MoveCall call)
{
    const std::string &src = in.operands[0], &dst = in.operands[1];
    std::string from = src, to = dst;
    // Unarmed, the library refuses at once: nothing to look up first.
    if (writes_armed()) {
        int rc = move_targets(verb, src, dst, &from, &to);
        if (rc != 0)
            return rc;
    }
    return done(in, verb + " " + src, call(from, to));
}

}  // namespace

int run_put(const Invocation &in)
{
    if (in.args.has("--recursive"))
        return run_put_tree(in);
    const std::string &local = in.operands[0];
    std::string remote = in.operands.size() > 1 ? in.operands[1] : "/";
    ByteRange range;
    bool ranged = in.args.has("--range");
    if (ranged && !range_option(in.args.value("--range"), &range))
        return kExitUsage;
    if (local == "-" && (remote.empty() || remote.back() == '/')) {
        complain("put -", "give the remote file name for standard input");
        return kExitUsage;
    }
    // Unarmed, the library refuses before it reads a byte: standard input
    // is then left unread rather than spooled to no purpose.
    UploadSource file;
    if ((local != "-" || writes_armed()) && !file.open(local))
        return kExitUsage;
    if (writes_armed()) {
        int rc = upload_target(local, remote, &remote);
        if (rc != 0)
            return rc;
    } else if (!remote.empty() && remote.back() == '/') {
        remote += last_name(local);
    }
    const std::string what = "put " + remote;
    if (keeps_existing(in.args) && writes_armed()) {
        RemoteInfo there;
        int rc = look_up(what, remote, &there);
        if (rc != 0 || there.exists)
            return rc != 0 ? rc : report_kept(in.args, remote);
    }
    if (!ranged) {
        std::unique_ptr<Progress> bar;
        if (progress_wanted(in.args))
            bar.reset(new Progress(last_name(local), file.size()));
        int rc = upload_from(&file, remote, nullptr, bar.get());
        if (bar)
            bar->finish(rc == KOLV_OK, file.size());
        return done(in, what, rc);
    }

    long long size = file.size();
    if (range.end < 0)
        range.end = size - 1;
    if (range.start >= size || range.end >= size || range.end < range.start) {
        complain("--range",
                 "the range lies outside " + local + " (" + std::to_string(size) + " bytes)");
        return kExitUsage;
    }
    return done(in, what, upload_from(&file, remote, &range));
}

int run_rm(const Invocation &in)
{
    const std::string &path = in.operands[0];
    std::string target = path;
    if (writes_armed()) {
        RemoteInfo info;
        int rc = look_up_existing("rm " + path, path, &info);
        if (rc != 0)
            return rc;
        target = addressed(path, info);
    }
    return done(in, "rm " + path, dav_delete(target));
}

int run_mv(const Invocation &in)
{
    return move_or_copy(in, "mv", dav_move);
}

int run_cp(const Invocation &in)
{
    return move_or_copy(in, "cp", dav_copy);
}

}  // namespace kolv_tool
