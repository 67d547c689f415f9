// The playback reader's exports: a reader is its session and the reader
// state of kolv_reader_core.h; every call that sends or may fail runs in
// the session's frame (its lock, its cancel, its result).
#include "kolv_reader.h"

#include <string.h>

#include "kolv_alloc.h"
#include "kolv_frame.h"
#include "kolv_reader_core.h"

using namespace kolv;

// Ties a session to the state of one open file, so that reads and seeks run on that session's
// client. kolv_reader_open allocates the handle and the host gives it back with kolv_reader_close.
// The handle borrows the session, which must outlive the framed calls made through it. Opening
// records its outcome in list_slot, while reads, seeks and buffer changes use op_slot.
struct kolv_reader {
    kolv_session *s;
    reader rd;
};

extern "C" {

kolv_reader *kolv_reader_open(kolv_session *s, const char *path, int *rc)
{
    kolv_reader *out = nullptr;
    int code = KOLV_ERR_INVALID_ARG;
    if (s)
        code = kolv_framed(s, s->list_slot, "reader_open", [&](kolv_result *r) -> int {
            kolv_reader *k = (kolv_reader *)kolv_malloc(sizeof *k);
            if (!k)
                return kolv_c_oom(s->c, r);
            // The handle's memory is not zeroed, so reader_open must leave rd fit for reader_free
            // even when it fails.
            int e = reader_open(s->c, r, path, 0, &k->rd);
            if (e) {
                reader_free(&k->rd);
                kolv_free(k);
                return e;
            }
            k->s = s;
            // Assigned as the last step, so a failed open leaves out null.
            out = k;
            return KOLV_OK;
        });
    // rc is optional; a null session reports KOLV_ERR_INVALID_ARG here without entering a frame.
    if (rc)
        *rc = code;
    return out;
}

int kolv_reader_read(kolv_reader *k, void *buf, size_t len, size_t *got)
{
    // Cleared before the checks, so a refused call leaves a count of 0.
    if (got)
        *got = 0;
    if (!k || !got)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(k->s, k->s->op_slot, "reader_read", [&](kolv_result *r) {
        return reader_read(k->s->c, r, &k->rd, buf, len, got);
    });
}

int kolv_reader_seek(kolv_reader *k, long long offset)
{
    if (!k)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(k->s, k->s->op_slot, "reader_seek",
                       [&](kolv_result *r) { return reader_seek(k->s->c, r, &k->rd, offset); });
}

long long kolv_reader_size(const kolv_reader *k)
{
    // Reads the stored field outside the frame, so the session's last result is left as it was.
    return k ? (long long)k->rd.size : -1;
}

long long kolv_reader_tell(const kolv_reader *k)
{
    return k ? (long long)k->rd.pos : -1;
}

int kolv_reader_set_buffer(kolv_reader *k, size_t max_bytes)
{
    if (!k)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(k->s, k->s->op_slot, "reader_set_buffer", [&](kolv_result *r) {
        return reader_set_buffer(k->s->c, r, &k->rd, max_bytes);
    });
}

int kolv_reader_validator(const kolv_reader *k)
{
    return k ? k->rd.pin.kind : PIN_NONE;
}

unsigned long kolv_reader_requests(const kolv_reader *k)
{
    return k ? k->rd.requests : 0;
}

void kolv_reader_close(kolv_reader *k)
{
    if (!k)
        return;
    // Runs outside the session's lock, so no other call may be using this reader; its state is
    // released before the handle that contains it.
    reader_free(&k->rd);
    kolv_free(k);
}
}
