// The library's one door to the heap. Every allocation inside the library
// goes through kolv_mem, so tests can make the Nth allocation fail and prove
// that exhausted memory is reported, never a crash. The table is constant
// data: loading the library runs no initialiser.
#ifndef KOLV_ALLOC_H
#define KOLV_ALLOC_H

#include <stddef.h>

struct kolv_allocator {
    void *(*malloc_fn)(size_t n);
    void *(*realloc_fn)(void *p, size_t n);
    void (*free_fn)(void *p);
};

extern kolv_allocator kolv_mem;

static inline void *kolv_malloc(size_t n) { return kolv_mem.malloc_fn(n); }
static inline void *kolv_realloc(void *p, size_t n) { return kolv_mem.realloc_fn(p, n); }
static inline void kolv_free(void *p) { kolv_mem.free_fn(p); }

#endif
