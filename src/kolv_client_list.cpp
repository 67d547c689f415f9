// PROPFIND and the operations built on it: listing, stat and the length
// query that verifies a ranged write.
#include "kolv_client_list.h"

#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_config.h"
#include "kolv_client_run.h"
#include "kolv_dav.h"
#include "kolv_util_blocks.h"
#include "kolv_util_url.h"

namespace kolv {

static const char k_allprop[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propfind xmlns=\"DAV:\"><allprop/></propfind>";
static const char k_prop[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propfind xmlns=\"DAV:\"><prop><resourcetype/>"
    "<getcontentlength/><getlastmodified/><creationdate/><displayname/><getcontenttype/>"
    "<getetag/><iscollection/><ishidden/></prop></propfind>";
static_assert(sizeof k_allprop - 1 == 83, "allprop body");
static_assert(sizeof k_prop - 1 == 220, "named-property body");

const char *url_path(const char *u)
{
    const char *sep = strstr(u, "://");
    if (kolv_ascii_ncasecmp(u, "http", 4) != 0 || !sep)
        return u;
    const char *slash = strchr(sep + 3, '/');
    return slash ? slash : "";
}

// Whether a redirect says the resource is a collection: its target is the
// request path plus one "/". Both are compared decoded, since servers write
// their escapes in either case (%c3%bc against the library's %C3%BC) and
// leave characters raw that the library escapes. 1 or 0; -1 when memory runs
// out.
static int names_collection(const char *location, const char *url)
{
    const char *target = url_path(location), *req = url_path(url);
    kolv_buf t = {}, q = {};
    int rc = -1;
    if (!kolv_pct_decode(target, strlen(target), &t) && !kolv_pct_decode(req, strlen(req), &q))
        rc = t.n == q.n + 1 && t.p[q.n] == '/' && memcmp(t.p, q.p, q.n) == 0;
    kolv_buf_free(&t);
    kolv_buf_free(&q);
    return rc;
}

static int is_retry_status(long st)
{
    return st == 301 || st == 302 || st == 307 || st == 308;
}

int propfind_send(kolv_client *c, kolv_result *r, const char *url, int depth, sink *s)
{
    const char *body = c->prop_mode ? k_prop : k_allprop;
    size_t blen = c->prop_mode ? sizeof k_prop - 1 : sizeof k_allprop - 1;
    const char *dv = depth == 0 ? "0" : depth == 1 ? "1" : "infinity";
    hdrs h = {};
    int rc = hdr_add(&h, "Depth", dv) || hdr_add(&h, "translate", "f") ||
                     hdr_add(&h, "Content-Type", "text/xml")
                 ? kolv_c_oom(c, r)
                 : run(c, r, "PROPFIND", url, &h, body, blen, s);
    hdrs_free(&h);
    return rc;
}

// Reads a 200 or 207 answer into r->items. A body that arrived in pieces
// gives back what its last doubling left unused before the items grow
// beside it, and the body is released once it is parsed (the items hold
// copies), so that resolution and the document never share the heap with
// it.
static int read_answer(kolv_client *c, kolv_result *r, const char *np, const char *url, sink *s,
                       int listing)
{
    if (s->overflow) {
        kolv_c_error(c, r, KOLV_ERR_XML, "PROPFIND %s: response larger than %u bytes", np,
                     (unsigned)KOLV_PROPFIND_MAX);
        return KOLV_ERR_XML;
    }
    kolv_buf_trim(&s->body);
    int rc = kolv_dav_parse(s->body.p ? s->body.p : "", s->body.n, &r->items, &r->diag, r->err,
                            sizeof r->err);
    kolv_buf_free(&s->body);
    if (rc) {
        r->code = rc;
        return rc;
    }
    return resolve_items(c, r, url_path(url), np, listing);
}

// A slot keeps its item storage for the next listing, which then grows in
// place; but a small listing after a large one moves into storage of its
// own size, so that the large blocks go back (to the kept blocks, and from
// there to the system once idle) instead of sitting behind a few items.
// Best effort: without memory for the copy the storage stays.
static void fit_storage(kolv_items *l)
{
    const size_t vbytes = l->cap * sizeof(kolv_item);
    if (vbytes >= KOLV_BLOCK_MIN && l->n * sizeof(kolv_item) < vbytes / 4) {
        size_t cap = l->n ? l->n : 1;
        kolv_item *v = (kolv_item *)kolv_malloc(cap * sizeof(kolv_item));
        if (v) {
            if (l->n)
                memcpy(v, l->v, l->n * sizeof(kolv_item));
            kolv_free(l->v);
            l->v = v;
            l->cap = cap;
        }
    }
    if (l->arena.cap >= KOLV_BLOCK_MIN && l->arena.n < l->arena.cap / 4) {
        kolv_buf a = {};
        if (kolv_buf_add(&a, l->arena.p, l->arena.n) == 0) {
            kolv_buf_free(&l->arena);
            l->arena = a;
        }
    }
}

int propfind(kolv_client *c, kolv_result *r, const char *np, int dir, int depth, int listing)
{
    kolv_buf url = {};
    sink s = sink_buffer(KOLV_PROPFIND_MAX);
    int rc;
    for (;;) {
        kolv_buf_free(&s.body);
        s = sink_buffer(KOLV_PROPFIND_MAX);
        if (kolv_c_url(c, np, dir, &url)) {
            rc = kolv_c_oom(c, r);
            break;
        }
        rc = propfind_send(c, r, url.p, depth, &s);
        if (rc)
            break;
        // A file URL that answers with a redirect to itself plus "/" is a
        // collection: ask once more in the collection form. A 303 points at
        // another resource and is never such an answer.
        if (!dir && is_retry_status(s.status)) {
            int coll = names_collection(s.location, url.p);
            if (coll < 0) {
                rc = kolv_c_oom(c, r);
                break;
            }
            if (coll) {
                kolv_warn(&r->diag, "%s is a collection: retried with a trailing slash", np);
                dir = 1;
                continue;
            }
        }
        if (s.status == 200 || s.status == 207) {
            rc = read_answer(c, r, np, url.p, &s, listing);
        } else {
            rc = map_status(s.status, nullptr, 0);
            http_error(c, r, rc, "PROPFIND", np, &s);
        }
        break;
    }
    kolv_buf_free(&s.body);
    kolv_buf_free(&url);
    fit_storage(&r->items);
    return rc;
}

int list_target(kolv_client *c, kolv_result *r, const char *path, int depth, char *np)
{
    int rc = kolv_c_check_ready(c, r);
    if (rc)
        return rc;
    if (depth != 0 && depth != 1 && depth != -1) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "depth must be 0, 1 or -1 (infinity)");
        return KOLV_ERR_INVALID_ARG;
    }
    return kolv_c_norm_arg(c, r, path, np, nullptr);
}

int kolv_c_list(kolv_client *c, kolv_result *r, const char *path, int depth)
{
    char np[KOLV_PATH_MAX];
    int rc = list_target(c, r, path, depth, np);
    if (rc)
        return rc;
    return propfind(c, r, np, 1, depth, depth != 0);
}

int kolv_c_stat(kolv_client *c, kolv_result *r, const char *path)
{
    char np[KOLV_PATH_MAX];
    int is_dir = 0;
    int rc = kolv_c_check_ready(c, r);
    if (!rc)
        rc = kolv_c_norm_arg(c, r, path, np, &is_dir);
    if (!rc)
        rc = propfind(c, r, np, is_dir, 0, 0);
    if (rc)
        return rc;
    // A Depth 0 answer should describe np alone; the first entry that does
    // is the answer, whatever else the server put in.
    kolv_items *l = &r->items;
    size_t first = l->n, others = 0;
    for (size_t i = 0; i < l->n; i++) {
        if (kolv_ascii_casecmp(kolv_items_get(l, l->v[i].path), np) != 0)
            others++;
        else if (first == l->n)
            first = i;
    }
    if (others)
        kolv_warn(&r->diag, "Depth 0 answer carried %lu other resource(s)", (unsigned long)others);
    if (first == l->n) {
        l->n = 0;
        kolv_c_error(c, r, KOLV_ERR_XML,
                     "PROPFIND %s: the multistatus does not describe the resource", np);
        return KOLV_ERR_XML;
    }
    l->v[0] = l->v[first];
    l->n = 1;
    return 0;
}

long long stat_length(kolv_client *c, kolv_result *r, const char *np, kolv_stat_why *why)
{
    long http = r->http;
    int code = r->code;
    char err[KOLV_ERR_LEN];
    memcpy(err, r->err, sizeof err);
    kolv_items saved = r->items;
    memset(&r->items, 0, sizeof r->items);

    long long len = -1;
    int rc = propfind(c, r, np, 0, 0, 0);
    if (rc) {
        len = rc == KOLV_ERR_NOT_FOUND ? -1 : -2;
    } else {
        const kolv_items *l = &r->items;
        for (size_t i = 0; i < l->n; i++)
            if (kolv_ascii_casecmp(kolv_items_get(l, l->v[i].path), np) == 0)
                len = l->v[i].length;
    }
    if (why && len < 0) {
        why->code = rc;
        why->http = r->http;
        memcpy(why->err, rc ? r->err : "", rc ? sizeof why->err : 1);
    }

    kolv_items_free(&r->items);
    r->items = saved;
    r->http = http;
    r->code = code;
    memcpy(r->err, err, sizeof err);
    return len;
}

}  // namespace kolv
