// The WebDAV set-ups the integration tests run against, with what each
// of them answers where servers disagree (measured on Debian 12's packages;
// tests/integration/SERVERS.md has the whole picture). Every field below is
// checked by a test, so a server that changes its answer shows up.
#ifndef KOLV_INTEGRATION_DAV_SETUPS_H
#define KOLV_INTEGRATION_DAV_SETUPS_H

#include <ostream>

#include "kolv.h"

// The password of the set-ups with authentication: a blank, ":" and "&",
// which a client must pass through untouched.
inline constexpr const char *kDavPassword = "it pass:7&x";
// For webdav-server's Basic authentication, which cuts a password at its
// first ":" and refuses credentials whose Base64 form has "+" or "/".
inline constexpr const char *kPlainPassword = "it pass 7 and x";

// What a server does with a PUT that carries Content-Range.
enum class RangedPut {
    kApplied,   // writes the bytes in place
    kRefused,   // answers an error status and leaves the file alone
    kReplaced,  // answers success and replaces the file with the bytes sent
};

// What /dav/ asks for.
enum class Auth { kNone, kBasic, kDigest };

// How the server is reached: plain http, https, or https offering HTTP/2.
enum class Tls { kOff, kHttps, kHttp2 };

struct DavSetup {
    const char *name;    // test name suffix and directory name
    const char *script;  // start script in tests/integration/servers
    Auth auth;
    Tls tls;

    RangedPut ranged_put;
    long ranged_put_status;     // status of a ranged PUT onto an existing file
    int mkcol_existing;         // library code of MKCOL onto an existing collection
    int put_missing_parent;     // library code of PUT into a missing collection
    int list_infinity;          // library code of a Depth infinity listing
    int col_onto_existing;      // library code of COPY or MOVE of a collection onto one
    int delete_col_no_slash;    // library code of DELETE of a collection named without "/"
    bool tells_size_in_416;     // a 416 answer carries Content-Range: bytes */SIZE
    int empty_range;            // library code of a range of an empty file (0: 200, no bytes)
    bool lists_dot_files;       // a listing shows names that begin with "."

    // Quirks of a few servers only.
    bool total_in_206 = true;      // a 206 answer's Content-Range gives the file's size
    long past_end_status = 416;    // status of a range that starts at the file's end
    bool order_varies = false;     // a folder's entries come in another order every time
    bool copy_overwrites = false;  // COPY replaces an existing target despite Overwrite: F
    // Characters the server leaves raw in its hrefs although they end the
    // path there (";" for Tomcat, "?" for webdav-server): such an href is not
    // found (404) by the server itself.
    const char *raw_in_href = "";
    bool infinity_as_depth_1 = false;  // Depth infinity answered with the children only
    long long empty_range_total = 0;   // kolv_range_total after a range of an empty file
    const char *password = kDavPassword;
    int mtime_late_s = 0;  // getlastmodified may be this much later than the file's mtime
};

// name, script, auth, TLS; ranged PUT and its status; MKCOL existing, PUT into a
// missing parent, Depth infinity, COPY or MOVE of a collection onto one,
// DELETE of a collection without "/"; size in 416; range of an empty file;
// dot files listed; then the quirks of the few.
inline constexpr DavSetup kDavSetups[] = {
    {"apache", "start-apache.sh", Auth::kNone, Tls::kOff,  //
     RangedPut::kApplied, 204,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_HTTP,  //
     false, KOLV_OK, true},
    {"apache_basic", "start-apache.sh", Auth::kBasic, Tls::kOff,  //
     RangedPut::kApplied, 204,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_HTTP,  //
     false, KOLV_OK, true},
    {"apache_digest", "start-apache.sh", Auth::kDigest, Tls::kOff,  //
     RangedPut::kApplied, 204,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_HTTP,  //
     false, KOLV_OK, true},
    {"nginx", "start-nginx.sh", Auth::kNone, Tls::kOff,  //
     RangedPut::kRefused, 501,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_HTTP, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT,  //
     true, KOLV_OK, false},
    {"nginx_basic", "start-nginx.sh", Auth::kBasic, Tls::kOff,  //
     RangedPut::kRefused, 501,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_HTTP, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT,  //
     true, KOLV_OK, false},
    {"apache_https_basic", "start-apache.sh", Auth::kBasic, Tls::kHttps,  //
     RangedPut::kApplied, 204,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_HTTP,  //
     false, KOLV_OK, true},
    {"nginx_https_basic", "start-nginx.sh", Auth::kBasic, Tls::kHttp2,  //
     RangedPut::kRefused, 501,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_HTTP, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT,  //
     true, KOLV_OK, false},
    {"lighttpd", "start-lighttpd.sh", Auth::kNone, Tls::kOff,  //
     RangedPut::kRefused, 400,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_HTTP, KOLV_OK,  //
     false, KOLV_OK, true},
    {"rclone", "start-rclone.sh", Auth::kNone, Tls::kOff,  //
     RangedPut::kReplaced, 201,  //
     KOLV_OK, KOLV_ERR_NOT_FOUND, KOLV_OK, KOLV_ERR_CONFLICT, KOLV_OK,  //
     true, KOLV_ERR_HTTP, true},
    {"tomcat", "start-tomcat.sh", Auth::kNone, Tls::kOff,  //
     RangedPut::kRefused, 400,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_OK, KOLV_ERR_CONFLICT, KOLV_OK,  //
     true, KOLV_OK, true, true, 416, false, false, ";"},
    {"tomcat_basic", "start-tomcat.sh", Auth::kBasic, Tls::kOff,  //
     RangedPut::kRefused, 400,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_OK, KOLV_ERR_CONFLICT, KOLV_OK,  //
     true, KOLV_OK, true, true, 416, false, false, ";"},
    {"sabredav", "start-sabredav.sh", Auth::kNone, Tls::kOff,  //
     RangedPut::kRefused, 501,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_NOT_FOUND, KOLV_OK, KOLV_ERR_CONFLICT, KOLV_OK,  //
     false, KOLV_OK, true, true, 416, false, false, "", true, -1},
    {"sabredav_basic", "start-sabredav.sh", Auth::kBasic, Tls::kOff,  //
     RangedPut::kRefused, 501,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_NOT_FOUND, KOLV_OK, KOLV_ERR_CONFLICT, KOLV_OK,  //
     false, KOLV_OK, true, true, 416, false, false, "", true, -1},
    {"webdav_server_basic", "start-webdav-server.sh", Auth::kBasic, Tls::kOff,  //
     RangedPut::kReplaced, 200,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_OK,  //
     false, KOLV_ERR_TRANSPORT, true, false, 206, true, true, "?", false, -1, kPlainPassword, 1},
    {"webdav_server_digest", "start-webdav-server.sh", Auth::kDigest, Tls::kOff,  //
     RangedPut::kReplaced, 200,  //
     KOLV_ERR_CONFLICT, KOLV_ERR_CONFLICT, KOLV_ERR_AUTH, KOLV_ERR_CONFLICT, KOLV_OK,  //
     false, KOLV_ERR_TRANSPORT, true, false, 206, true, true, "?", false, -1, kDavPassword, 1},
};

// Test names read "Loopback/Dav.Case/nginx".
inline void PrintTo(const DavSetup *s, std::ostream *os) { *os << s->name; }

// "basic" or "digest" for a start script's --auth, "" for none.
inline const char *auth_option(Auth a)
{
    return a == Auth::kBasic ? "basic" : a == Auth::kDigest ? "digest" : "";
}

#endif
