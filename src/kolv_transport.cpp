// The transport module: the bind table that pairs a host's own I/O
// interfaces with extensions, the kit's interfaces and extensions as the
// library hands them out, and the exports that front the fake transport.
#include "kolv_transport.h"

#include <string.h>

#include "kolv_client.h"
#include "tavrik_http_curl.h"
#include "tavrik_http_fake.h"
#include "tavrik_http_util.h"
#include "tavrik_http_winhttp.h"
#include "tavrik_io_over_http.h"

namespace kolv {

// Finds the HTTP extension that serves an I/O interface and puts argument checks in front of the
// fake transport. A lookup asks the adapter first and then the bind table, a fixed array that
// kolv_bind_http fills and clears under g_bind_lock. The functions that hand out an interface take
// g_tl instead, because they re-point one shared adapter record.
enum { KOLV_MAX_BINDS = 8 };

// Holds bare pointers, so both interfaces must outlive their binding.
struct bind_entry {
    const tavrik_io *io;  // null marks a free entry
    const tavrik_http *http;
};

static bind_entry g_bind[KOLV_MAX_BINDS];
static kolv_lock_t g_bind_lock = KOLV_LOCK_INIT;
// The adapter has one shared interface record; handing it out re-points it.
static kolv_lock_t g_tl = KOLV_LOCK_INIT;

const tavrik_http *kolv_http_curl(void)
{
    const tavrik_http *h = tavrik_http_curl();
    return h ? h : tavrik_http_winhttp();
}

const tavrik_http *kolv_http_fake(void)
{
    return tavrik_http_fake();
}

const tavrik_http *kolv_http_for(const tavrik_io *io)
{
    if (!io)
        return nullptr;
    // An interface the adapter knows is answered here, so a table entry for it is not consulted.
    const tavrik_http *h = tavrik_http_of(io);
    if (h)
        return h;
    kolv_guard g(&g_bind_lock);
    for (const bind_entry &e : g_bind)
        if (e.io == io)
            return e.http;
    return nullptr;
}

}  // namespace kolv

using namespace kolv;

extern "C" {

int kolv_bind_http(const tavrik_io *io, const tavrik_http *http)
{
    // A null http is let through because it asks for the binding to be removed.
    if (!io || (http && !tavrik_http_ok(http)))
        return KOLV_ERR_INVALID_ARG;
    kolv_guard g(&g_bind_lock);
    bind_entry *free_entry = nullptr;
    // The scan goes through the whole table before a free entry is used, since removals leave
    // gaps. With A and B bound and A removed, binding B again must update entry 1, not fill entry
    // 0 and leave B listed twice.
    for (bind_entry &e : g_bind) {
        if (e.io == io) {
            e.http = http;
            if (!http)
                e.io = nullptr;
            return KOLV_OK;
        }
        if (!e.io && !free_entry)
            free_entry = &e;
    }
    // Removing a binding that does not exist counts as success.
    if (!http)
        return KOLV_OK;
    // The ninth distinct interface ends here, as the table does not grow.
    if (!free_entry)
        return KOLV_ERR_OOM;
    free_entry->io = io;
    free_entry->http = http;
    return KOLV_OK;
}

const tavrik_io *kolv_io_curl(void)
{
    kolv_guard g(&g_tl);
    const tavrik_http *h = kolv_http_curl();
    return h ? tavrik_io_over_http(h, nullptr) : nullptr;
}

const tavrik_io *kolv_io_fake(void)
{
    kolv_guard g(&g_tl);
    return tavrik_io_over_http(tavrik_http_fake(), nullptr);
}

void kolv_fake_reset(void)
{
    tavrik_fake_reset();
}

int kolv_fake_set(const char *method, const char *url, int http_code, const char *headers,
                  const char *body)
{
    if (!method || !url)
        return KOLV_ERR_INVALID_ARG;
    if (!body)
        body = "";
    // The body is measured as text and ends at its first NUL; kolv_fake_file takes an explicit
    // length. Any nonzero result is reported as KOLV_ERR_OOM.
    return tavrik_fake_set(method, url, http_code, headers, (const unsigned char *)body,
                           strlen(body))
               ? KOLV_ERR_OOM
               : KOLV_OK;
}

int kolv_fake_file(const char *url, const unsigned char *data, size_t n, int range_support)
{
    // Null data is fine with n of 0, which makes an empty file.
    if (!url || (!data && n > 0))
        return KOLV_ERR_INVALID_ARG;
    return tavrik_fake_file(url, data, n, range_support) ? KOLV_ERR_OOM : KOLV_OK;
}

int kolv_fake_fail(const char *method, const char *url, const char *transport_error)
{
    if (!method || !url)
        return KOLV_ERR_INVALID_ARG;
    return tavrik_fake_fail(method, url, transport_error) ? KOLV_ERR_OOM : KOLV_OK;
}

int kolv_fake_calls(const char *method, const char *url)
{
    // Without both a method and a URL, the count is by method alone and a given URL is ignored.
    if (method && url)
        return (int)tavrik_fake_calls(method, url);
    return (int)tavrik_fake_calls_method(method);
}

int kolv_fake_writes_sent(void)
{
    return (int)tavrik_fake_writes_sent();
}

const char *kolv_fake_last_request(void)
{
    const char *s = tavrik_fake_last_request();
    return s ? s : "{}";
}
}
