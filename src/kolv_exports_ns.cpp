// The namespace operations, of a session and of the library-wide one.
#include "kolv_client_ns.h"
#include "kolv_frame.h"

using namespace kolv;

extern "C" {

// Changes the server's tree with one request method per call, run in the session's frame with the
// outcome in op_slot. Calls on one path share kolv_c_simple and those with a source and a
// destination share kolv_c_move_copy, told apart by the method string. The library-wide calls
// forward to the session ones with g_session.
int kolv_session_mkcol(kolv_session *s, const char *path)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    // Two names travel here: "mkcol" labels the result, while "MKCOL" is the method handed to the
    // client.
    return kolv_framed(s, s->op_slot, "mkcol",
                       [&](kolv_result *r) { return kolv_c_simple(s->c, r, "MKCOL", path); });
}

int kolv_session_delete(kolv_session *s, const char *path)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "delete",
                       [&](kolv_result *r) { return kolv_c_simple(s->c, r, "DELETE", path); });
}

int kolv_session_move(kolv_session *s, const char *src, const char *dst)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    // The source comes before the destination; swapping them would still compile, as both are
    // plain strings.
    return kolv_framed(s, s->op_slot, "move",
                       [&](kolv_result *r) { return kolv_c_move_copy(s->c, r, "MOVE", src, dst); });
}

int kolv_session_copy(kolv_session *s, const char *src, const char *dst)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "copy",
                       [&](kolv_result *r) { return kolv_c_move_copy(s->c, r, "COPY", src, dst); });
}

int kolv_mkcol(const char *path)
{
    return kolv_session_mkcol(&g_session, path);
}

int kolv_delete(const char *path)
{
    return kolv_session_delete(&g_session, path);
}

int kolv_move(const char *src, const char *dst)
{
    return kolv_session_move(&g_session, src, dst);
}

int kolv_copy(const char *src, const char *dst)
{
    return kolv_session_copy(&g_session, src, dst);
}
}
