#include "counting_alloc.h"

#include <stdlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "kolv_alloc.h"

using namespace kolv;

namespace {

// Each block carries its size in front; 16 bytes keep the user pointer as
// aligned as malloc's.
constexpr size_t HEAD = 16;

size_t g_current;
size_t g_peak;

void note_peak(size_t candidate)
{
    if (candidate > g_peak)
        g_peak = candidate;
}

void *count_malloc(size_t n)
{
    char *b = (char *)malloc(n + HEAD);
    if (!b)
        return nullptr;
    *(size_t *)b = n;
    g_current += n;
    note_peak(g_current);
    return b + HEAD;
}

void count_free(void *p)
{
    if (!p)
        return;
    char *b = (char *)p - HEAD;
    g_current -= *(size_t *)b;
    free(b);
}

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
// glibc serves a block past its mmap threshold with a mapping of its own and
// resizes it with mremap: the pages move to the new address, none is
// copied, and the old and the new block are never resident together. Such
// a realloc is a resize, not an allocation beside the old block. It shows
// in the heap's own figures: the count of mapped blocks stays the same
// while their bytes change (a move out of or into the main heap changes
// the count; a copy within it leaves the mapped bytes alone).
constexpr size_t MAPPED_FROM = 128 * 1024;  // glibc's lowest mmap threshold

struct mapped {
    size_t blocks, bytes;
};

mapped mapped_now()
{
    struct mallinfo2 m = mallinfo2();
    return mapped{m.hblks, m.hblkhd};
}

bool remapped(mapped before, mapped after)
{
    return after.blocks == before.blocks && after.bytes != before.bytes;
}
#else
// Elsewhere every moving realloc counts as a copy.
constexpr size_t MAPPED_FROM = (size_t)-1;
struct mapped {};
mapped mapped_now() { return mapped{}; }
bool remapped(mapped, mapped) { return false; }
#endif

void *count_realloc(void *p, size_t n)
{
    if (!p)
        return count_malloc(n);
    char *old = (char *)p - HEAD;
    size_t was = *(size_t *)old;
    bool large = was >= MAPPED_FROM && n >= MAPPED_FROM;
    mapped before = large ? mapped_now() : mapped{};
    char *b = (char *)realloc(old, n + HEAD);
    if (!b)
        return nullptr;
    if (b != old && !(large && remapped(before, mapped_now())))
        note_peak(g_current + n);
    *(size_t *)b = n;
    g_current = g_current - was + n;
    note_peak(g_current);
    return b + HEAD;
}

}  // namespace

void counting_alloc_install()
{
    kolv_mem.malloc_fn = count_malloc;
    kolv_mem.realloc_fn = count_realloc;
    kolv_mem.free_fn = count_free;
}

void counting_alloc_reset_peak() { g_peak = g_current; }
size_t counting_alloc_current() { return g_current; }
size_t counting_alloc_peak() { return g_peak; }
