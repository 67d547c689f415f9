// Adds up what the library asks of the heap while it lives, to prove that a
// transfer's memory use does not grow with the data it moves. Works on the
// internal static library, whose allocations all go through kolv_mem.
#ifndef KOLV_TEST_COUNT_ALLOC_H
#define KOLV_TEST_COUNT_ALLOC_H

#include <stdlib.h>

#include <atomic>

#include "kolv_alloc.h"

using namespace kolv;

class CountAlloc {
public:
    CountAlloc()
    {
        bytes_.store(0);
        calls_.store(0);
        kolv_mem.malloc_fn = count_malloc;
        kolv_mem.realloc_fn = count_realloc;
    }
    ~CountAlloc()
    {
        kolv_mem.malloc_fn = malloc;
        kolv_mem.realloc_fn = realloc;
    }
    CountAlloc(const CountAlloc &) = delete;
    CountAlloc &operator=(const CountAlloc &) = delete;
    // Bytes requested by every malloc and realloc so far.
    size_t bytes() const { return bytes_.load(); }
    // The number of those calls.
    size_t calls() const { return calls_.load(); }

private:
    static inline std::atomic<size_t> bytes_{0};
    static inline std::atomic<size_t> calls_{0};
    static void *count_malloc(size_t n)
    {
        bytes_ += n;
        ++calls_;
        return malloc(n);
    }
    static void *count_realloc(void *p, size_t n)
    {
        bytes_ += n;
        ++calls_;
        return realloc(p, n);
    }
};

#endif
