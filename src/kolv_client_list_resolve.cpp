// From the hrefs of a multistatus answer to items of the library's path
// space, one item at a time: every string a kept item needs goes into the
// list's arena, and the few working buffers are shared by all items, so a
// listing of any size allocates only as its arena grows.
#include "kolv_client_list.h"

#include <string.h>

#include "kolv_util_url.h"

namespace kolv {

namespace {

enum { MAP_DROP = 0, MAP_OK = 1, MAP_OOM = -1 };

const char k_outside_base[] = "outside the base path";

int path_eq(const char *a, const char *b)
{
    return kolv_ascii_casecmp(a, b) == 0;
}

// True when p lies below dir, at any depth.
int path_under(const char *p, const char *dir)
{
    if (strcmp(dir, "/") == 0)
        return strcmp(p, "/") != 0;
    size_t n = strlen(dir);
    return kolv_ascii_ncasecmp(p, dir, n) == 0 && p[n] == '/' && p[n + 1] != '\0';
}

// The authority at auth (up to the next "/") must be the client's own host
// and port, the port defaulting to the scheme's; on a match *rest is the
// path after it ("/" when it has none).
int own_authority(const kolv_client *c, int https, const char *auth, const char **rest)
{
    const char *slash = strchr(auth, '/');
    size_t alen = slash ? (size_t)(slash - auth) : strlen(auth);
    size_t hlen = alen;
    const char *port = nullptr;
    if (auth[0] == '[') {
        const char *close = (const char *)memchr(auth, ']', alen);
        if (close && close + 1 < auth + alen && close[1] == ':') {
            hlen = (size_t)(close + 1 - auth);
            port = close + 2;
        }
    } else {
        const char *colon = (const char *)memchr(auth, ':', alen);
        if (colon) {
            hlen = (size_t)(colon - auth);
            port = colon + 1;
        }
    }
    // The port must fill the rest of the authority, so that
    // "host:8080@elsewhere" (user information in front of another host) or
    // "host:8080?query" never passes for the client's origin.
    int pn = https ? 443 : 80;
    int port_ok = !port || kolv_url_port(port, (size_t)(auth + alen - port), &pn) == 0;
    *rest = slash ? slash : "/";
    return port_ok && strlen(c->host) == hlen && kolv_ascii_ncasecmp(c->host, auth, hlen) == 0 &&
           pn == c->port;
}

// An absolute href must name the client's own origin, scheme included.
int same_origin(const kolv_client *c, const char *href, const char **rest)
{
    int https = href[4] == 's' || href[4] == 'S';
    return strcmp(c->scheme, https ? "https" : "http") == 0 &&
           own_authority(c, https, href + (https ? 8 : 7), rest);
}

// Maps one href onto a canonical path relative to the base path, written to
// out (on bytes). MAP_OK, MAP_DROP with the reason in *why, or MAP_OOM.
int href_to_path(const kolv_client *c, const char *req_enc_path, const char *href, char *out,
                 size_t on, const char **why, href_resolver *w)
{
    *why = k_outside_base;
    w->joined.n = 0;
    w->dec.n = 0;
    const char *path = href;
    if (kolv_ascii_ncasecmp(href, "http://", 7) == 0 ||
        kolv_ascii_ncasecmp(href, "https://", 8) == 0) {
        if (!same_origin(c, href, &path)) {
            *why = "on another origin";
            return MAP_DROP;
        }
    } else if (href[0] == '/' && href[1] == '/') {
        // "//host/path" is a reference with an authority, not a path: a
        // host resolving it would leave for that host under the client's
        // scheme.
        if (!own_authority(c, strcmp(c->scheme, "https") == 0, href + 2, &path)) {
            *why = "on another origin";
            return MAP_DROP;
        }
    } else if (href[0] != '/') {
        const char *last = strrchr(req_enc_path, '/');
        if ((last && kolv_buf_add(&w->joined, req_enc_path, (size_t)(last + 1 - req_enc_path))) ||
            kolv_buf_adds(&w->joined, href))
            return MAP_OOM;
        path = w->joined.p;
    }
    // Most hrefs begin with the base path exactly as the client writes it:
    // then only the rest is decoded, and the base is not compared again.
    // Otherwise (escapes inside the base part, or another path) the whole
    // path is decoded first and compared with the base.
    size_t blen = w->base_len;
    bool under = blen && w->base_plain && kolv_ascii_ncasecmp(path, c->base, blen) == 0 &&
                 (path[blen] == '/' || path[blen] == '\0');
    const char *src = under ? path + blen : path;
    if (kolv_pct_decode(src, strlen(src), &w->dec))
        return MAP_OOM;
    const char *d = w->dec.p;
    if (memchr(d, '\0', w->dec.n)) {
        *why = "decodes to a NUL byte";
        return MAP_DROP;
    }
    // Every text handed to the host is UTF-8: a path that decodes to other
    // bytes (Latin-1 escapes) could not name the file once repaired.
    if (!kolv_utf8_valid(d, w->dec.n)) {
        *why = "decodes to invalid UTF-8";
        return MAP_DROP;
    }
    if (blen && !under) {
        if (kolv_ascii_ncasecmp(d, c->base, blen) != 0 || (d[blen] != '/' && d[blen] != '\0'))
            return MAP_DROP;
        d += blen;
    }
    int rc = kolv_path_norm(d, out, on, nullptr);
    if (rc == KOLV_ERR_UNSAFE_PATH) {
        *why = "decodes to an unsafe path ('..', '.', '\\' or a control byte)";
        return MAP_DROP;
    }
    if (rc) {
        *why = "too long";
        return MAP_DROP;
    }
    return MAP_OK;
}

// The href a host may use: a raw "#" would start a fragment, and a file's
// trailing slashes would make it look like a collection. *same is set when
// the raw href can be used unchanged.
int derive_href(const char *raw, int is_col, kolv_buf *out, int *same)
{
    size_t n = strlen(raw);
    if (!is_col)
        while (n > 1 && raw[n - 1] == '/')
            n--;
    const char *hash = (const char *)memchr(raw, '#', n);
    *same = !hash && raw[n] == '\0';
    if (*same)
        return 0;
    out->n = 0;
    const char *p = raw, *end = raw + n;
    while (hash) {
        if (kolv_buf_add(out, p, (size_t)(hash - p)) || kolv_buf_add(out, "%23", 3))
            return -1;
        p = hash + 1;
        hash = (const char *)memchr(p, '#', (size_t)(end - p));
    }
    return kolv_buf_add(out, p, (size_t)(end - p));
}

// Stores href, path and name of a kept item. 0, or -1 on exhausted memory.
int complete_item(kolv_items *l, kolv_item *it, const char *path, href_resolver *w)
{
    int same = 0;
    if (derive_href(kolv_items_get(l, it->href_raw), it->is_col, &w->href, &same))
        return -1;
    if (same) {
        it->href = it->href_raw;
    } else {
        it->href = kolv_items_str(l, w->href.p, w->href.n);
        if (it->href == KOLV_OFF_NONE)
            return -1;
    }
    size_t plen = strlen(path);
    it->path = kolv_items_str(l, path, plen);
    if (it->path == KOLV_OFF_NONE)
        return -1;
    // The name is the display name, else the path's last segment, which is
    // the tail of the stored path; the root is named "/" (the path itself).
    if (it->dname_raw != KOLV_OFF_NONE && kolv_items_get(l, it->dname_raw)[0])
        it->name = it->dname_raw;
    else
        it->name = plen > 1 ? it->path + (size_t)(strrchr(path, '/') + 1 - path) : it->path;
    return 0;
}

}  // namespace

void resolver_init(href_resolver *w, const kolv_client *c, kolv_result *r, const char *req_enc_path,
                   const char *np, int listing)
{
    memset(w, 0, sizeof *w);
    w->c = c;
    w->r = r;
    w->req_enc_path = req_enc_path;
    w->np = np;
    w->listing = listing;
    size_t blen = strlen(c->base);
    w->base_len = blen > 1 ? blen - 1 : 0;
    w->base_plain = !strchr(c->base, '%');
}

void resolver_free(href_resolver *w)
{
    kolv_buf_free(&w->joined);
    kolv_buf_free(&w->dec);
    kolv_buf_free(&w->href);
}

int resolve_item(href_resolver *w, kolv_item *it)
{
    kolv_result *r = w->r;
    kolv_items *l = &r->items;
    const char *np = w->np;
    char path[KOLV_PATH_MAX];
    const char *raw = kolv_items_get(l, it->href_raw);
    const char *why;
    int m = href_to_path(w->c, w->req_enc_path, raw, path, sizeof path, &why, w);
    if (m == MAP_OOM)
        return kolv_c_oom(w->c, r);
    if (m == MAP_DROP) {
        kolv_warn(&r->diag, "href %.120s dropped: %s", raw, why);
        return 0;
    }
    if (w->listing && path_eq(path, np)) {
        if (!it->is_col)
            kolv_warn(&r->diag, "listed path %.120s is not a collection", np);
        return 0;
    }
    if (w->listing && !path_under(path, np)) {
        kolv_warn(&r->diag, "href %.120s dropped: outside the listed collection", raw);
        return 0;
    }
    if (complete_item(l, it, path, w))
        return kolv_c_oom(w->c, r);
    return 1;
}

int resolve_items(const kolv_client *c, kolv_result *r, const char *req_enc_path, const char *np,
                  int listing)
{
    kolv_items *l = &r->items;
    href_resolver w;
    resolver_init(&w, c, r, req_enc_path, np, listing);
    size_t kept = 0;
    int rc = 0;
    for (size_t i = 0; i < l->n; i++) {
        kolv_item it = l->v[i];
        int k = resolve_item(&w, &it);
        if (k < 0) {
            rc = k;
            break;
        }
        if (k)
            l->v[kept++] = it;
    }
    l->n = kept;
    resolver_free(&w);
    return rc;
}

}  // namespace kolv
