// The exported namespace operations.
#include "kolv_client_ns.h"
#include "kolv_frame.h"

using namespace kolv;

extern "C" {

int kolv_mkcol(const char *path)
{
    return kolv_framed(&g_op, "mkcol",
                       [&](kolv_result *r) { return kolv_c_simple(&g_c, r, "MKCOL", path); });
}

int kolv_delete(const char *path)
{
    return kolv_framed(&g_op, "delete",
                       [&](kolv_result *r) { return kolv_c_simple(&g_c, r, "DELETE", path); });
}

int kolv_move(const char *src, const char *dst)
{
    return kolv_framed(&g_op, "move",
                       [&](kolv_result *r) { return kolv_c_move_copy(&g_c, r, "MOVE", src, dst); });
}

int kolv_copy(const char *src, const char *dst)
{
    return kolv_framed(&g_op, "copy",
                       [&](kolv_result *r) { return kolv_c_move_copy(&g_c, r, "COPY", src, dst); });
}
}
