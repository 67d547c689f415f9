// Configuration exports: each runs its setter on the global client inside
// the frame, on the slot g_op.
#include "kolv_client_config.h"
#include "kolv_frame.h"

using namespace kolv;

extern "C" {

int kolv_set_server(const char *url)
{
    return kolv_framed(&g_op, "set_server",
                       [&](kolv_result *r) { return kolv_c_set_server(&g_c, url, r); });
}

int kolv_set_base_path(const char *path)
{
    return kolv_framed(&g_op, "set_base_path",
                       [&](kolv_result *r) { return kolv_c_set_base(&g_c, path, r); });
}

int kolv_set_credentials(const char *user, const char *password)
{
    return kolv_framed(&g_op, "set_credentials", [&](kolv_result *r) {
        return kolv_c_set_credentials(&g_c, user, password, r);
    });
}

int kolv_set_user_agent(const char *ua)
{
    return kolv_framed(&g_op, "set_user_agent",
                       [&](kolv_result *r) { return kolv_c_set_user_agent(&g_c, ua, r); });
}

int kolv_add_header(const char *name, const char *value)
{
    return kolv_framed(&g_op, "add_header",
                       [&](kolv_result *r) { return kolv_c_add_header(&g_c, name, value, r); });
}

void kolv_clear_headers(void)
{
    kolv_framed(&g_op, "clear_headers", [&](kolv_result *) {
        kolv_c_clear_headers(&g_c);
        return 0;
    });
}

int kolv_set_propfind_mode(int prop_list)
{
    return kolv_framed(&g_op, "set_propfind_mode",
                       [&](kolv_result *) { return kolv_c_set_propfind_mode(&g_c, prop_list); });
}

int kolv_arm_writes(int armed)
{
    return kolv_framed(&g_op, "arm_writes", [&](kolv_result *) {
        kolv_c_arm_writes(&g_c, armed);
        return 0;
    });
}

// Asks without recording a result, so the last outcome stays readable.
int kolv_writes_armed(void)
{
    kolv_ticket_guard g(&g_lock);
    kolv_ensure_init();
    return g_c.armed;
}
}
