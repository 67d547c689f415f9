// The library's one door to the heap. Every allocation inside the library
// goes through kolv_mem, so tests can make the Nth allocation fail and prove
// that exhausted memory is reported, never a crash. The table is constant
// data: loading the library runs no initialiser.
//
// Large buffers (kolv_util_blocks.h) are tracked while they live, so that
// freeing one can keep it warm for the next listing; realloc and free look
// them up only while any exists.
#ifndef KOLV_ALLOC_H
#define KOLV_ALLOC_H

#include <stddef.h>

namespace kolv {

struct kolv_allocator {
    void *(*malloc_fn)(size_t n);
    void *(*realloc_fn)(void *p, size_t n);
    void (*free_fn)(void *p);
};

extern kolv_allocator kolv_mem;

// Large blocks handed out and not yet freed; read without a lock, since a
// caller only ever frees blocks it was handed after they were counted.
extern int kolv_blocks_live;
void *kolv_blocks_malloc(size_t n);
void *kolv_blocks_realloc(void *p, size_t n);
void kolv_blocks_free(void *p);

static inline int kolv_blocks_any(void)
{
    return __atomic_load_n(&kolv_blocks_live, __ATOMIC_ACQUIRE) != 0;
}

// Blocks of 2 MiB and more (kolv_util_blocks.h's KOLV_BLOCK_MIN, where the
// cache starts) may come from the cache, and are tracked however they grew
// there, so that their pages go back to the system once they are freed.
static inline void *kolv_malloc(size_t n)
{
    return n >= ((size_t)2 << 20) ? kolv_blocks_malloc(n) : kolv_mem.malloc_fn(n);
}
static inline void *kolv_realloc(void *p, size_t n)
{
    return n >= ((size_t)2 << 20) || (p && kolv_blocks_any()) ? kolv_blocks_realloc(p, n)
                                                              : kolv_mem.realloc_fn(p, n);
}
static inline void kolv_free(void *p)
{
    if (p && kolv_blocks_any())
        kolv_blocks_free(p);
    else
        kolv_mem.free_fn(p);
}

}  // namespace kolv

#endif
