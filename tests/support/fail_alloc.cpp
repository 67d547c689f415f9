/*
 * Swaps the malloc and realloc hooks in kolv_mem for versions that number each call and refuse the
 * chosen one. The state is global, so two FailAlloc objects must not overlap.
 */
#include "fail_alloc.h"

#include <atomic>
#include <cstdlib>

#include "kolv_alloc.h"

using namespace kolv;

namespace {
std::atomic<long> g_count{0};
std::atomic<long> g_fail_at{-1};
std::atomic<bool> g_sticky{false};
std::atomic<bool> g_failed{false};

bool refuse()
{
    long i = g_count.fetch_add(1);
    long at = g_fail_at.load();
    // With at = 2, calls 0 and 1 pass and call 2 is refused; call 3 is refused only when sticky.
    if (at < 0 || (i != at && !(g_sticky.load() && i > at)))
        return false;
    g_failed.store(true);
    return true;
}

void *fa_malloc(size_t n) { return refuse() ? nullptr : std::malloc(n); }
void *fa_realloc(void *p, size_t n) { return refuse() ? nullptr : std::realloc(p, n); }
}  // namespace

FailAlloc::FailAlloc(long n, bool sticky)
{
    g_count.store(0);
    g_failed.store(false);
    g_sticky.store(sticky);
    g_fail_at.store(n);
    kolv_mem.malloc_fn = fa_malloc;
    kolv_mem.realloc_fn = fa_realloc;
}

FailAlloc::~FailAlloc()
{
    kolv_mem.malloc_fn = std::malloc;
    kolv_mem.realloc_fn = std::realloc;
    g_fail_at.store(-1);
}

bool FailAlloc::failed() const { return g_failed.load(); }
long FailAlloc::count() const { return g_count.load(); }
