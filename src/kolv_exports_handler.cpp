// The handler exports: the table's operations for hosts that chose their
// transport through the library (kolv_set_io, kolv_use_fake), with the
// outcome recorded in the slot g_op afterwards.
//
// g_lock is held only to read the transport and again to record: the
// operation itself runs outside it, so a slow server does not stall the
// exported operations, and handler exports may run at once.
#include "kolv.h"
#include "kolv_frame.h"
#include "kolv_handler.h"

namespace kolv {

namespace {

// Call with g_lock held. After kolv_set_http there is no I/O interface to
// pass on; the platform backend's, when one is built in, is the fallback.
const tavrik_io *current_io(void)
{
    return g_io ? g_io : kolv_io_curl();
}

// The handler's code is stored as it is, with the text and status of the
// most recent handler call (this one, unless another ended in between).
int record_tovel(const char *op, int rc)
{
    kolv_ticket_guard g(&g_lock);
    kolv_ensure_init();
    kolv_result *r = kolv_begin(&g_session, &g_op, op);
    long http = 0;
    kolv_h_last(r->err, sizeof r->err, &http);
    r->http = http;
    r->code = rc;
    kolv_c_result_json(r);
    return rc;
}

template<class Call> int run_handler(const char *op, Call call)
{
    const tavrik_io *io;
    {
        kolv_ticket_guard g(&g_lock);
        kolv_ensure_init();
        io = current_io();
    }
    return record_tovel(op, call(tovel_get(), io));
}

}  // namespace

}  // namespace kolv

using namespace kolv;

extern "C" {

int kolv_tovel_validate(const char *settings_json, char *out_json, int cap)
{
    return run_handler("tovel.validate", [&](const tovel_handler *t, const tavrik_io *io) {
        return t->validate(io, settings_json, out_json, cap);
    });
}

int kolv_tovel_list(const char *settings_json, const char *folder_id, char *out_json, int cap)
{
    return run_handler("tovel.list", [&](const tovel_handler *t, const tavrik_io *io) {
        return t->list(io, settings_json, folder_id, out_json, cap);
    });
}

int kolv_tovel_stream_url(const char *settings_json, const char *entry_json, char *out_json,
                          int cap)
{
    return run_handler("tovel.stream_url", [&](const tovel_handler *t, const tavrik_io *io) {
        return t->stream_url(io, settings_json, entry_json, out_json, cap);
    });
}

int kolv_tovel_download(const char *settings_json, const char *config_json, char *out_json, int cap)
{
    return run_handler("tovel.download", [&](const tovel_handler *t, const tavrik_io *io) {
        return t->download(io, settings_json, config_json, out_json, cap);
    });
}
}
