#include "remote.h"

#include "hints.h"
#include "kolv.h"
#include "report.h"

namespace kolv_tool {

int look_up(const std::string &what, const std::string &path, RemoteInfo *out)
{
    *out = RemoteInfo();
    int rc = kolv_stat(path.c_str());
    if (rc == KOLV_ERR_NOT_FOUND)
        return 0;
    if (rc != KOLV_OK)
        return finish(what, rc);
    out->exists = true;
    out->folder = kolv_item_is_collection(0) == 1;
    out->size = out->folder ? -1 : kolv_item_content_length(0);
    out->mtime_ms = kolv_item_last_modified(0);
    out->etag = kolv_item_etag(0);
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
    std::string text = with_reason_phrase(kolv_last_error(), kolv_last_http_code());
    size_t at = text.find(": HTTP ");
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
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p + "/" + name;
}

}  // namespace kolv_tool
