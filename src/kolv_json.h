// JSON documents of the library: the result document of every operation and
// the media-source listing. Both are written whole or not at all.
#ifndef KOLV_JSON_H
#define KOLV_JSON_H

#include "kolv_client.h"

namespace kolv {

struct kolv_jw;

// Rebuilds r->json from the record; 0 when json is set, -1 when it stays null.
int kolv_c_result_json(kolv_result *r);

// Adds the string s (null reads "") under key to the object being written
// by w, or as the next element when the open container is an array (key
// null). Text that is not valid UTF-8 is repaired first: each byte that
// does not start a well-formed sequence becomes U+FFFD, so server text is
// never dropped. Returns 0, or -1 when w is null, the key does not fit the
// position (see kolv_json_write.h) or memory runs out; the writer has then
// failed and hands out no document.
int kolv_json_add_str(kolv_jw *w, const char *key, const char *s);

// The media-source listing of r's items: {"items":[{"name", "path",
// "folder", "size", "mtime_ms"[, "content_type"][, "etag"]}, ...]}. An item
// whose path is not valid UTF-8 is left out, with a warning in d. Returns a
// heap text that the caller frees with kolv_free, or null when memory ran
// out (then no document at all).
char *kolv_json_tovel_items(const kolv_result *r, kolv_diag *d);

}  // namespace kolv

#endif
