// Listing and stat with PROPFIND, and the mapping of the hrefs a server
// answers with onto the library's own path space (paths relative to the
// base path). Everything a server sends here is untrusted: hrefs on another
// origin, outside the base path or the listed collection, or decoding to an
// unsafe path are dropped with a warning, never followed.
#ifndef KOLV_CLIENT_LIST_H
#define KOLV_CLIENT_LIST_H

#include "kolv_client.h"
#include "kolv_client_run.h"

namespace kolv {

enum {
    // A PROPFIND answer is held in memory whole; above this it is refused
    // rather than let a hostile server exhaust the host's memory.
    KOLV_PROPFIND_MAX = 64 * 1024 * 1024
};

// Lists the collection at path (relative to the base path) with Depth 0, 1
// or -1 (infinity). With depth 1 or -1 the items are the descendants of the
// collection, its own entry left out; with depth 0 the collection's own
// entry is kept. A result code; the items are in r->items.
int kolv_c_list(kolv_client *c, kolv_result *r, const char *path, int depth);

// Called once per entry of a streamed listing with the entry, the last item
// of l (its strings in l's arena, valid during the call only). Non-zero
// stops the listing.
typedef int (*kolv_c_entry_fn)(void *user, const kolv_items *l, const kolv_item *it);

// Lists as kolv_c_list does, reading the answer as it arrives: each kept
// entry goes to fn as soon as its response element ends and is forgotten
// then, so that memory does not grow with the folder (no cap on the
// answer's size; warnings of an entry come before it). r->items is empty
// afterwards and r->counted holds the entries handed out. A result code;
// KOLV_ERR_CANCELLED, with no message written, when fn stopped it.
int kolv_c_list_each(kolv_client *c, kolv_result *r, const char *path, int depth,
                     kolv_c_entry_fn fn, void *user);

// Describes the one resource at path with a Depth 0 PROPFIND (the file form
// of the URL unless path ends in "/" or is the root; a redirect to the
// collection form is retried once). On success r->items holds exactly that
// resource; an answer that does not describe it is KOLV_ERR_XML.
int kolv_c_stat(kolv_client *c, kolv_result *r, const char *path);

// One PROPFIND of the normalised path np: dir asks for the collection form
// of the URL, depth is 0, 1 or anything else for infinity, listing filters
// the items as the descendants of np. Appends the resolved items to
// r->items. A result code with its message written to r.
int propfind(kolv_client *c, kolv_result *r, const char *np, int dir, int depth, int listing);

// The checks of a listing's arguments, then the normalised path into np
// (KOLV_PATH_MAX bytes). A result code with its message written to r.
int list_target(kolv_client *c, kolv_result *r, const char *path, int depth, char *np);

// Sends one PROPFIND of depth 0, 1 or anything else for infinity to url,
// its answer into s, prepared by the caller. The result of run(), or
// KOLV_ERR_OOM.
int propfind_send(kolv_client *c, kolv_result *r, const char *url, int depth, sink *s);

// The path of a URL or of a Location value: from the first "/" after its
// "://" ("" when none follows); a value without a scheme is a path already.
const char *url_path(const char *u);

// Why stat_length found no size: the query's result code (KOLV_ERR_NOT_FOUND
// for a resource that does not exist, 0 when the answer did not describe it
// or gave no length), the status of its answer and its error text.
struct kolv_stat_why {
    int code;
    long http;
    char err[KOLV_ERR_LEN];
};

// The size of the resource at the normalised path np, for checking what a
// write did: its content length (>= 0), -1 when it does not exist (404,
// 410), the answer does not describe it or gives no length, -2 for any
// other failure of the query. Leaves r as it found it (code, http, error
// text, items) apart from the warnings the query issued; when the size is
// negative and why is not null, *why says what the query met.
long long stat_length(kolv_client *c, kolv_result *r, const char *np, kolv_stat_why *why = nullptr);

// Maps the hrefs of one answer's items, one item at a time, with working
// buffers shared by all of them: propfind resolves an answer read whole
// after its parse, a streamed listing each entry as it arrives.
struct href_resolver {
    const kolv_client *c;
    kolv_result *r;            // the items are r->items; warnings and errors go to r
    const char *req_enc_path;  // encoded path of the request URL
    const char *np;            // the normalised path asked for
    int listing;               // drop np itself and whatever lies outside it
    kolv_buf joined;           // a relative href made absolute, still encoded
    kolv_buf dec;              // the href's path, percent-decoded
    kolv_buf href;             // the item's derived href
    size_t base_len;           // the base path without its final "/" (0 for "/")
    bool base_plain;           // the base holds no "%", so its encoded form is itself
};
void resolver_init(href_resolver *w, const kolv_client *c, kolv_result *r, const char *req_enc_path,
                   const char *np, int listing);
void resolver_free(href_resolver *w);
// Resolves *it, an item whose strings are in r->items' arena: 1 when it is
// kept (href, path and name derived), 0 when it is dropped (with its
// warning), KOLV_ERR_OOM with its message written to r.
int resolve_item(href_resolver *w, kolv_item *it);

// Exposed for tests; propfind calls it on the parsed items.
// Maps the raw href of every item of r->items onto a path under the base
// path and derives the item's href, path and name; drops (with a warning)
// what does not belong, and with listing also np itself and whatever lies
// outside np. req_enc_path is the encoded path of the request URL, against
// which relative hrefs resolve. 0, or KOLV_ERR_OOM with its message.
int resolve_items(const kolv_client *c, kolv_result *r, const char *req_enc_path, const char *np,
                  int listing);

}  // namespace kolv

#endif
