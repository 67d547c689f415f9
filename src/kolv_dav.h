// Reader of WebDAV multistatus answers (RFC 4918): one pass over the pull
// parser's events, appending one item per usable response.
#ifndef KOLV_DAV_H
#define KOLV_DAV_H

#include <stddef.h>

#include "kolv_util.h"

namespace kolv {

enum {
    // A hostile or broken server must not make one answer consume unbounded
    // memory beyond the body itself: captured text per element and the number
    // of accepted responses are capped.
    KOLV_DAV_MAX_VALUE = 65536,
    KOLV_DAV_MAX_RESPONSES = 1000000
};

// Reads the multistatus body (len bytes, no terminator needed) and appends an
// item per accepted response to out; items already in out remain, and so do
// the items appended before a failure. Elements are matched by their
// lower-cased local name only, never by namespace.
//
// Each item gets href_raw (trimmed), ctype, etag, dname_raw (untrimmed),
// length, mtime_ms, ctime_ms and the flag bytes is_col, hidden, signal,
// has_rt, has_iscol, rt_col, iscol_val, has_length; href, path and name stay
// KOLV_OFF_NONE for the caller to derive. Everything dropped or repaired is
// a warning in d (which may be null).
//
// Returns KOLV_OK; KOLV_ERR_XML for malformed XML ("XML: <parser text>"), a
// root other than multistatus or too many responses; KOLV_ERR_OOM ("out of
// memory") when memory runs out. The failure text goes to err (errn bytes,
// terminator included).
int kolv_dav_parse(const char *body, size_t len, kolv_items *out, kolv_diag *d, char *err,
                   size_t errn);

}  // namespace kolv

#endif
