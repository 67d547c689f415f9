// A listing read as its answer arrives. The body's pieces go straight from
// the engine into the multistatus reader; each accepted response is resolved
// as soon as its element ends, handed to the caller and forgotten, so that a
// folder of any size is listed in the memory of one entry and one piece.
#include <string.h>

#include "kolv_client_config.h"
#include "kolv_client_list.h"
#include "kolv_client_run.h"
#include "kolv_dav.h"

namespace kolv {

namespace {

struct each {
    href_resolver w;
    kolv_dav_reader *rd;
    const sink *s;
    kolv_c_entry_fn fn;
    void *user;
    size_t count;
    int stopped;    // fn asked to stop
    int cancelled;  // a cancel came between two entries
};

int on_entry(void *user, kolv_items *l)
{
    each *e = (each *)user;
    kolv_item *it = &l->v[l->n - 1];
    // A cancel ends the listing between two entries of one piece too; the
    // request runner then reports it.
    if (kolv_ctl_cancelled(e->w.c->ctl)) {
        e->cancelled = 1;
        return KOLV_ERR_CANCELLED;
    }
    int rc = resolve_item(&e->w, it);
    if (rc > 0) {
        e->count++;
        e->stopped = e->fn(e->user, l, it) != 0;
        rc = e->stopped ? KOLV_ERR_CANCELLED : KOLV_OK;
    }
    l->n = 0;
    l->arena.n = 0;
    return rc;
}

// Only a multistatus answer is read; any other 2xx body is dropped.
int take_piece(void *user, const void *data, size_t n)
{
    each *e = (each *)user;
    if (e->s->status != 200 && e->s->status != 207)
        return 0;
    return kolv_dav_feed(e->rd, (const char *)data, n) != KOLV_OK;
}

// The verdict once the exchange is over: the status, then the document.
int judge(const kolv_client *c, kolv_result *r, const char *np, each *e)
{
    const sink *s = e->s;
    if (s->status != 200 && s->status != 207) {
        int rc = map_status(s->status, nullptr, 0);
        http_error(c, r, rc, "PROPFIND", np, s);
        return rc;
    }
    int rc = kolv_dav_end(e->rd);
    if (e->stopped)
        return KOLV_ERR_CANCELLED;
    if (rc)
        r->code = rc;  // the reader wrote its text
    return rc;
}

}  // namespace

int kolv_c_list_each(kolv_client *c, kolv_result *r, const char *path, int depth,
                     kolv_c_entry_fn fn, void *user)
{
    char np[KOLV_PATH_MAX];
    int rc = list_target(c, r, path, depth, np);
    if (rc)
        return rc;
    kolv_buf url = {};
    if (kolv_c_url(c, np, 1, &url))
        return kolv_c_oom(c, r);
    each e;
    memset(&e, 0, sizeof e);
    sink s = sink_stream(take_piece, &e);
    e.s = &s;
    e.fn = fn;
    e.user = user;
    resolver_init(&e.w, c, r, url_path(url.p), np, depth != 0);
    e.rd = kolv_dav_open(&r->items, &r->diag, r->err, sizeof r->err, on_entry, &e);
    if (!e.rd)
        rc = kolv_c_oom(c, r);
    if (!rc)
        rc = propfind_send(c, r, url.p, depth, &s);
    if (e.cancelled)
        rc = kolv_c_cancelled(c, r, "list", path);
    else if (!rc)
        rc = judge(c, r, np, &e);
    r->counted = e.count;
    kolv_dav_close(e.rd);
    resolver_free(&e.w);
    kolv_buf_free(&s.body);
    kolv_buf_free(&url);
    return rc;
}

}  // namespace kolv
