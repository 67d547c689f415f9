// The exported downloads and uploads, and the readers of a ranged download.
#include <string.h>

#include "kolv_client_transfer.h"
#include "kolv_frame.h"

namespace kolv {

// True when g_op holds the outcome of a ranged download; call with g_lock
// held.
static bool op_is_range(void)
{
    return g_op.op && strcmp(g_op.op, "range") == 0;
}

}  // namespace kolv

using namespace kolv;

extern "C" {

int kolv_download_range(const char *path, long long start, long long end_incl)
{
    return kolv_framed(&g_op, "range", [&](kolv_result *r) {
        return kolv_c_range(&g_c, r, path, start, end_incl);
    });
}

const unsigned char *kolv_data(size_t *len)
{
    kolv_ticket_guard g(&g_lock);
    bool ok = op_is_range() && g_op.code == 0;
    if (len)
        *len = ok ? g_op.chunk_len : 0;
    return ok ? g_op.chunk : (const unsigned char *)"";
}

long long kolv_range_total(void)
{
    kolv_ticket_guard g(&g_lock);
    return op_is_range() ? (long long)g_op.range_total : -1;
}

int kolv_download_to_file(const char *path, const char *local_file)
{
    return kolv_framed(&g_op, "download",
                       [&](kolv_result *r) { return kolv_c_to_file(&g_c, r, path, local_file); });
}

int kolv_upload(const char *path, const unsigned char *data, size_t n)
{
    return kolv_framed(&g_op, "upload",
                       [&](kolv_result *r) { return kolv_c_put(&g_c, r, path, data, n, 0, 0, 0); });
}

int kolv_upload_range(const char *path, const unsigned char *data, size_t n, long long start,
                      long long end_incl)
{
    return kolv_framed(&g_op, "upload_range", [&](kolv_result *r) {
        return kolv_c_put(&g_c, r, path, data, n, start, end_incl, 1);
    });
}
}
