// Listing and stat, of a session (entries to a callback or into the
// host's record) and of the library-wide one, and the library-wide item
// accessors. The accessors read the slot of the last list or stat; they
// only take the lock for the read and leave the last-result pointer alone,
// so other operations do not disturb what a host is reading.
#include "kolv_client_list.h"
#include "kolv_client_run.h"
#include "kolv_frame.h"

namespace kolv {

namespace {

void entry_of(const kolv_items *l, const kolv_item *it, kolv_entry *e)
{
    e->struct_size = sizeof *e;
    e->href = kolv_items_get(l, it->href);
    e->path = kolv_items_get(l, it->path);
    e->name = kolv_items_get(l, it->name);
    e->content_type = kolv_items_get(l, it->ctype);
    e->etag = kolv_items_get(l, it->etag);
    e->is_collection = it->is_col ? 1 : 0;
    e->is_hidden = it->hidden ? 1 : 0;
    e->size = (long long)it->length;
    e->mtime_ms = (long long)it->mtime_ms;
    e->ctime_ms = (long long)it->ctime_ms;
}

struct host_cb {
    kolv_entry_cb cb;
    void *user;
};

int give_entry(void *user, const kolv_items *l, const kolv_item *it)
{
    host_cb *h = (host_cb *)user;
    kolv_entry e;
    entry_of(l, it, &e);
    return h->cb(h->user, &e);
}

// The listing path of a session: every accepted entry goes to cb as soon as
// the answer has described it, while its texts are valid. The document
// counts the entries but leaves them out.
int list_each(kolv_client *c, kolv_result *r, const char *path, int depth, kolv_entry_cb cb,
              void *user)
{
    if (!cb) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "list needs an entry callback");
        return KOLV_ERR_INVALID_ARG;
    }
    r->no_items = 1;
    host_cb h = {cb, user};
    int rc = kolv_c_list_each(c, r, path, depth, give_entry, &h);
    if (rc == KOLV_ERR_CANCELLED && r->code != KOLV_ERR_CANCELLED)
        kolv_c_error(c, r, KOLV_ERR_CANCELLED, "list %.300s: stopped by the entry callback", path);
    return rc;
}

const kolv_item *item_at(int i)
{
    return i >= 0 && (size_t)i < g_list.items.n ? &g_list.items.v[i] : nullptr;
}

const char *item_text(int i, size_t kolv_item::*field)
{
    kolv_ticket_guard g(&g_lock);
    const kolv_item *it = item_at(i);
    return it ? kolv_items_get(&g_list.items, it->*field) : "";
}

long long item_number(int i, int64_t kolv_item::*field)
{
    kolv_ticket_guard g(&g_lock);
    const kolv_item *it = item_at(i);
    return it ? (long long)(it->*field) : -1;
}

int item_flag(int i, uint8_t kolv_item::*field)
{
    kolv_ticket_guard g(&g_lock);
    const kolv_item *it = item_at(i);
    return it ? (it->*field ? 1 : 0) : -1;
}

}  // namespace

}  // namespace kolv

using namespace kolv;

extern "C" {

int kolv_session_list(kolv_session *s, const char *path, int depth, kolv_entry_cb cb, void *user)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->list_slot, "list",
                       [&](kolv_result *r) { return list_each(s->c, r, path, depth, cb, user); });
}

int kolv_session_stat(kolv_session *s, const char *path, kolv_entry *out)
{
    if (!s || !out)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->list_slot, "stat", [&](kolv_result *r) {
        int rc = kolv_c_stat(s->c, r, path);
        if (rc == 0)
            entry_of(&r->items, &r->items.v[0], out);
        return rc;
    });
}

int kolv_list(const char *path, int depth)
{
    return kolv_framed(&g_session, &g_list, "list",
                       [&](kolv_result *r) { return kolv_c_list(&g_c, r, path, depth); });
}

int kolv_stat(const char *path)
{
    return kolv_framed(&g_session, &g_list, "stat",
                       [&](kolv_result *r) { return kolv_c_stat(&g_c, r, path); });
}

int kolv_item_count(void)
{
    kolv_ticket_guard g(&g_lock);
    return (int)g_list.items.n;
}

const char *kolv_item_href(int i)
{
    return item_text(i, &kolv_item::href);
}
const char *kolv_item_path(int i)
{
    return item_text(i, &kolv_item::path);
}
const char *kolv_item_display_name(int i)
{
    return item_text(i, &kolv_item::name);
}
const char *kolv_item_content_type(int i)
{
    return item_text(i, &kolv_item::ctype);
}
const char *kolv_item_etag(int i)
{
    return item_text(i, &kolv_item::etag);
}
int kolv_item_is_collection(int i)
{
    return item_flag(i, &kolv_item::is_col);
}
int kolv_item_is_hidden(int i)
{
    return item_flag(i, &kolv_item::hidden);
}
long long kolv_item_content_length(int i)
{
    return item_number(i, &kolv_item::length);
}
long long kolv_item_last_modified(int i)
{
    return item_number(i, &kolv_item::mtime_ms);
}
long long kolv_item_creation_date(int i)
{
    return item_number(i, &kolv_item::ctime_ms);
}
}
