// The frame's routines, the library-wide session with its globals and lazy
// start, and the library-wide result accessors.
#include <stdio.h>
#include <string.h>

#include "kolv_frame.h"
#include "kolv_transport.h"
#include "kolv_version.h"

namespace kolv {

// Brackets an operation: kolv_op_begin empties a result slot, makes it the session's last one and
// publishes a run number, and kolv_op_end withdraws that number and settles the code and error
// text. The exported accessors read such outcomes back through g_session, whose client is set up
// by the first kolv_ensure_init rather than at load.
kolv_client g_c;
kolv_result g_op;
kolv_result g_list;
const tavrik_io *g_io;
kolv_ticket_lock g_lock = KOLV_TICKET_LOCK_INIT;
kolv_session g_session = {&g_c, &g_op, &g_list, &g_op, &g_lock, {}, 0};

void kolv_ensure_init(void)
{
    // Tested and set without atomics, so callers must hold g_lock, as kolv_writes_armed does.
    if (g_session.started)
        return;
    kolv_client_init(&g_c);
    g_c.http = kolv_http_curl();
    g_session.started = 1;
}

kolv_result *kolv_begin(kolv_session *s, kolv_result *r, const char *op)
{
    kolv_result_reset(r, op);
    s->last = r;
    return r;
}

void kolv_op_begin(kolv_session *s, kolv_result *r, const char *op)
{
    if (s == &g_session)
        kolv_ensure_init();
    kolv_begin(s, r, op);
    kolv_run_ctl *t = &s->ctl;
    if (++t->last == 0)  // 0 means "none in flight"
        t->last = 1;
    t->hit = 0;
    // Stored last, with release order, so that a thread acquiring the new number also sees hit
    // cleared.
    __atomic_store_n(&t->active, t->last, __ATOMIC_RELEASE);
}

int kolv_op_end(kolv_session *s, kolv_result *r, int rc)
{
    kolv_run_ctl *t = &s->ctl;
    __atomic_store_n(&t->active, 0u, __ATOMIC_RELEASE);
    // A hit overrides even a success; an outcome that is already cancelled keeps its own text,
    // such as "stopped by the callback".
    if (t->hit && rc != KOLV_ERR_CANCELLED) {
        rc = KOLV_ERR_CANCELLED;
        r->failure = KOLV_FAIL_CANCELLED;
        snprintf(r->err, sizeof r->err, "%s: cancelled", r->op);
    }
    r->code = rc;
    // A success may follow a failed step, as when a read meets the end of the file, so text left
    // behind is dropped.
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
    return kolv_session_http_code(&g_session);
}

const char *kolv_last_error(void)
{
    return kolv_session_error(&g_session);
}

const char *kolv_result_json(void)
{
    return kolv_session_result_json(&g_session);
}

int kolv_warning_count(void)
{
    return kolv_session_warning_count(&g_session);
}

const char *kolv_warning(int i)
{
    return kolv_session_warning(&g_session, i);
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
