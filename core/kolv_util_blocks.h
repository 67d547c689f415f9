// A small cache of large blocks behind the library's allocator. A listing
// of tens of thousands of entries needs a body buffer and a document of
// tens of megabytes; from the heap they come as fresh pages each time and
// cost a page fault every 4 KiB. The last large blocks the library frees
// are kept instead and handed to the next buffer that grows past
// KOLV_BLOCK_MIN, so a player listing folders again and again touches warm
// memory. The cache is bounded (KOLV_BLOCKS_KEPT blocks of at most
// KOLV_BLOCK_MAX bytes) and gives back every block unused for
// KOLV_BLOCK_IDLE_S seconds at the next large allocation or free, or at the
// start or end of the next operation, whichever comes first.
// Buffers that held secrets (the password, a settings text, a stream
// document) are wiped by their owners before they are freed, so a kept
// block never holds a credential. Thread-safe: one mutex of its own, never held while
// the heap is called.
#ifndef KOLV_UTIL_BLOCKS_H
#define KOLV_UTIL_BLOCKS_H

#include <stddef.h>

namespace kolv {

enum {
    KOLV_BLOCK_MIN = 2 << 20,    // smaller blocks go to the heap as they are
    KOLV_BLOCK_HUGE = 2 << 20,   // from here on transparent huge pages are advised
    KOLV_BLOCK_MAX = 160 << 20,  // a larger block is never kept
    KOLV_BLOCKS_KEPT = 2,        // the body of an answer and its document
    KOLV_BLOCKS_LIVE = 16,       // large blocks tracked while in use
    KOLV_BLOCK_IDLE_S = 10
};

// Grows the buffer *p (used bytes in use, *cap allocated) to hold need
// bytes: from a kept block of at least need bytes when one suits (its whole
// size becomes *cap), else from the heap to want bytes (need <= want, want
// at least KOLV_BLOCK_MIN). 0, or -1 with *p and *cap unchanged.
int kolv_block_grow(void **p, size_t *cap, size_t used, size_t need, size_t want);

// Shrinks the heap block *p (*cap allocated) to keep bytes, large or not,
// so that a buffer which is complete gives back the tail its last doubling
// left unused. Best effort: when the heap refuses, *p and *cap stay as
// they were.
void kolv_block_shrink(void **p, size_t *cap, size_t keep);

// Bytes in kept blocks now (for the benchmarks' heap figures).
size_t kolv_blocks_kept_bytes(void);
// Frees every kept block now.
void kolv_blocks_release(void);
// Frees the kept blocks unused for idle_s seconds or more. Operations call
// it as they start and end, so that the blocks of a large listing go back
// even when no large allocation follows; without kept blocks it takes no
// lock.
void kolv_blocks_expire(long long idle_s = KOLV_BLOCK_IDLE_S);

}  // namespace kolv

#endif
