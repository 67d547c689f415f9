// The commands about folders and trees: mkdir (with -p), du and find.
#include <fnmatch.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "dav.h"
#include "kolv.h"
#include "paths.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "tree_walk.h"

namespace kolv_tool {

namespace {

std::string parent_of(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
}

// The nearest existing folder or file above path, when it is a file: the
// reason a MKCOL below it fails. 0 with *file empty when there is none,
// else the exit status of a failed look-up.
int file_above(const std::string &what, const std::string &path, std::string *file)
{
    file->clear();
    for (std::string up = parent_of(path); !is_root_path(up); up = parent_of(up)) {
        RemoteInfo info;
        int rc = look_up(what, up, &info);
        if (rc != 0 || info.exists) {
            if (rc == 0 && !info.folder)
                *file = up;
            return rc;
        }
    }
    return 0;
}

// Explains a failed MKCOL of path (HTTP 405, 409, 404 or 403: something
// exists there, a file is in the way, or a parent is missing). With parents an
// existing folder is no failure. Returns 0 or the exit status.
int explain_refusal(const std::string &what, const std::string &path, bool parents)
{
    std::string error = with_reason_phrase(last_error(), last_http());
    long status = last_http();
    RemoteInfo info;
    int rc = look_up(what, path, &info);
    std::string file;
    if (rc == 0 && !info.exists)
        rc = file_above(what, path, &file);
    if (rc != 0)
        return rc;
    if (info.exists && info.folder && parents)
        return 0;
    if (info.exists && info.folder) {
        complain(what, "the folder already exists (HTTP " + std::to_string(status) + ")");
    } else if (info.exists || !file.empty()) {
        complain(what, "a file is in the way: " + (file.empty() ? path : file) +
                           " is a file, not a folder (HTTP " + std::to_string(status) + ")");
    } else if (status == 403) {
        complain(what, error);  // refused for reasons of its own
        return exit_for_code(KOLV_ERR_AUTH);
    } else {
        complain(what, error);
        fprintf(stderr,
                "kolv: the parent folder is missing (HTTP %ld): create it first with "
                "\"kolv mkdir -p FOLDER\"\n",
                status);
    }
    return exit_for_code(status == 404 ? KOLV_ERR_NOT_FOUND : KOLV_ERR_CONFLICT);
}

// MKCOL of path; with parents, a missing parent (HTTP 409) is made first.
// Returns 0 or the exit status.
int make_folder(const std::string &what, const std::string &path, bool parents, int depth = 0)
{
    const std::string parent = parent_of(path);
    int rc = dav_mkcol(path);
    // A missing parent reads 409; below a file Apache answers 404.
    long st = last_http();
    bool refused = rc != KOLV_OK && (st == 409 || st == 404);
    if (refused && parents && depth < 256 && !is_root_path(parent)) {
        int made = make_folder(what, parent, true, depth + 1);
        if (made != 0)
            return made;
        rc = dav_mkcol(path);
    }
    st = last_http();
    // Below a file webdav-server answers 403.
    if (rc != KOLV_OK && (st == 405 || st == 409 || st == 404 || st == 403))
        return explain_refusal(what, path, parents);
    return finish(what, rc);
}

struct Totals {
    long long files = 0, folders = 0, bytes = 0, unknown = 0;
};

void add_entry(Totals *t, bool folder, long long size)
{
    if (folder) {
        t->folders++;
        return;
    }
    t->files++;
    if (size >= 0)
        t->bytes += size;
    else
        t->unknown++;
}

}  // namespace

int run_mkdir(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string what = "mkdir " + path;
    int rc = make_folder(what, path, in.args.has("--parents"));
    if (rc == 0 && in.args.has("--json"))
        print_result_document();
    return rc;
}

int run_du(const Invocation &in)
{
    std::string path = in.operands.empty() ? "/" : in.operands[0];
    const std::string what = "du " + path;
    RemoteInfo info;
    int rc = look_up_existing(what, path, &info);
    if (rc != 0)
        return rc;
    Totals t;
    std::vector<Entry> entries;
    if (info.folder)
        rc = walk_within(in.args, what, addressed(path, info), &entries);
    else
        add_entry(&t, false, info.size);
    if (rc != 0)
        return rc;
    for (const Entry &e : entries)
        add_entry(&t, e.folder, e.size);
    if (in.args.has("--json")) {
        printf("{\"op\":\"du\",\"path\":%s,\"files\":%lld,\"folders\":%lld,\"bytes\":%lld,"
               "\"unknown_sizes\":%lld}\n",
               json_quote(path).c_str(), t.files, t.folders, t.bytes, t.unknown);
        return 0;
    }
    printf("%lld files, %lld folders, %lld bytes (%s)", t.files, t.folders, t.bytes,
           human_size(t.bytes).c_str());
    if (t.unknown)
        printf(", %lld files of unknown size", t.unknown);
    printf("  %s\n", printable(path).c_str());
    return 0;
}

int run_find(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string what = "find " + path;
    std::string type = in.args.value("--type");
    if (in.args.has("--type") && type != "f" && type != "d") {
        complain("--type", "give f (files) or d (folders)");
        return kExitUsage;
    }
    bool any_name = !in.args.has("--name");
    std::string glob = in.args.value("--name");
    RemoteInfo info;
    int rc = look_up_existing(what, path, &info);
    if (rc != 0)
        return rc;
    if (!info.folder) {
        complain(what, "is a file: find walks a folder");
        return kExitUsage;
    }
    std::vector<Entry> entries;
    rc = walk_within(in.args, what, addressed(path, info), &entries);
    for (const Entry &e : entries) {
        bool kind = type.empty() || (type == "d") == e.folder;
        if (kind && (any_name || fnmatch(glob.c_str(), last_name(e.path).c_str(), 0) == 0))
            printf("%s%s\n", printable(e.path).c_str(), e.folder ? "/" : "");
    }
    return rc;
}

}  // namespace kolv_tool
