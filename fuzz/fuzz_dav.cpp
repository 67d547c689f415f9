// A PROPFIND answer from a hostile server, read the way a listing or stat
// reads it: the multistatus parser, then href resolution against the base
// path, then the result document and the media-source listing. Byte 0
// chooses the client (origin and base path), the listed path and listing
// or stat; the rest is the body.
// Invariants: the parser hands over well-formed items with valid UTF-8
// strings; every item that survives resolution has a canonical path below
// the base path, strictly below the listed collection when listing, a name
// that is its display name or its last segment, and an href a host can use;
// absolute hrefs that survive name the client's origin; the result
// document and the media-source listing are strict JSON.
#include <strings.h>

#include <string>

#include "fuzz_check.h"
#include "kolv.h"
#include "kolv_alloc.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_list.h"
#include "kolv_dav.h"
#include "kolv_json.h"
#include "kolv_json_read.h"
#include "kolv_util_url.h"

using namespace kolv;

namespace {

const char *const SERVERS[] = {"http://127.0.0.1:8080", "https://dav.example.test"};
const char *const BASES[] = {"/", "/dav/", "/remote.php/webdav/", "/Media Files/"};
const char *const LISTED[] = {"/", "/a", ("/Music/\xC3\x9C" "bersicht"), "/a/b"};

bool valid_off(const kolv_items &l, size_t off)
{
    return off == KOLV_OFF_NONE || (off < l.arena.n && memchr(l.arena.p + off, 0, l.arena.n - off));
}

const char *str(const kolv_items &l, size_t off) { return kolv_items_get(&l, off); }

void check_parsed(const kolv_items &l)
{
    for (size_t i = 0; i < l.n; i++) {
        const kolv_item &it = l.v[i];
        FUZZ_CHECK(it.href_raw != KOLV_OFF_NONE);
        FUZZ_CHECK(it.href == KOLV_OFF_NONE && it.path == KOLV_OFF_NONE && it.name == KOLV_OFF_NONE);
        for (size_t off : {it.href_raw, it.ctype, it.etag, it.dname_raw}) {
            FUZZ_CHECK(valid_off(l, off));
            FUZZ_CHECK(fuzz_utf8_ok(str(l, off)));
        }
        for (uint8_t f : {it.is_col, it.hidden, it.has_rt, it.has_iscol, it.rt_col, it.iscol_val,
                          it.has_length})
            FUZZ_CHECK(f <= 1);
        FUZZ_CHECK(it.signal <= KOLV_SIG_SLASH);
        FUZZ_CHECK(it.length >= -1 && (it.has_length || it.length == -1));
        FUZZ_CHECK(it.mtime_ms >= -1 && it.ctime_ms >= -1);
    }
}

// A kept absolute href must name the client's origin as a strict URL
// parser reads it: no user information, nothing but digits for a port.
void check_origin(const kolv_client &c, const char *href)
{
    bool https = strncasecmp(href, "https://", 8) == 0;
    if (!https && strncasecmp(href, "http://", 7) != 0)
        return;
    const char *auth = href + (https ? 8 : 7);
    std::string origin = (https ? "https://" : "http://") + std::string(auth, strcspn(auth, "/?#"));
    kolv_url u;
    FUZZ_CHECK(kolv_url_parse(origin.c_str(), &u) == 0);
    FUZZ_CHECK(strcmp(u.scheme, c.scheme) == 0 && strcasecmp(u.host, c.host) == 0);
    FUZZ_CHECK(u.port == c.port);
}

void check_resolved(const kolv_client &c, const kolv_items &l, const char *np, int listing)
{
    for (size_t i = 0; i < l.n; i++) {
        const kolv_item &it = l.v[i];
        for (size_t off : {it.href, it.path, it.name})
            FUZZ_CHECK(off != KOLV_OFF_NONE && valid_off(l, off));
        const char *path = str(l, it.path);
        FUZZ_CHECK(fuzz_canonical(path));
        if (listing) {
            // Paths compare without regard to ASCII case, as the resolver does.
            std::string p = path, d = np;
            for (std::string *s : {&p, &d})
                for (char &c : *s)
                    if (c >= 'A' && c <= 'Z')
                        c = (char)(c + 32);
            FUZZ_CHECK(p != d && fuzz_within(p.c_str(), d.c_str()));
        }
        const char *name = str(l, it.name);
        const char *dname = str(l, it.dname_raw);
        if (dname[0]) {
            FUZZ_CHECK(strcmp(name, dname) == 0);
        } else if (strcmp(path, "/") == 0) {
            FUZZ_CHECK(strcmp(name, "/") == 0);
        } else {
            FUZZ_CHECK(strcmp(name, strrchr(path, '/') + 1) == 0);
        }
        const char *href = str(l, it.href);
        FUZZ_CHECK(!strchr(href, '#'));
        check_origin(c, href);
        size_t hl = strlen(href);
        if (!it.is_col && hl > 1)
            FUZZ_CHECK(href[hl - 1] != '/');
    }
}

void check_json(const char *text)
{
    FUZZ_CHECK(text != nullptr);
    kolv_jdoc *d = kolv_json_read(text, strlen(text), nullptr);
    FUZZ_CHECK(d != nullptr);
    kolv_json_doc_free(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned cfg = data[0];
    const char *body = (const char *)data + 1;
    size_t len = size - 1;
    int listing = (cfg >> 5) & 1;
    const char *np = listing ? LISTED[(cfg >> 2) & 3] : LISTED[(cfg >> 2) & 1];

    static kolv_client c;
    static kolv_result r;
    kolv_client_init(&c);
    kolv_result_reset(&r, listing ? "list" : "stat");
    FUZZ_CHECK(kolv_c_set_server(&c, SERVERS[(cfg >> 4) & 1], &r) == 0);
    FUZZ_CHECK(kolv_c_set_base(&c, BASES[cfg & 3], &r) == 0);

    int rc = kolv_dav_parse(body, len, &r.items, &r.diag, r.err, sizeof r.err);
    FUZZ_CHECK(rc == KOLV_OK || rc == KOLV_ERR_XML);
    if (rc != KOLV_OK)
        FUZZ_CHECK(r.err[0] != '\0' && fuzz_utf8_ok(r.err));
    check_parsed(r.items);

    kolv_buf url = {};
    FUZZ_CHECK(kolv_c_url(&c, np, listing || strcmp(np, "/") == 0, &url) == 0);
    const char *req_path = strchr(strstr(url.p, "://") + 3, '/');
    FUZZ_CHECK(req_path != nullptr);
    FUZZ_CHECK(resolve_items(&c, &r, req_path, np, listing) == 0);
    kolv_buf_free(&url);
    check_resolved(c, r.items, np, listing);

    for (int i = 0; i < r.diag.kept; i++)
        FUZZ_CHECK(strlen(r.diag.msg[i]) < KOLV_DIAG_LEN && fuzz_utf8_ok(r.diag.msg[i]));
    r.code = rc;
    FUZZ_CHECK(kolv_c_result_json(&r) == 0);
    check_json(r.json);
    kolv_diag d = {};
    char *tovel = kolv_json_tovel_items(&r, &d);
    check_json(tovel);
    kolv_free(tovel);
    kolv_client_free(&c);
    return 0;
}
