// The four handler operations. Each loads its settings into a private
// client, runs at most one PROPFIND, and answers through put_out(), ok()
// and fail(); the media data itself never passes through the library.
#include <stdio.h>
#include <string.h>

#include "kolv.h"
#include "kolv_alloc.h"
#include "kolv_client_config.h"
#include "kolv_client_list.h"
#include "kolv_handler.h"
#include "kolv_handler_auth.h"
#include "kolv_json.h"
#include "kolv_json_write.h"
#include "kolv_util_check.h"
#include "kolv_util_url.h"

namespace kolv {

namespace {

const char *const kDigestOnly =
    "the server takes Digest authentication only; stream URLs carry Basic credentials, "
    "which it refuses";

// Hands a finished answer to the caller; on success the call is recorded
// as one, otherwise the reason is left for fail().
int answer(hcall *h, char *text, char *out, int cap)
{
    int rc = put_out(text, out, cap);
    if (rc == TOVEL_OK)
        return ok(h);
    // The writer hands out no document only when memory ran out.
    snprintf(h->r.err, sizeof h->r.err, "%s",
             rc == TOVEL_E_NETWORK ? "out of memory" : "output does not fit");
    return rc;
}

// Ends a call: a failure is reported, and the private state is released
// on every path.
int finish(hcall *h, int rc, char *out, int cap)
{
    if (rc != TOVEL_OK)
        fail(h, rc, out, cap);
    hcall_free(h);
    return rc;
}

// An RFC 4122 version 4 identifier for a source that has none yet; false
// when the random source did not deliver.
bool new_id(char id[40])
{
    unsigned char b[16];
    if (kolv_random(b, sizeof b) != 0)
        return false;
    b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
    snprintf(id, 40, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
             b[14], b[15]);
    return true;
}

// The validation document; warning, when not null, goes last as "Warning".
char *validation_doc(const hcall *h, const char *warning)
{
    kolv_jw w;
    kolv_jw_obj(&w, nullptr);
    kolv_json_add_str(&w, "FullUrl", h->full_url);
    kolv_json_add_str(&w, "RuntimeType", "WebDAV");
    char id[40];
    // A source that has an identifier keeps it.
    if ((!h->id || !*h->id) && new_id(id))
        kolv_json_add_str(&w, "ID", id);
    if (warning)
        kolv_json_add_str(&w, "Warning", warning);
    kolv_jw_end(&w);
    return kolv_jw_finish(&w);
}

// Gives b room for n bytes and the terminator in one allocation, so that
// appending up to n bytes never moves them and leaves no copy of a secret
// behind in freed memory.
int reserve(kolv_buf *b, size_t n)
{
    b->p = (char *)kolv_malloc(n + 1);
    if (!b->p)
        return -1;
    b->p[0] = '\0';
    b->n = 0;
    b->cap = n + 1;
    return 0;
}

void wipe_buf(kolv_buf *b)
{
    if (b->p)
        kolv_wipe(b->p, b->cap);
    kolv_buf_free(b);
}

// The two buffers that hold the credentials, in plain and encoded form.
struct secrets {
    kolv_buf plain;   // user ":" password
    kolv_buf header;  // "Basic " and the Base64 of plain
    secrets() : plain(), header() {}
    ~secrets()
    {
        wipe_buf(&plain);
        wipe_buf(&header);
    }
    secrets(const secrets &) = delete;
    secrets &operator=(const secrets &) = delete;
};

// The Authorization value of Basic credentials into s->header; -1 when
// memory ran out.
int basic_auth(const kolv_client *c, secrets *s)
{
    const char *pass = c->pass ? c->pass : "";
    size_t n = strlen(c->user) + 1 + strlen(pass);
    size_t enc = (n + 2) / 3 * 4;
    if (reserve(&s->plain, n) || reserve(&s->header, 6 + enc))
        return -1;
    kolv_buf_adds(&s->plain, c->user);
    kolv_buf_addc(&s->plain, ':');
    kolv_buf_adds(&s->plain, pass);
    kolv_buf_adds(&s->header, "Basic ");
    kolv_base64(s->plain.p, s->plain.n, &s->header);
    // Room was made for all of it, so nothing can be missing; checked all
    // the same, since a missing group would send wrong credentials.
    return s->plain.n == n && s->header.n == 6 + enc ? 0 : -1;
}

char *stream_doc(const kolv_client *c, const kolv_buf *url, int64_t size, secrets *s)
{
    kolv_jw w;
    // The whole document is reserved before the Authorization value goes
    // in, so no block the writer outgrew is freed with the credentials in
    // it (only the final text is wiped). Worst case: every URL byte escaped
    // as \u00XX, plus the members and the size.
    if ((c->user && basic_auth(c, s) != 0) || !w.out.reserve(url->n * 6 + s->header.n + 128))
        kolv_jw_fail(&w);
    kolv_jw_obj(&w, nullptr);
    kolv_json_add_str(&w, "url", url->p);
    kolv_jw_obj(&w, "headers");
    kolv_json_add_str(&w, "translate", "f");
    if (c->user)
        kolv_jw_str(&w, "Authorization", s->header.p, s->header.n);
    kolv_jw_end(&w);
    kolv_jw_int(&w, "size", size);
    kolv_jw_end(&w);
    return kolv_jw_finish(&w);
}

// The entry argument's refusals, which all end the call before a request.
int refuse_entry(hcall *h, int code, const char *msg, int rc)
{
    kolv_c_error(nullptr, &h->r, code, "%s", msg);
    return rc;
}

// The size of the entry at the normalised path np: the entry's own "size"
// when it is an integer of 0 or more, else what one PROPFIND of the entry
// reports (-1 when the server gives no length).
int entry_size(hcall *h, const kolv_jval *entry, const char *np, int64_t *size)
{
    const kolv_jval *sz = kolv_json_get(entry, "size");
    if (kolv_json_is_int(sz) && kolv_json_int64(sz) >= 0) {
        *size = kolv_json_int64(sz);
        return TOVEL_OK;
    }
    int a = kolv_c_stat(&h->c, &h->r, np);
    if (a != KOLV_OK)
        return to_tovel(a, h->r.http);
    const kolv_item *it = &h->r.items.v[0];
    if (it->is_col)
        return refuse_entry(h, KOLV_ERR_INVALID_ARG, "entry is a collection, not a stream",
                            TOVEL_E_NOTFOUND);
    *size = it->length;
    return TOVEL_OK;
}

int stream_url(hcall *h, const char *entry_json, kolv_jdoc **entry_doc, char *out, int cap)
{
    const char *need_path = "entry_json needs a \"path\" from list";
    if (!entry_json)
        return refuse_entry(h, KOLV_ERR_INVALID_ARG, need_path, TOVEL_E_NOTFOUND);
    int why;
    *entry_doc = kolv_json_read(entry_json, strlen(entry_json), &why);
    if (why == KOLV_JREAD_OOM)
        return refuse_entry(h, KOLV_ERR_OOM, "out of memory", TOVEL_E_NETWORK);
    const kolv_jval *entry = kolv_json_root(*entry_doc);
    const kolv_jval *path = kolv_json_get(entry, "path");
    // A path holding an escaped NUL would be read cut short: another file.
    if (!entry || entry->type != KOLV_JOBJ || !kolv_json_str(path) || !path->len ||
        strlen(path->s) != path->len)
        return refuse_entry(h, KOLV_ERR_INVALID_ARG, need_path, TOVEL_E_NOTFOUND);

    const kolv_jval *folder = kolv_json_get(entry, "folder");
    if (folder && folder->type == KOLV_JBOOL && folder->b)
        return refuse_entry(h, KOLV_ERR_INVALID_ARG, "entry is a folder, not a stream",
                            TOVEL_E_NOTFOUND);

    char np[KOLV_PATH_MAX];
    int wr = kolv_path_norm(path->s, np, sizeof np, nullptr);
    if (wr != 0)
        return refuse_entry(h, wr, "entry path rejected", to_tovel(wr, 0));

    int64_t size = -1;
    int rc = entry_size(h, entry, np, &size);
    if (rc != TOVEL_OK)
        return rc;

    kolv_buf url = {};
    if (kolv_c_url(&h->c, np, 0, &url) != 0) {
        kolv_buf_free(&url);
        return refuse_entry(h, KOLV_ERR_OOM, "out of memory", TOVEL_E_NETWORK);
    }
    secrets s;
    char *doc = stream_doc(&h->c, &url, size, &s);
    kolv_buf_free(&url);
    return answer(h, doc, out, cap);
}

}  // namespace

int h_validate(const tavrik_io *io, const char *settings_json, char *out, int cap)
{
    hcall h;
    memset(&h, 0, sizeof h);
    int rc = load(&h, io, settings_json, "validate");
    if (rc == TOVEL_OK) {
        // A listing of the base folder proves address, base path,
        // credentials and transport with one request; its answer also
        // tells which authentication the server took.
        auth_watch watch;
        auth_watch_init(&watch, h.c.http);
        h.c.http = &watch.x;
        int lrc = kolv_c_list(&h.c, &h.r, "/", 1);
        h.c.http = watch.inner;
        const char *warning = h.c.user && auth_watch_digest_only(&watch) ? kDigestOnly : nullptr;
        rc = lrc ? to_tovel(lrc, h.r.http) : answer(&h, validation_doc(&h, warning), out, cap);
    }
    return finish(&h, rc, out, cap);
}

int h_list(const tavrik_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap)
{
    hcall h;
    memset(&h, 0, sizeof h);
    int rc = load(&h, io, settings_json, "list");
    if (rc == TOVEL_OK) {
        const char *path = folder_id && *folder_id ? folder_id : "/";
        int lrc = kolv_c_list(&h.c, &h.r, path, 1);
        rc = lrc ? to_tovel(lrc, h.r.http)
                 : answer(&h, kolv_json_tovel_items(&h.r, &h.r.diag), out, cap);
    }
    return finish(&h, rc, out, cap);
}

int h_stream_url(const tavrik_io *io, const char *settings_json, const char *entry_json, char *out,
                 int cap)
{
    hcall h;
    memset(&h, 0, sizeof h);
    kolv_jdoc *entry_doc = nullptr;
    int rc = load(&h, io, settings_json, "stream_url");
    if (rc == TOVEL_OK)
        rc = stream_url(&h, entry_json, &entry_doc, out, cap);
    kolv_json_doc_free(entry_doc);
    return finish(&h, rc, out, cap);
}

int h_download(const tavrik_io *, const char *, const char *, char *out, int cap)
{
    hcall h;
    memset(&h, 0, sizeof h);
    snprintf(h.r.err, sizeof h.r.err, "%s", "WebDAV has no download capability");
    return finish(&h, TOVEL_E_NOTSUPPORTED, out, cap);
}

}  // namespace kolv
