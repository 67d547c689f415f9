// The list command: one folder with Depth 0, 1 or infinity, or a whole tree
// walked on the client side (-R, tree_walk.h).
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "dav.h"
#include "kolv.h"
#include "listing.h"
#include "remote.h"
#include "report.h"
#include "tree_walk.h"

namespace kolv_tool {

namespace {

// A 403 to Depth infinity is most often the server's policy, not a refusal
// of the credentials: a Depth 1 listing of the same folder tells the two
// apart.
int explain_refused_depth(const std::string &path, int rc)
{
    if (rc != KOLV_ERR_AUTH || kolv_last_http_code() != 403)
        return finish("list " + path, rc);
    std::string first_error = kolv_last_error();
    if (kolv_list(path.c_str(), 1) != KOLV_OK) {
        complain("list " + path, first_error);
        return exit_for_code(rc);
    }
    complain("list " + path, "the server refuses Depth infinity (HTTP 403), though it lists "
                             "the folder: use \"kolv list -R\", which walks the tree");
    return exit_for_code(KOLV_ERR_HTTP);
}

// A listing that found nothing may have been asked of a file: in the folder
// form the tool lists with, Apache answers 404, and nginx and rclone
// describe the file, which a listing leaves out as the folder itself. A
// stat tells: a file is shown alone, as ls shows one. Returns the exit
// status when path is a file (or the stat fails), -1 when it is a folder.
int shown_as_file(const Invocation &in, const std::string &path, bool own_document)
{
    int rc = kolv_stat(path.c_str());
    if (rc == KOLV_ERR_NOT_FOUND)
        return report_not_found("list " + path, path);
    if (rc != KOLV_OK)
        return finish("list " + path, rc);
    if (kolv_item_is_collection(0) == 1)
        return -1;
    if (in.args.has("--json") && own_document) {
        std::vector<std::string> warnings;
        keep_warnings(&warnings);
        print_entries_json(path, false, listed_entries(), warnings);
        return 0;
    }
    if (in.args.has("--json"))
        print_result_document();
    else
        print_table(listed_entries(), false);
    print_warnings();
    return 0;
}

}  // namespace

int run_list(const Invocation &in)
{
    // The listing document of --json is the library's, items included.
    LibraryWide scope;
    std::string path = in.operands.empty() ? "/" : in.operands[0];
    bool recursive = in.args.has("--recursive");
    int depth = 1;
    if (in.args.has("--depth")) {
        std::string d = in.args.value("--depth");
        if (d != "0" && d != "1" && d != "infinity") {
            complain("--depth", "give 0, 1 or infinity");
            return kExitUsage;
        }
        if (recursive) {
            complain("--recursive", "walks the tree itself: give it without --depth");
            return kExitUsage;
        }
        depth = d == "infinity" ? -1 : d[0] - '0';
    }
    SortKey key = SortKey::kName;
    if (in.args.has("--sort") && !parse_sort_key(in.args.value("--sort"), &key)) {
        complain("--sort", "give name, size or time");
        return kExitUsage;
    }
    bool own_document = recursive || in.args.has("--sort");
    WalkLimits limits;
    if (!read_walk_limits(in.args, &limits))
        return kExitUsage;
    for (const char *bound : {"--depth-limit", "--entry-limit", "--request-limit"})
        if (in.args.has(bound) && !recursive) {
            complain(bound, "bounds the walk of -R: give it with -R");
            return kExitUsage;
        }

    std::vector<Entry> entries;
    std::vector<std::string> warnings;
    if (recursive) {
        RemoteInfo info;
        int rc = look_up_existing("list " + path, path, &info);
        if (rc != 0)
            return rc;
        if (!info.folder)
            return shown_as_file(in, path, own_document);
        rc = walk_tree("list " + path, addressed(path, info), limits, &entries, &warnings);
        if (rc != 0)
            return rc;
    } else {
        int rc = kolv_list(path.c_str(), depth);
        if (rc != KOLV_OK && rc != KOLV_ERR_NOT_FOUND)
            return depth == -1 ? explain_refused_depth(path, rc) : finish("list " + path, rc);
        // The stat that tells a file from an empty folder replaces the
        // listing's result: what is printed of it is kept first.
        const std::string document = kolv_result_json();
        const std::string error = with_reason_phrase(kolv_last_error(), kolv_last_http_code());
        entries = listed_entries();
        keep_warnings(&warnings);
        if (entries.empty()) {
            int shown = shown_as_file(in, path, own_document);
            if (shown >= 0)
                return shown;
        }
        if (rc != KOLV_OK) {
            complain("list " + path, error);
            return exit_for_code(rc);
        }
        if (in.args.has("--json") && !own_document) {
            printf("%s\n", document.c_str());
            for (const std::string &w : warnings)
                fprintf(stderr, "kolv: warning: %s\n", printable(w).c_str());
            return 0;
        }
    }
    bool deep = recursive || depth == -1;
    if (deep)
        entries = tree_order(std::move(entries), key);
    else
        sort_entries(&entries, key);
    if (in.args.has("--json")) {
        print_entries_json(path, recursive, entries, warnings);
    } else {
        print_table(entries, deep);
        for (const std::string &w : warnings)
            fprintf(stderr, "kolv: warning: %s\n", printable(w).c_str());
    }
    return 0;
}

}  // namespace kolv_tool
