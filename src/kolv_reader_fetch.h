// One window of the reader's read-ahead.
#ifndef KOLV_READER_FETCH_H
#define KOLV_READER_FETCH_H

#include <stddef.h>
#include <stdint.h>

#include "kolv_reader_core.h"

namespace kolv {

// GETs want bytes from start into rd->buf (which holds them) with the pinned
// validator in If-Range, and judges the answer: *got bytes of the window are
// the file's (fewer than want only at its end; 0 past it). An answer that
// names another version, a 412, a size other than the pinned one or a 416
// inside the pinned size is KOLV_ERR_CHANGED; a size the stat did not give
// is learnt from the first answer that tells it. A result code.
int reader_fetch(kolv_client *c, kolv_result *r, reader *rd, int64_t start, size_t want,
                 size_t *got);

// reader_fetch's window as a stream, for an engine that offers streams:
// the same request and the same verdict on the answer's headers, its body
// left to be read from rd->st. *due is the number of bytes the window will
// give (0 at the end of the file: nothing is left open). A server that
// ignored Range sets rd->no_stream and leaves nothing open: the buffered
// windows take over. Closes a stream open before. A result code.
int reader_stream_open(kolv_client *c, kolv_result *r, reader *rd, int64_t start, size_t want,
                       size_t *due);
// Abandons rd's stream, if one is open.
void reader_stream_close(reader *rd);
// The error of a window whose body ended after got of due bytes.
int reader_short_body(const kolv_client *c, kolv_result *r, const reader *rd, size_t got,
                      uint64_t due);

}  // namespace kolv

#endif
