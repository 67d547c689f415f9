// Transport selection for the global client, in the frame on slot g_op.
#include "kolv_frame.h"
#include "kolv_transport.h"
#include "tavrik_http_util.h"

using namespace kolv;

extern "C" {

int kolv_set_io(const tavrik_io *io)
{
    return kolv_framed(&g_session, &g_op, "set_io", [&](kolv_result *r) {
        const tavrik_io *sel = io ? io : kolv_io_curl();
        const tavrik_http *h = kolv_http_for(sel);
        if (!h) {
            kolv_c_error(&g_c, r, KOLV_ERR_NO_IO,
                         "this tavrik_io is not bound to a tavrik_http extension (kolv_bind_http)");
            return KOLV_ERR_NO_IO;
        }
        g_io = sel;
        g_c.http = h;
        return KOLV_OK;
    });
}

int kolv_set_http(const tavrik_http *http)
{
    return kolv_framed(&g_session, &g_op, "set_http", [&](kolv_result *r) {
        if (!tavrik_http_ok(http)) {
            kolv_c_error(&g_c, r, KOLV_ERR_INVALID_ARG,
                         "tavrik_http rejected: NULL, struct_size too small, abi != %d or no "
                         "request()",
                         1);
            return KOLV_ERR_INVALID_ARG;
        }
        g_c.http = http;
        // A bare extension has no I/O interface; handler exports then fall
        // back to the platform one.
        g_io = nullptr;
        return KOLV_OK;
    });
}

// Without a platform backend nothing is selected and no result is recorded.
int kolv_use_curl(void)
{
    const tavrik_io *io = kolv_io_curl();
    return io ? kolv_set_io(io) : KOLV_ERR_NO_IO;
}

int kolv_use_fake(void)
{
    return kolv_set_io(kolv_io_fake());
}
}
