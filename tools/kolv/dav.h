// The library's session that the calling thread works on, and the outcome
// of its last operation. The commands run on sessions (one per worker
// thread for parallel transfers, each with its own connection); the
// media-source commands run on the library-wide connection of kolv.h,
// which their handler table uses, and there the outcome is read from it.
#ifndef KOLV_TOOL_DAV_H
#define KOLV_TOOL_DAV_H

#include <stddef.h>

#include <string>
#include <vector>

#include "kolv.h"
#include "listing.h"

namespace kolv_tool {

// The calling thread's session; nullptr: the library-wide connection.
kolv_session *dav();
void use_session(kolv_session *s);

// For the scope of one command that runs on the library-wide connection
// (list without -R prints the library's own listing document, whose items
// a session's document leaves out).
class LibraryWide {
public:
    LibraryWide() : saved_(dav()) { use_session(nullptr); }
    ~LibraryWide() { use_session(saved_); }
    LibraryWide(const LibraryWide &) = delete;
    LibraryWide &operator=(const LibraryWide &) = delete;

private:
    kolv_session *saved_;
};

// Whether --allow-writes armed the library's write guard (set once).
bool writes_armed();
void set_writes_armed(bool armed);

// The outcome of the thread's last operation.
int last_http();
std::string last_error();
int warning_count();
std::string warning(int i);
std::string result_json();

// The entries of path at depth (0: path itself, 1: what a folder holds)
// into out, in the server's order. A library result code.
int list_entries(const std::string &path, int depth, std::vector<Entry> *out);
// path described into *out. A library result code.
int stat_entry(const std::string &path, Entry *out);

// The operations, on the thread's session or the library-wide connection.
// Library result codes.
int dav_mkcol(const std::string &path);
int dav_delete(const std::string &path);
int dav_move(const std::string &src, const std::string &dst);
int dav_copy(const std::string &src, const std::string &dst);
// Uploads run on a session only: the library-wide connection takes a body
// as one buffer.
int dav_upload_from(const std::string &path, long long size, kolv_read_cb read, void *user);
int dav_upload_range_from(const std::string &path, long long size, kolv_read_cb read, void *user,
                          long long start, long long end);
int dav_download(const std::string &path, const std::string &local);
int dav_add_header(const std::string &name, const std::string &value);
// Bytes offset to last (included) of path into out; *total the file's size
// from the answer, -1 when it gave none (also after a failure, where a 416
// may still tell it).
int dav_read(const std::string &path, long long offset, long long last,
             std::vector<unsigned char> *out, long long *total);

}  // namespace kolv_tool

#endif
