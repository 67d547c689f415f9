// Uploads of a session whose body comes from the host's read callback.
#include "kolv_client_transfer.h"
#include "kolv_frame.h"

using namespace kolv;

extern "C" {

// Both exports refuse a null session first, because the frame needs its lock and op_slot, then run
// kolv_c_put_from on the session's client inside kolv_framed.
int kolv_session_upload_from(kolv_session *s, const char *path, long long size, kolv_read_cb read,
                             void *user)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "upload", [&](kolv_result *r) {
        return kolv_c_put_from(s->c, r, path, size, read, user, 0, 0, 0);
    });
}

int kolv_session_upload_range_from(kolv_session *s, const char *path, long long size,
                                   kolv_read_cb read, void *user, long long start,
                                   long long end_incl)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "upload_range", [&](kolv_result *r) {
        // The final 1 marks a range; the whole upload passes 0, 0, 0, so a range with both bounds
        // 0 stays distinct.
        return kolv_c_put_from(s->c, r, path, size, read, user, start, end_incl, 1);
    });
}
}
