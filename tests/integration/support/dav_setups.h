// The five WebDAV set-ups the integration tests run against, with what each
// of them answers where servers disagree (measured on Debian 12's packages;
// tests/integration/SERVERS.md has the whole picture). Every field below is
// checked by a test, so a server that changes its answer shows up.
#ifndef KOLV_INTEGRATION_DAV_SETUPS_H
#define KOLV_INTEGRATION_DAV_SETUPS_H

#include <ostream>

#include "kolv.h"

// What a server does with a PUT that carries Content-Range.
enum class RangedPut {
    kApplied,   // writes the bytes in place
    kRefused,   // answers an error status and leaves the file alone
    kReplaced,  // answers success and replaces the file with the bytes sent
};

struct DavSetup {
    const char *name;    // test name suffix and directory name
    const char *script;  // start script in tests/integration/servers
    bool basic_auth;     // /dav/ needs Basic credentials

    RangedPut ranged_put;
    long ranged_put_status;     // status of a ranged PUT onto an existing file
    int mkcol_existing;         // library code of MKCOL onto an existing collection
    int put_missing_parent;     // library code of PUT into a missing collection
    int list_infinity;          // library code of a Depth infinity listing
    int col_onto_existing;      // library code of COPY or MOVE of a collection onto one
    int delete_col_no_slash;    // library code of DELETE of a collection named without "/"
    bool tells_size_in_416;     // a 416 answer carries Content-Range: bytes */SIZE
    bool refuses_empty_range;   // 416 for a range of an empty file, not 200 and no bytes
    bool lists_dot_files;       // a listing shows names that begin with "."
};

// name, script, Basic auth; ranged PUT and its status; MKCOL existing, PUT
// into a missing parent, Depth infinity, COPY or MOVE of a collection onto one,
// DELETE of a collection without "/"; size in 416; range of an empty file
// refused; dot files listed.
inline constexpr DavSetup kDavSetups[] = {
    {"apache", "start-apache.sh", false, RangedPut::kApplied, 204,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_HTTP,
     false, false, true},
    {"apache_basic", "start-apache.sh", true, RangedPut::kApplied, 204,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_HTTP,
     false, false, true},
    {"nginx", "start-nginx.sh", false, RangedPut::kRefused, 501,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_HTTP, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT,
     true, false, false},
    {"lighttpd", "start-lighttpd.sh", false, RangedPut::kRefused, 400,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_HTTP, KOLV_OK,
     false, false, true},
    {"rclone", "start-rclone.sh", false, RangedPut::kReplaced, 201,  //
     KOLV_OK, KOLV_ERR_NOT_FOUND, KOLV_OK, KOLV_ERR_CONFLICT, KOLV_OK,
     true, true, true},
};

// Test names read "Loopback/Dav.Case/nginx".
inline void PrintTo(const DavSetup *s, std::ostream *os) { *os << s->name; }

#endif
