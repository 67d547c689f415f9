// Configuration: each setter runs on its session's client inside the
// frame, on the slot of every operation but list and stat. The
// library-wide setters are those of the library-wide session.
#include "kolv_client_config.h"
#include "kolv_frame.h"

using namespace kolv;

extern "C" {

// Passes host settings to the client of a session, one setter per frame, so that a refusal can be
// read back like the outcome of an operation. A session setter first turns away a null session,
// since the frame needs its slot, and then hands the client and the result to a kolv_c_ routine
// that does the work. The library-wide setters only forward &g_session, which also gives them the
// lazy start in kolv_op_begin.
int kolv_session_set_server(kolv_session *s, const char *url)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "set_server",
                       [&](kolv_result *r) { return kolv_c_set_server(s->c, url, r); });
}

int kolv_session_set_base_path(kolv_session *s, const char *path)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    // The setter's outcome replaces what op_slot held, so a host must read the result of an
    // earlier operation before it changes a setting; a listing in list_slot stays.
    return kolv_framed(s, s->op_slot, "set_base_path",
                       [&](kolv_result *r) { return kolv_c_set_base(s->c, path, r); });
}

int kolv_session_set_credentials(kolv_session *s, const char *user, const char *password)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "set_credentials", [&](kolv_result *r) {
        // The lambda captures by reference, which holds because the frame runs it before
        // returning; the host's strings need to live only as long as the client routine requires.
        return kolv_c_set_credentials(s->c, user, password, r);
    });
}

int kolv_session_set_user_agent(kolv_session *s, const char *ua)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "set_user_agent",
                       [&](kolv_result *r) { return kolv_c_set_user_agent(s->c, ua, r); });
}

int kolv_session_add_header(kolv_session *s, const char *name, const char *value)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "add_header",
                       [&](kolv_result *r) { return kolv_c_add_header(s->c, name, value, r); });
}

void kolv_session_clear_headers(kolv_session *s)
{
    // With no return code to give, a null session is ignored.
    if (!s)
        return;
    kolv_framed(s, s->op_slot, "clear_headers", [&](kolv_result *) {
        kolv_c_clear_headers(s->c);
        // The client routine's outcome is not used here; the 0 gives the frame a code to record,
        // and the host can learn of it only through the session's result.
        return 0;
    });
}

int kolv_session_set_propfind_mode(kolv_session *s, int prop_list)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    // The setter is not handed the result, so a nonzero code that comes without text gets its code
    // name as the error text in kolv_op_end.
    return kolv_framed(s, s->op_slot, "set_propfind_mode",
                       [&](kolv_result *) { return kolv_c_set_propfind_mode(s->c, prop_list); });
}

int kolv_session_arm_writes(kolv_session *s, int armed)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "arm_writes", [&](kolv_result *) {
        kolv_c_arm_writes(s->c, armed);
        return 0;
    });
}

int kolv_set_server(const char *url)
{
    // The address of a global is never null, so the session setter's null check cannot fail on
    // this path.
    return kolv_session_set_server(&g_session, url);
}

int kolv_set_base_path(const char *path)
{
    return kolv_session_set_base_path(&g_session, path);
}

int kolv_set_credentials(const char *user, const char *password)
{
    return kolv_session_set_credentials(&g_session, user, password);
}

int kolv_set_user_agent(const char *ua)
{
    return kolv_session_set_user_agent(&g_session, ua);
}

int kolv_add_header(const char *name, const char *value)
{
    return kolv_session_add_header(&g_session, name, value);
}

void kolv_clear_headers(void)
{
    kolv_session_clear_headers(&g_session);
}

int kolv_set_propfind_mode(int prop_list)
{
    return kolv_session_set_propfind_mode(&g_session, prop_list);
}

int kolv_arm_writes(int armed)
{
    return kolv_session_arm_writes(&g_session, armed);
}

// Asks without recording a result, so the last outcome stays readable.
int kolv_writes_armed(void)
{
    kolv_ticket_guard g(&g_lock);
    // Needed before the read: if this is the first call into the library, g_c has not been through
    // kolv_client_init yet.
    kolv_ensure_init();
    return g_c.armed;
}
}
