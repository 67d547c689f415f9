// Downloads and uploads, of a session and of the library-wide one, and the
// readers of the library-wide ranged download.
#include <stdint.h>
#include <string.h>

#include "kolv_client_config.h"
#include "kolv_client_transfer.h"
#include "kolv_frame.h"

namespace kolv {

namespace {

// True when g_op holds the outcome of a ranged download; call with g_lock
// held.
bool op_is_range(void)
{
    // The name is null until g_op has served an operation. Only kolv_download_range uses "range",
    // so a later operation on this slot, even a setter, makes the test false.
    return g_op.op && strcmp(g_op.op, "range") == 0;
}

// A read that starts at or past the end of the file is no failure but the
// end: the 416 it met names the file's size, and nothing was placed.
bool read_at_end(const kolv_result *r, int rc, long long offset)
{
    // With a total of 1000, a 416 at offset 1000 is the end, while one at offset 900 stays a
    // failure; a negative total means the size is not known.
    return rc == KOLV_ERR_HTTP && r->http == 416 && r->range_total >= 0 && offset >= r->range_total;
}

// A session's read: at most KOLV_RANGE_MAX bytes, like a short read(2).
int read_into(kolv_client *c, kolv_result *r, const char *path, long long offset, void *buf,
              size_t len)
{
    // Comes first, so that even an empty read reports a client that is not ready.
    int rc = kolv_c_check_ready(c, r);
    if (rc)
        return rc;
    if (!buf) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "read needs a buffer");
        return KOLV_ERR_INVALID_ARG;
    }
    // An empty window has no inclusive form: its last byte would lie before its first.
    if (len == 0)
        return KOLV_OK;
    size_t n = len < (size_t)KOLV_RANGE_MAX ? len : (size_t)KOLV_RANGE_MAX;
    // Written as a subtraction because offset + n could overflow. It keeps offset + n within
    // INT64_MAX, and so the last byte below it.
    if (offset > INT64_MAX - (long long)n) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "read window runs past the largest offset");
        return KOLV_ERR_INVALID_ARG;
    }
    // The end is inclusive: offset 100 with n 50 asks for bytes 100 to 149. The buffer argument
    // sends the bytes to the host's memory, where kolv_download_range, which omits it, leaves them
    // in the result's chunk.
    rc = kolv_c_range(c, r, path, offset, offset + (long long)n - 1, (unsigned char *)buf);
    if (read_at_end(r, rc, offset)) {
        // The caller copies this into its count, and a success with 0 bytes is how the host sees
        // the end of the file.
        r->chunk_len = 0;
        return KOLV_OK;
    }
    return rc;
}

}  // namespace

}  // namespace kolv

using namespace kolv;

extern "C" {

int kolv_session_read(kolv_session *s, const char *path, long long offset, void *buf, size_t len,
                      size_t *got, long long *total)
{
    // Both outputs get their defaults before the checks, so they are defined even when the call is
    // refused.
    if (got)
        *got = 0;
    if (total)
        *total = -1;
    if (!s || !got)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "read", [&](kolv_result *r) {
        int rc = read_into(s->c, r, path, offset, buf, len);
        *got = rc == 0 ? r->chunk_len : 0;
        // Handed over on failure too, since a failed request may still have named the size.
        if (total)
            *total = (long long)r->range_total;
        return rc;
    });
}

int kolv_session_download(kolv_session *s, const char *path, const char *local_path)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "download",
                       [&](kolv_result *r) { return kolv_c_to_file(s->c, r, path, local_path); });
}

int kolv_session_upload(kolv_session *s, const char *path, const void *data, size_t n)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "upload", [&](kolv_result *r) {
        // The last 0 marks a whole-file upload, and the two before it are unused bounds;
        // kolv_session_upload_range passes 1 with real ones.
        return kolv_c_put(s->c, r, path, (const unsigned char *)data, n, 0, 0, 0);
    });
}

int kolv_session_upload_range(kolv_session *s, const char *path, const void *data, size_t n,
                              long long start, long long end_incl)
{
    if (!s)
        return KOLV_ERR_INVALID_ARG;
    return kolv_framed(s, s->op_slot, "upload_range", [&](kolv_result *r) {
        return kolv_c_put(s->c, r, path, (const unsigned char *)data, n, start, end_incl, 1);
    });
}

int kolv_download_range(const char *path, long long start, long long end_incl)
{
    // kolv_data and kolv_range_total recognise their result by this exact name, so it must change
    // together with op_is_range.
    return kolv_framed(&g_session, &g_op, "range", [&](kolv_result *r) {
        return kolv_c_range(&g_c, r, path, start, end_incl);
    });
}

const unsigned char *kolv_data(size_t *len)
{
    kolv_ticket_guard g(&g_lock);
    // Without both tests, the chunk of a failed download or the leftovers of another operation
    // could pass for data.
    bool ok = op_is_range() && g_op.code == 0;
    if (len)
        *len = ok ? g_op.chunk_len : 0;
    // The pointer outlives the lock and refers to the slot's own chunk, so the host must finish
    // with it before the next operation on g_op. The fallback is an empty string, not null.
    return ok ? g_op.chunk : (const unsigned char *)"";
}

long long kolv_range_total(void)
{
    kolv_ticket_guard g(&g_lock);
    // Unlike kolv_data, this does not ask for success, so a size named by a 416 can still be read.
    return op_is_range() ? (long long)g_op.range_total : -1;
}

int kolv_download_to_file(const char *path, const char *local_file)
{
    return kolv_session_download(&g_session, path, local_file);
}

int kolv_upload(const char *path, const unsigned char *data, size_t n)
{
    return kolv_session_upload(&g_session, path, data, n);
}

int kolv_upload_range(const char *path, const unsigned char *data, size_t n, long long start,
                      long long end_incl)
{
    return kolv_session_upload_range(&g_session, path, data, n, start, end_incl);
}
}
