// Connection settings of a client and the guards that every operation runs
// before it sends anything.
//
// Guard order of every operation; the first that fails decides the code and
// the message, and nothing is sent:
//   1. kolv_c_armed        writing operations only (PUT, MKCOL, DELETE, MOVE,
//                          COPY)
//   2. kolv_c_check_ready  transport and server present
//   3. the operation's own argument checks (depth, byte range, local file
//      name, data pointer)
//   4. kolv_c_norm_arg     for each path argument, in argument order
//   5. the operation's checks on the normalised path
#ifndef KOLV_CLIENT_CONFIG_H
#define KOLV_CLIENT_CONFIG_H

#include "kolv_client.h"
#include "kolv_util.h"

namespace kolv {

// Sets scheme, host and port from an http(s) URL; a path in the URL (other
// than "" or "/") is percent-decoded and becomes the base path. 0,
// KOLV_ERR_INVALID_ARG for a refused URL (client unchanged), KOLV_ERR_OOM,
// or the code of a rejected base path (the client is then left without a
// server).
int kolv_c_set_server(kolv_client *c, const char *url, kolv_result *r);

// Sets the base path from a decoded path (null is "/"), normalised and ending
// with "/". 0, or KOLV_ERR_UNSAFE_PATH / KOLV_ERR_INVALID_ARG with the base
// unchanged.
int kolv_c_set_base(kolv_client *c, const char *path, kolv_result *r);

// kolv_c_set_base for a non-empty path still percent-encoded, as a URL
// carries it. A path that decodes to a NUL byte is KOLV_ERR_UNSAFE_PATH
// ("base path rejected"): it would be read cut short, another base than the
// one named. KOLV_ERR_OOM when memory runs out. The base is unchanged on
// every failure.
int kolv_c_set_base_encoded(kolv_client *c, const char *path, kolv_result *r);

// Replaces the credentials; a null or empty user clears them, a null
// password is stored as "". 0; KOLV_ERR_UNSAFE_PATH when the user name or
// the password holds a control byte (a CR LF would reach the wire as a
// header line of its own), the stored credentials unchanged; or
// KOLV_ERR_OOM without a message of its own (the credentials are then
// cleared).
int kolv_c_set_credentials(kolv_client *c, const char *user, const char *password, kolv_result *r);

// Null or empty restores the default user agent. 0, KOLV_ERR_UNSAFE_PATH for
// a control byte, or KOLV_ERR_OOM; a refusal keeps the stored one.
int kolv_c_set_user_agent(kolv_client *c, const char *ua, kolv_result *r);

// Appends one custom header. 0; KOLV_ERR_INVALID_ARG for a null name or
// value (no message of its own) or a full table; KOLV_ERR_UNSAFE_PATH for a
// name that is not a token or a value with a control byte; KOLV_ERR_OOM
// without a message of its own.
int kolv_c_add_header(kolv_client *c, const char *name, const char *value, kolv_result *r);
void kolv_c_clear_headers(kolv_client *c);

// 0 (all properties) or 1 (the explicit list); anything else is
// KOLV_ERR_INVALID_ARG without a message of its own, the mode unchanged.
int kolv_c_set_propfind_mode(kolv_client *c, int prop_list);
void kolv_c_arm_writes(kolv_client *c, int armed);

// Builds the absolute request URL of a canonical path below the base path
// into out (emptied first): origin, then the percent-encoded path, ending
// with "/" when dir is set and without one otherwise (the server root stays
// "/"). 0, or non-zero on exhausted memory (no message).
int kolv_c_url(const kolv_client *c, const char *norm_path, int dir, kolv_buf *out);

// The write guard: KOLV_ERR_NOT_ARMED naming verb (the HTTP method) unless
// writes are armed, else 0.
int kolv_c_armed(const kolv_client *c, kolv_result *r, const char *verb);

// KOLV_ERR_NO_IO without a usable extension, KOLV_ERR_INVALID_ARG without a
// server, else 0.
int kolv_c_check_ready(const kolv_client *c, kolv_result *r);

// Normalises a path argument into np, which holds KOLV_PATH_MAX bytes;
// is_dir (optional) as kolv_path_norm. 0, KOLV_ERR_INVALID_ARG for null or
// too long, KOLV_ERR_UNSAFE_PATH for an unsafe path.
int kolv_c_norm_arg(const kolv_client *c, kolv_result *r, const char *path, char *np, int *is_dir);

}  // namespace kolv

#endif
