// Reader of WebDAV multistatus answers (RFC 4918): one pass over the pull
// parser's events, appending one item per usable response, over a whole
// body or over its pieces as they arrive.
#ifndef KOLV_DAV_H
#define KOLV_DAV_H

#include <stddef.h>

#include "kolv_util.h"

namespace kolv {

enum {
    // A hostile or broken server must not make one answer consume unbounded
    // memory beyond the body itself: captured text per element and, in an
    // answer read whole, the number of accepted responses are capped.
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

// A multistatus read as its body arrives: each accepted response becomes
// the last item of out as soon as its element ends, and goes to the entry
// callback, which may take it out of the list again (with its arena
// strings), so that the reading holds nothing that grows with the answer.
// Items, warnings and failures are those of kolv_dav_parse, but for its
// cap on the number of responses, which a streamed answer does not have.
struct kolv_dav_reader;

// Called once per accepted response, whose item is out->v[out->n - 1]. A
// non-zero return stops the reading, and kolv_dav_feed or kolv_dav_end
// return it.
typedef int (*kolv_dav_entry_fn)(void *user, kolv_items *out);

// A reader appending to out (d and fn may be null); null when memory runs
// out. Free it with kolv_dav_close.
kolv_dav_reader *kolv_dav_open(kolv_items *out, kolv_diag *d, char *err, size_t errn,
                               kolv_dav_entry_fn fn, void *user);

// Reads the next n bytes of the body (valid during the call only).
// KOLV_OK, or the code of kolv_dav_parse (or the callback's) that ended the
// reading; every later call returns it again.
int kolv_dav_feed(kolv_dav_reader *r, const char *piece, size_t n);

// Ends the body: KOLV_OK when the document was complete, else as
// kolv_dav_feed ("XML: unexpected end of document at byte N" for a body cut
// short).
int kolv_dav_end(kolv_dav_reader *r);

void kolv_dav_close(kolv_dav_reader *r);

}  // namespace kolv

#endif
