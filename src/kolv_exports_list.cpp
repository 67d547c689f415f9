// The exported listing, stat and item accessors. The accessors read the
// slot of the last list or stat; they only take the lock for the read and
// leave the last-result pointer alone, so other operations do not disturb
// what a host is reading.
#include "kolv_client_list.h"
#include "kolv_frame.h"

namespace kolv {

namespace {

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

int kolv_list(const char *path, int depth)
{
    return kolv_framed(&g_list, "list",
                       [&](kolv_result *r) { return kolv_c_list(&g_c, r, path, depth); });
}

int kolv_stat(const char *path)
{
    return kolv_framed(&g_list, "stat", [&](kolv_result *r) { return kolv_c_stat(&g_c, r, path); });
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
