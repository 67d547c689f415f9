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

}  // namespace kolv

#endif
