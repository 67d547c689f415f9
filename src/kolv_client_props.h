// Named properties of one resource: read them (PROPFIND of the given
// names), set or remove one (PROPPATCH), and the storage quota (RFC 4331),
// plus write locks (LOCK, UNLOCK). Errors name the normalised path.
#ifndef KOLV_CLIENT_PROPS_H
#define KOLV_CLIENT_PROPS_H

#include "kolv_client.h"
#include "kolv_dav_props.h"

namespace kolv {

// Depth 0 PROPFIND of path asking for names (n of them, 1 to
// KOLV_PROPS_MAX, "{ns}local" or a bare DAV: name) into v (zero-filled by
// the caller, freed with kolv_prop_values_free). A name that is not a
// valid XML name, or two names with one local name, are
// KOLV_ERR_INVALID_ARG before anything is sent. A property the server does
// not have is no failure: its status says so (404, or 0 when unnamed).
// A result code.
int kolv_c_propget(kolv_client *c, kolv_result *r, const char *path, const char *const *names,
                   int n, kolv_prop_values *v);

// PROPPATCH of path: value null removes the property name, else sets it
// (valid UTF-8 without control bytes other than tab, LF and CR; at most
// KOLV_PROP_VALUE_MAX bytes). A writing operation. The answer's status for
// the property decides: a 403, 409 or 424 there fails as the same status
// on the request would. A result code.
int kolv_c_proppatch(kolv_client *c, kolv_result *r, const char *path, const char *name,
                     const char *value);

// The quota of path: quota-available-bytes into *avail and
// quota-used-bytes into *used, -1 each when the server reports none (or a
// value that is no byte count, with a warning). A result code.
int kolv_c_quota(kolv_client *c, kolv_result *r, const char *path, long long *avail,
                 long long *used);

enum { KOLV_LOCK_TOKEN_MAX = 256 };  // bytes of a lock token, terminator included

// An exclusive write lock on path (Depth 0) for timeout_s seconds (0:
// Infinite, as the server allows), a writing operation. The token of the
// Lock-Token answer header, without its angle brackets, goes to token
// (KOLV_LOCK_TOKEN_MAX bytes): a URI of printable ASCII without spaces.
// An answer without a usable token is KOLV_ERR_HTTP. A result code.
int kolv_c_lock(kolv_client *c, kolv_result *r, const char *path, long timeout_s, char *token);

// UNLOCK of path with the token (as kolv_c_lock gives it: no brackets),
// a writing operation. A result code.
int kolv_c_unlock(kolv_client *c, kolv_result *r, const char *path, const char *token);

// Sets the token whose "If: (<token>)" header goes with every writing
// request of c (PUT, DELETE, MKCOL, MOVE, COPY, PROPPATCH); null or ""
// clears it. 0; KOLV_ERR_INVALID_ARG for a token kolv_lock_token_ok
// refuses (the stored one unchanged); KOLV_ERR_OOM.
int kolv_c_set_lock_token(kolv_client *c, kolv_result *r, const char *token);

// 1 when token may be sent as a lock token: 1 to KOLV_LOCK_TOKEN_MAX - 1
// printable ASCII bytes without spaces, "<" or ">".
int kolv_lock_token_ok(const char *token);

}  // namespace kolv

#endif
