// Whole trees: get -r, put -r and sync. The walk comes first (one Depth 1
// listing per remote folder, a local walk that follows no symlink), then
// the folders are made in order, then the files move on parallel sessions,
// each through the same rule as a single get or put: a download lands in
// NAME.part and takes its name only once complete, and keeps the remote
// modification time.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "dav.h"
#include "file_times.h"
#include "local_tree.h"
#include "paths.h"
#include "remote.h"
#include "report.h"
#include "tree_transfer.h"
#include "tree_walk.h"
#include "upload_source.h"
#include "write_policy.h"

namespace kolv_tool {

namespace {

// A path below a root that may become a local name: no empty, "." or ".."
// segment (the library's decoded paths have none; this keeps it so).
bool safe_relative(const std::string &rel)
{
    size_t at = 0;
    for (;;) {
        size_t slash = rel.find('/', at);
        std::string seg =
            rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        at = slash + 1;
    }
}

struct RemoteTree {
    std::map<std::string, Entry> by_rel;  // below the root
};

// The remote tree below folder, by relative path, within the bounds of
// list -R. Returns 0 or the exit status.
int remote_tree(const Args &args, const std::string &what, const std::string &folder,
                RemoteTree *out)
{
    std::vector<Entry> entries;
    int rc = walk_within(args, what, folder, &entries);
    for (Entry &e : entries) {
        std::string rel = relative_path(folder, e.path);
        if (safe_relative(rel))
            out->by_rel[rel] = std::move(e);
        else
            fprintf(stderr, "kolv: warning: %s: not a name a local file can take: left out\n",
                    printable(e.path).c_str());
    }
    return rc;
}

int download_job(const Args &args, const FileJob &job)
{
    struct stat st;
    if (keeps_existing(args) && lstat(job.local.c_str(), &st) == 0)
        return kJobKept;
    int rc = dav_download(job.remote, job.local);
    if (rc != KOLV_OK)
        return finish("get " + job.remote, rc);
    stamp_path(job.local, job.mtime_ms);
    return 0;
}

int upload_job(const FileJob &job)
{
    UploadSource file;
    if (!file.open(job.local))
        return kExitUsage;
    return finish("put " + job.remote, upload_from(&file, job.remote, nullptr));
}

// MKCOL of a folder that may exist already (405; some servers answer 201
// again). Returns 0 or the exit status.
int ensure_remote_folder(const std::string &path)
{
    int rc = dav_mkcol(path);
    if (rc == KOLV_ERR_CONFLICT && last_http() == 405)
        return 0;
    return finish("mkdir " + path, rc);
}

// path in the form a folder (with its "/") or a file is addressed in.
std::string as_kind(const std::string &path, bool folder)
{
    RemoteInfo kind;
    kind.exists = true;
    kind.folder = folder;
    return addressed(path, kind);
}

// Where a tree copy lands, as with cp -r: a target that exists as a folder
// receives the source under its own name, one that does not becomes the
// copy.
std::string local_target(const std::string &local, const std::string &name)
{
    return is_local_folder(local) && !name.empty() ? local + "/" + name : local;
}

}  // namespace

int run_get_tree(const Invocation &in)
{
    const std::string &remote = in.operands[0];
    const std::string what = "get " + remote;
    int workers = jobs_option(in.args);
    if (workers < 0)
        return kExitUsage;
    RemoteInfo info;
    int rc = look_up_existing(what, remote, &info);
    if (rc != 0)
        return rc;
    if (!info.folder) {
        complain(what, "is a file: get it without -r");
        return kExitUsage;
    }
    std::string name = last_name(remote);
    std::string local = in.operands.size() > 1 ? in.operands[1] : name;
    if (local.empty()) {
        complain(what, "give a local folder name");
        return kExitUsage;
    }
    local = local_target(local, in.operands.size() > 1 ? name : "");
    struct stat st;
    if (lstat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        complain(local, "a file is in the way of the folder");
        return kExitUsage;
    }
    const std::string root = addressed(remote, info);
    RemoteTree tree;
    rc = remote_tree(in.args, what, root, &tree);
    if (rc != 0)
        return rc;
    if (!make_local_folder(local))
        return kExitUsage;
    std::vector<FileJob> jobs;
    for (const auto &it : tree.by_rel) {
        const std::string path = local + "/" + it.first;
        if (it.second.folder) {
            if (!make_local_folder(path))
                return kExitUsage;
            continue;
        }
        jobs.push_back({it.second.path, path, it.second.size, it.second.mtime_ms});
    }
    TransferCount count;
    run_jobs(
        in.args, in.session, workers, jobs,
        [&](const FileJob &job) { return download_job(in.args, job); }, &count);
    return report_transfer(in.args, "got", count);
}

int run_put_tree(const Invocation &in)
{
    const std::string &local = in.operands[0];
    std::string remote = in.operands.size() > 1 ? in.operands[1] : "/";
    int workers = jobs_option(in.args);
    if (workers < 0)
        return kExitUsage;
    if (!is_local_folder(local)) {
        complain(local, "not a folder: put it without -r");
        return kExitUsage;
    }
    const std::string what = "put " + local;
    RemoteInfo info;
    int rc = look_up(what, remote, &info);
    if (rc != 0)
        return rc;
    if (info.exists && !info.folder) {
        complain(what, remote + " is a file: give a folder");
        return exit_for_code(KOLV_ERR_CONFLICT);
    }
    std::string name = last_name(local);
    std::string target = info.exists && !name.empty() && name != "." && name != ".."
                             ? child_path(remote, name)
                             : remote;
    std::vector<LocalEntry> entries;
    rc = walk_local(local, &entries, in.args);
    if (rc != 0)
        return rc;
    RemoteTree there;
    RemoteInfo target_info;
    rc = look_up(what, target, &target_info);
    if (rc == 0 && target_info.exists && keeps_existing(in.args))
        rc = remote_tree(in.args, what, addressed(target, target_info), &there);
    if (rc == 0 && !is_root_path(target))
        rc = ensure_remote_folder(target + "/");
    if (rc != 0)
        return rc;
    std::vector<FileJob> jobs;
    TransferCount count;
    for (const LocalEntry &e : entries) {
        const std::string path = child_path(target, e.rel);
        if (e.folder) {
            rc = ensure_remote_folder(path + "/");
            if (rc != 0)
                return rc;
        } else if (there.by_rel.count(e.rel)) {
            report_kept(in.args, path);
            count.kept++;
        } else {
            jobs.push_back({path, local + "/" + e.rel, e.size, e.mtime_ms});
        }
    }
    run_jobs(in.args, in.session, workers, jobs, upload_job, &count);
    return report_transfer(in.args, "put", count);
}

namespace {

// One step of a sync, shown with --dry-run instead of done.
void tell(const Args &args, const char *verb, const std::string &path)
{
    if (args.has("--dry-run"))
        printf("%s %s\n", verb, printable(path).c_str());
}

// Whether the local copy of a remote file is out of date: another size, or
// another modification time (a download keeps the remote one).
bool local_differs(const Entry &remote, const struct stat &st)
{
    if (!S_ISREG(st.st_mode) || remote.size != (long long)st.st_size)
        return true;
    return remote.mtime_ms >= 0 && remote.mtime_ms / 1000 != (long long)st.st_mtime;
}

// Whether a remote copy of a local file is out of date: another size, or a
// local change after the upload (the server stamps an upload with its own
// time, which cannot be set back).
bool remote_differs(const LocalEntry &local, const Entry &remote)
{
    if (remote.folder || remote.size != local.size)
        return true;
    return remote.mtime_ms < 0 || local.mtime_ms / 1000 > remote.mtime_ms / 1000;
}

// Removes a local file or folder with what it holds. False with the reason
// on stderr.
bool remove_local(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode)) {
        std::vector<LocalEntry> below;
        if (walk_local(path, &below, Args()) != 0)
            return false;
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            if ((it->folder ? rmdir : unlink)((path + "/" + it->rel).c_str()) != 0)
                break;
    }
    if ((S_ISDIR(st.st_mode) ? rmdir : unlink)(path.c_str()) == 0)
        return true;
    complain(path, strerror(errno));
    return false;
}

int sync_down(const Invocation &in, const std::string &remote, const std::string &local,
              int workers)
{
    const Args &args = in.args;
    const std::string what = "sync " + remote;
    bool dry = args.has("--dry-run");
    RemoteInfo info;
    int rc = look_up_existing(what, remote, &info);
    if (rc != 0)
        return rc;
    if (!info.folder) {
        complain(what, "is a file: sync takes folders");
        return kExitUsage;
    }
    RemoteTree tree;
    rc = remote_tree(in.args, what, addressed(remote, info), &tree);
    if (rc != 0)
        return rc;
    std::vector<LocalEntry> have;
    if (is_local_folder(local) && (rc = walk_local(local, &have, args)) != 0)
        return rc;
    if (!dry && !make_local_folder(local))
        return kExitUsage;
    std::vector<FileJob> jobs;
    for (const auto &it : tree.by_rel) {
        const std::string path = local + "/" + it.first;
        struct stat st;
        bool present = lstat(path.c_str(), &st) == 0;
        if (it.second.folder) {
            if (present && S_ISDIR(st.st_mode))
                continue;
            tell(args, "mkdir", path);
            if (!dry && ((present && !remove_local(path)) || !make_local_folder(path)))
                return kExitUsage;
        } else if (!present || local_differs(it.second, st)) {
            tell(args, "get", path);
            if (present && S_ISDIR(st.st_mode) && !dry && !remove_local(path))
                return kExitUsage;
            jobs.push_back({it.second.path, path, it.second.size, it.second.mtime_ms});
        }
    }
    if (args.has("--delete"))
        for (auto it = have.rbegin(); it != have.rend(); ++it)
            if (!tree.by_rel.count(it->rel)) {
                tell(args, "delete", local + "/" + it->rel);
                if (!dry && !remove_local(local + "/" + it->rel))
                    return kExitUsage;
            }
    if (dry)
        return 0;
    TransferCount count;
    run_jobs(
        args, in.session, workers, jobs,
        [&](const FileJob &job) { return download_job(args, job); }, &count);
    return report_transfer(args, "got", count);
}

int sync_up(const Invocation &in, const std::string &local, const std::string &remote, int workers)
{
    const Args &args = in.args;
    const std::string what = "sync " + local;
    bool dry = args.has("--dry-run");
    std::vector<LocalEntry> entries;
    int rc = walk_local(local, &entries, in.args);
    if (rc != 0)
        return rc;
    RemoteInfo info;
    rc = look_up(what, remote, &info);
    if (rc != 0)
        return rc;
    if (info.exists && !info.folder) {
        complain(what, remote + " is a file: sync takes folders");
        return exit_for_code(KOLV_ERR_CONFLICT);
    }
    RemoteTree there;
    if (info.exists && (rc = remote_tree(in.args, what, addressed(remote, info), &there)) != 0)
        return rc;
    if (!info.exists) {
        tell(args, "mkdir", remote);
        if (!dry && (rc = ensure_remote_folder(as_kind(remote, true))) != 0)
            return rc;
    }
    std::vector<FileJob> jobs;
    std::map<std::string, bool> wanted;
    for (const LocalEntry &e : entries) {
        wanted[e.rel] = true;
        const std::string path = child_path(remote, e.rel);
        auto it = there.by_rel.find(e.rel);
        bool present = it != there.by_rel.end();
        if (present && it->second.folder != e.folder) {
            tell(args, "delete", path);
            if (!dry &&
                (rc = finish("delete " + path, dav_delete(as_kind(path, it->second.folder)))) != 0)
                return rc;
            present = false;
        }
        if (e.folder && !present) {
            tell(args, "mkdir", path);
            if (!dry && (rc = ensure_remote_folder(path + "/")) != 0)
                return rc;
        } else if (!e.folder && (!present || remote_differs(e, it->second))) {
            tell(args, "put", path);
            jobs.push_back({path, local + "/" + e.rel, e.size, e.mtime_ms});
        }
    }
    if (args.has("--delete")) {
        for (const auto &it : there.by_rel) {
            // A folder deleted takes what it holds with it.
            size_t slash = it.first.rfind('/');
            if (wanted.count(it.first) ||
                (slash != std::string::npos && !wanted.count(it.first.substr(0, slash))))
                continue;
            const std::string path = as_kind(child_path(remote, it.first), it.second.folder);
            tell(args, "delete", path);
            if (!dry && (rc = finish("delete " + path, dav_delete(path))) != 0)
                return rc;
        }
    }
    if (dry)
        return 0;
    TransferCount count;
    run_jobs(args, in.session, workers, jobs, upload_job, &count);
    return report_transfer(args, "put", count);
}

}  // namespace

int run_sync(const Invocation &in)
{
    int workers = jobs_option(in.args);
    if (workers < 0)
        return kExitUsage;
    const std::string &a = in.operands[0], &b = in.operands[1];
    // A first operand that is a local folder is the source: sync LOCAL
    // REMOTE uploads; otherwise sync REMOTE LOCAL downloads.
    bool up = is_local_folder(a);
    if (!in.args.has("--quiet") && !in.args.has("--dry-run"))
        fprintf(stderr, "kolv: sync: %s %s to %s\n", up ? "uploading" : "downloading",
                printable(a).c_str(), printable(b).c_str());
    return up ? sync_up(in, a, b, workers) : sync_down(in, a, b, workers);
}

}  // namespace kolv_tool
