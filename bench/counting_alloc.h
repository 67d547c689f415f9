// A counting allocator behind the library's heap hook, so a benchmark can
// report the peak heap one operation needs. Installed once at start-up,
// before the library allocates anything, and never removed: a block must
// be freed by the allocator that made it. Single-threaded, like the
// benchmarks.
#ifndef KOLV_BENCH_COUNTING_ALLOC_H
#define KOLV_BENCH_COUNTING_ALLOC_H

#include <stddef.h>

void counting_alloc_install();

// Starts a new peak measurement at the bytes now in use.
void counting_alloc_reset_peak();
// Bytes in use now, and the most in use since the last reset. A realloc
// that moves its block by copying counts old and new block together, as
// the heap holds both for a moment; one that glibc serves by remapping the
// pages of a mapped block counts as a resize, since no page is held twice.
size_t counting_alloc_current();
size_t counting_alloc_peak();

// The peak of one call of op above what was in use before it.
template <class Op> size_t peak_heap_of(Op op)
{
    size_t before = counting_alloc_current();
    counting_alloc_reset_peak();
    op();
    return counting_alloc_peak() - before;
}

#endif
