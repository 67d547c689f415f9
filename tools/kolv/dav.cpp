/*
 * Sends operations to the calling thread's session or, when it has none, to the library-wide
 * connection, so that commands need not know which is in use. One thread-local pointer makes that
 * choice, and use_session sets it. The functions that report an outcome follow the same pointer,
 * so they must be called before the session is switched. Uploads have no library-wide branch and
 * need a session set first.
 */
#include "dav.h"

namespace kolv_tool {

namespace {

// Starts as nullptr in a new thread, so a worker must call use_session itself. The session is
// borrowed: nothing here closes it.
thread_local kolv_session *t_session = nullptr;
// Shared by all threads without a lock, so it has to be set before workers start.
bool g_armed = false;

Entry entry_of(const kolv_entry &e)
{
    Entry out;
    out.href = e.href;
    out.path = e.path;
    out.name = e.name;
    out.content_type = e.content_type;
    out.etag = e.etag;
    // Only exactly 1 counts as yes; any other value reads as no.
    out.folder = e.is_collection == 1;
    out.hidden = e.is_hidden == 1;
    out.size = e.size;
    out.mtime_ms = e.mtime_ms;
    out.ctime_ms = e.ctime_ms;
    return out;
}

// The callback list_entries hands to the library. user must be a std::vector<Entry>, as the cast
// cannot check it.
int collect(void *user, const kolv_entry *e)
{
    static_cast<std::vector<Entry> *>(user)->push_back(entry_of(*e));
    return 0;
}

}  // namespace

kolv_session *dav()
{
    return t_session;
}

void use_session(kolv_session *s)
{
    t_session = s;
}

// Inside a LibraryWide scope this reads the library-wide outcome; once the scope ends, it reads
// the restored session's again.
int last_http()
{
    return t_session ? kolv_session_http_code(t_session) : kolv_last_http_code();
}

std::string last_error()
{
    return t_session ? kolv_session_error(t_session) : kolv_last_error();
}

int warning_count()
{
    return t_session ? kolv_session_warning_count(t_session) : kolv_warning_count();
}

std::string warning(int i)
{
    return t_session ? kolv_session_warning(t_session, i) : kolv_warning(i);
}

std::string result_json()
{
    return t_session ? kolv_session_result_json(t_session) : kolv_result_json();
}

bool writes_armed()
{
    return g_armed;
}

void set_writes_armed(bool armed)
{
    g_armed = armed;
}

// After a failure the library-wide branch leaves out empty, while the session branch may leave
// entries that collect added before the error.
int list_entries(const std::string &path, int depth, std::vector<Entry> *out)
{
    out->clear();
    if (!t_session) {
        int rc = kolv_list(path.c_str(), depth);
        if (rc == KOLV_OK)
            *out = listed_entries();
        return rc;
    }
    return kolv_session_list(t_session, path.c_str(), depth, collect, out);
}

int stat_entry(const std::string &path, Entry *out)
{
    if (!t_session) {
        int rc = kolv_stat(path.c_str());
        // at(0) throws on an empty listing instead of reading past its end.
        if (rc == KOLV_OK)
            *out = listed_entries().at(0);
        return rc;
    }
    kolv_entry e;
    int rc = kolv_session_stat(t_session, path.c_str(), &e);
    if (rc == KOLV_OK)
        *out = entry_of(e);
    return rc;
}

int dav_mkcol(const std::string &path)
{
    return t_session ? kolv_session_mkcol(t_session, path.c_str()) : kolv_mkcol(path.c_str());
}

int dav_delete(const std::string &path)
{
    return t_session ? kolv_session_delete(t_session, path.c_str()) : kolv_delete(path.c_str());
}

int dav_move(const std::string &src, const std::string &dst)
{
    return t_session ? kolv_session_move(t_session, src.c_str(), dst.c_str())
                     : kolv_move(src.c_str(), dst.c_str());
}

int dav_copy(const std::string &src, const std::string &dst)
{
    return t_session ? kolv_session_copy(t_session, src.c_str(), dst.c_str())
                     : kolv_copy(src.c_str(), dst.c_str());
}

int dav_upload_from(const std::string &path, long long size, kolv_read_cb read, void *user)
{
    return kolv_session_upload_from(t_session, path.c_str(), size, read, user);
}

int dav_upload_range_from(const std::string &path, long long size, kolv_read_cb read, void *user,
                          long long start, long long end)
{
    return kolv_session_upload_range_from(t_session, path.c_str(), size, read, user, start, end);
}

int dav_download(const std::string &path, const std::string &local)
{
    return t_session ? kolv_session_download(t_session, path.c_str(), local.c_str())
                     : kolv_download_to_file(path.c_str(), local.c_str());
}

int dav_add_header(const std::string &name, const std::string &value)
{
    return t_session ? kolv_session_add_header(t_session, name.c_str(), value.c_str())
                     : kolv_add_header(name.c_str(), value.c_str());
}

// offset must not be greater than last. After a failure out is empty, whichever connection was
// used.
int dav_read(const std::string &path, long long offset, long long last,
             std::vector<unsigned char> *out, long long *total)
{
    out->clear();
    *total = -1;
    if (!t_session) {
        int rc = kolv_download_range(path.c_str(), offset, last);
        *total = kolv_range_total();
        // The total is taken before rc is looked at, so a failed read can still report it; the
        // data is fetched only on success.
        size_t n = 0;
        const unsigned char *data = rc == KOLV_OK ? kolv_data(&n) : nullptr;
        if (data)
            out->assign(data, data + n);
        return rc;
    }
    // last is included, hence the + 1: offset 100 and last 199 make room for 100 bytes.
    out->resize((size_t)(last - offset + 1));
    size_t got = 0;
    int rc =
        kolv_session_read(t_session, path.c_str(), offset, out->data(), out->size(), &got, total);
    // Cuts the buffer to what arrived: if only 60 of 100 bytes came, 60 stay.
    out->resize(rc == KOLV_OK ? got : 0);
    return rc;
}

}  // namespace kolv_tool
