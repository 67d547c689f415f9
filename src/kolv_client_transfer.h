// Moving file contents: one byte range into memory, a whole file onto the
// local disk, and whole or ranged uploads. Downloads stream: a range lands
// straight in the result's chunk buffer and a file straight on disk, so
// memory use never grows with the remote file.
#ifndef KOLV_CLIENT_TRANSFER_H
#define KOLV_CLIENT_TRANSFER_H

#include <stddef.h>

#include "kolv_client.h"
#include "kolv_client_run.h"

namespace kolv {

enum {
    // Most bytes one ranged download may ask for; the chunk buffer of a
    // result grows to the largest window asked for and stays that large.
    KOLV_RANGE_MAX = 16 * 1024 * 1024
};

// Fetches the bytes start..end (inclusive) of the file at path into
// r->chunk (grown to hold them) or, when into is not null, straight into
// into (which holds them), r->chunk_len of them (fewer when the file ends
// inside the window). r->range_total is the file size the answer told, -1 when it told
// none, also after a failure. Copes with a server that ignores Range (at most
// KOLV_SKIP_MAX bytes are read past before the window) and with one that
// refuses a window crossing the end of the file (retried once, cut at the
// end). A result code.
int kolv_c_range(kolv_client *c, kolv_result *r, const char *path, long long start, long long end,
                 unsigned char *into = nullptr);

// Downloads the file at path to the local file local through local + ".part",
// renamed onto local only when the whole answer was written; every failure
// removes the temporary file and leaves an existing local file as it was.
// r->range_total is the number of bytes written. A result code.
int kolv_c_to_file(kolv_client *c, kolv_result *r, const char *path, const char *local);

// PUTs the n bytes at d (null only with n 0) to the file at path: the whole
// file, or with ranged the bytes s..e (inclusive, n == e - s + 1) of it with
// Content-Range. A ranged PUT learns the file's length before and after and
// fails when the server evidently replaced the file with the range. A write:
// refused until writes are armed. A result code.
int kolv_c_put(kolv_client *c, kolv_result *r, const char *path, const unsigned char *d, size_t n,
               long long s, long long e, int ranged);

// The same with the body pulled from read(user, buf, n) as it goes out:
// exactly size bytes (size == e - s + 1 when ranged). An engine without
// TAVRIK_HTTP_CAP_BODY_READER is refused before anything is sent
// (KOLV_ERR_NO_IO); a callback that fails, ends early or has more than
// size bytes abandons the upload before its last byte (KOLV_ERR_INVALID_ARG).
int kolv_c_put_from(kolv_client *c, kolv_result *r, const char *path, int64_t size,
                    long long (*read)(void *user, void *buf, size_t n), void *user, long long s,
                    long long e, int ranged);

// Shared by the two downloads: the file-form URL of the normalised path np
// into url, and the request's own header lines into h: "translate: f",
// "Accept-Encoding: identity", then "Range" with the value range when that
// is non-null. 0, or -1 on exhausted
// memory; the caller frees url and h in either case.
int kolv_c_get_request(const kolv_client *c, const char *np, const char *range, kolv_buf *url,
                       hdrs *h);

// The error of a GET answered with a status the download does not accept:
// the status mapping's code and the uniform HTTP error text naming np.
int kolv_c_get_refused(const kolv_client *c, kolv_result *r, const char *np, const sink *s);

// The error of a 2xx GET answer whose body came encoded (s->encoded):
// KOLV_ERR_HTTP naming np and the encoding.
int kolv_c_get_encoded(const kolv_client *c, kolv_result *r, const char *np, const sink *s);

}  // namespace kolv

#endif
