/*
 * Stats a remote path into a RemoteInfo, from which addressed() settles the path's trailing slash,
 * while report_not_found() words the error that the stat left in the library.
 */
#include "remote.h"

#include "dav.h"
#include "hints.h"
#include "kolv.h"
#include "report.h"

namespace kolv_tool {

int look_up(const std::string &what, const std::string &path, RemoteInfo *out)
{
    *out = RemoteInfo();
    Entry e;
    int rc = stat_entry(path, &e);
    // Returns before finish(), so nothing is printed here; the library's error is left for
    // report_not_found() to read.
    if (rc == KOLV_ERR_NOT_FOUND)
        return 0;
    if (rc != KOLV_OK)
        return finish(what, rc);
    out->exists = true;
    out->folder = e.folder;
    out->size = e.folder ? -1 : e.size;
    out->mtime_ms = e.mtime_ms;
    out->etag = e.etag;
    return 0;
}

int look_up_existing(const std::string &what, const std::string &path, RemoteInfo *out)
{
    int rc = look_up(what, path, out);
    if (rc == 0 && !out->exists)
        return report_not_found(what, path);
    return rc;
}

int report_not_found(const std::string &what, const std::string &path)
{
    print_warnings();
    std::string text = with_reason_phrase(last_error(), last_http());
    size_t at = text.find(": HTTP ");
    // The root is left alone, and so is a text that already has the slash just before the mark.
    if (path.size() > 1 && path.back() == '/' && at != std::string::npos && at > 0 &&
        text[at - 1] != '/')
        text.insert(at, "/");
    complain(what, text);
    print_failure_document();
    return exit_for_code(KOLV_ERR_NOT_FOUND);
}

std::string addressed(const std::string &path, const RemoteInfo &info)
{
    std::string p = path;
    // Stripped first, so that a folder given as "/docs//" comes out as "/docs/"; "/" itself stays
    // as it is.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        p = "/";
    if (info.folder && p.back() != '/')
        p += '/';
    return p;
}

std::string child_path(const std::string &folder, const std::string &name)
{
    std::string p = folder;
    // The root becomes an empty string here, so that "/" and "a" give "/a".
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p + "/" + name;
}

}  // namespace kolv_tool
