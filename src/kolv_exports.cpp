// The exported frame: global state, lazy start, and the result accessors.
#include <stdio.h>
#include <string.h>

#include "kolv_frame.h"
#include "kolv_transport.h"
#include "kolv_version.h"

namespace kolv {

kolv_client g_c;
kolv_result g_op;
kolv_result g_list;
kolv_result *g_last = &g_op;
const tavrik_io *g_io;
kolv_ticket_lock g_lock = KOLV_TICKET_LOCK_INIT;
static int g_init;

void kolv_ensure_init(void)
{
    if (g_init)
        return;
    kolv_client_init(&g_c);
    g_c.http = kolv_http_curl();
    g_init = 1;
}

kolv_result *kolv_begin(kolv_result *r, const char *op)
{
    kolv_result_reset(r, op);
    g_last = r;
    return r;
}

int kolv_end(kolv_result *r, int rc)
{
    r->code = rc;
    if (rc == 0)
        r->err[0] = '\0';
    else if (!r->err[0])
        snprintf(r->err, sizeof r->err, "%s", kolv_code_name(rc));
    return rc;
}

}  // namespace kolv

using namespace kolv;

extern "C" {

int kolv_last_http_code(void)
{
    kolv_ticket_guard g(&g_lock);
    return (int)g_last->http;
}

const char *kolv_last_error(void)
{
    kolv_ticket_guard g(&g_lock);
    return g_last->code ? g_last->err : "";
}

const char *kolv_result_json(void)
{
    kolv_ticket_guard g(&g_lock);
    return g_last->json ? g_last->json : "{}";
}

int kolv_warning_count(void)
{
    kolv_ticket_guard g(&g_lock);
    return g_last->diag.total;
}

const char *kolv_warning(int i)
{
    kolv_ticket_guard g(&g_lock);
    return (i >= 0 && i < g_last->diag.kept) ? g_last->diag.msg[i] : "";
}

const char *kolv_strerror(int code)
{
    return kolv_code_name(code);
}

const char *kolv_version(void)
{
    return KOLV_VERSION_TEXT;
}
}
