#include "counting_alloc.h"

#include <stdlib.h>

#include "kolv_alloc.h"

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

void *count_realloc(void *p, size_t n)
{
    if (!p)
        return count_malloc(n);
    char *old = (char *)p - HEAD;
    size_t was = *(size_t *)old;
    char *b = (char *)realloc(old, n + HEAD);
    if (!b)
        return nullptr;
    if (b != old)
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
