// Sessions of the host's: their making and freeing, cancel, the time
// limits, and the result accessors that the library-wide ones share.
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_frame.h"
#include "kolv_transport.h"
#include "tavrik_http_util.h"

using namespace kolv;

extern "C" {

// Gives each host session its own client, result and lock in one allocation. Setting the limits
// runs through kolv_framed and reading a result through kolv_last_of, while cancel goes around
// both and touches only atomics in ctl. The functions that take a session accept null, which gives
// a neutral value, KOLV_ERR_INVALID_ARG or no effect.
kolv_session *kolv_session_new(const tavrik_http *http)
{
    if (!tavrik_http_ok(http))
        return nullptr;
    kolv_session_own *o = (kolv_session_own *)kolv_malloc(sizeof *o);
    if (!o)
        return nullptr;
    memset(o, 0, sizeof *o);
    // The lock is set up before the client, so a failure here needs only the free to undo it.
    if (kolv_ticket_init(&o->lock) != 0) {
        kolv_free(o);
        return nullptr;
    }
    kolv_client_init(&o->c);
    o->c.http = http;
    o->c.ctl = &o->s.ctl;
    o->s.c = &o->c;
    // One result serves as every slot, and last is set already so that the accessors find the
    // zeroed result before any operation has run.
    o->s.op_slot = o->s.list_slot = o->s.last = &o->r;
    o->s.lock = &o->lock;
    o->s.started = 1;
    return &o->s;
}

void kolv_session_free(kolv_session *s)
{
    if (!s)
        return;
    // Valid only for sessions of kolv_session_new(), where s is the first member. The lock is
    // destroyed too, so no thread may still be using the session.
    kolv_session_own *o = reinterpret_cast<kolv_session_own *>(s);
    kolv_client_free(&o->c);
    kolv_result_free(&o->r);
    kolv_ticket_destroy(&o->lock);
    kolv_free(o);
}

const tavrik_http *kolv_fake_http(void)
{
    return kolv_http_fake();
}

// Aims at the operation in flight now: one that begins later draws
// another sequence number and is not affected.
void kolv_session_cancel(kolv_session *s)
{
    if (!s)
        return;
    // Zero means nothing is in flight, and target then stays as it is.
    unsigned a = __atomic_load_n(&s->ctl.active, __ATOMIC_ACQUIRE);
    if (a)
        __atomic_store_n(&s->ctl.target, a, __ATOMIC_RELEASE);
}

int kolv_session_set_timeouts(kolv_session *s, long connect_ms, long stall_ms, long total_ms)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "set_timeouts", [&](kolv_result *r) {
        // All three are checked before any is stored, so 5000, -1, 0 changes nothing.
        if (connect_ms < 0 || stall_ms < 0 || total_ms < 0) {
            kolv_c_error(s->c, r, KOLV_ERR_INVALID_ARG, "time limits must not be negative");
            return KOLV_ERR_INVALID_ARG;
        }
        s->ctl.connect_ms = connect_ms;
        s->ctl.stall_ms = stall_ms;
        s->ctl.total_ms = total_ms;
        return KOLV_OK;
    });
}

int kolv_session_http_code(const kolv_session *s)
{
    return s ? kolv_last_of(s, [](const kolv_result *r) { return (int)r->http; }) : 0;
}

const char *kolv_session_error(const kolv_session *s)
{
    return s ? kolv_last_of(s, [](const kolv_result *r) { return r->code ? r->err : ""; }) : "";
}

const char *kolv_session_result_json(const kolv_session *s)
{
    return s ? kolv_last_of(s, [](const kolv_result *r) { return r->json ? r->json : "{}"; })
             : "{}";
}

int kolv_session_warning_count(const kolv_session *s)
{
    return s ? kolv_last_of(s, [](const kolv_result *r) { return r->diag.total; }) : 0;
}

const char *kolv_session_warning(const kolv_session *s, int i)
{
    return s ? kolv_last_of(s,
                            [i](const kolv_result *r) {
                                // Bounded by kept, not total: after 70 warnings the count is 70,
                                // but only indexes 0 to 63 yield a text.
                                return (i >= 0 && i < r->diag.kept) ? r->diag.msg[i] : "";
                            })
             : "";
}

int kolv_session_failure(const kolv_session *s)
{
    return s ? kolv_last_of(s, [](const kolv_result *r) { return r->failure; }) : KOLV_FAIL_NONE;
}
}
