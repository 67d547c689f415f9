// The kept large blocks and the table of large blocks in use.
#include "kolv_util_blocks.h"

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include "kolv_alloc.h"

namespace kolv {

int kolv_blocks_live;

static_assert(KOLV_BLOCK_MIN == 2 << 20, "kolv_malloc's threshold is KOLV_BLOCK_MIN");

namespace {

struct block {
    void *p;
    size_t cap;
    long long since;  // seconds on the monotonic clock when it was kept
};

pthread_mutex_t g_block_lock = PTHREAD_MUTEX_INITIALIZER;
block g_live[KOLV_BLOCKS_LIVE];  // in use; p null for a free slot
block g_kept[KOLV_BLOCKS_KEPT];  // waiting for reuse; p null for a free slot
int g_kept_n;                    // blocks in g_kept, also read without the lock

// An idle time every kept block has reached.
constexpr long long EVERY = -((long long)1 << 62);

long long now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec;
}

// A fresh block of this size backs the first touch of its pages with huge
// pages where the kernel offers them: one fault per 2 MiB instead of 512.
void advise_huge(void *p, size_t n)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (n < KOLV_BLOCK_HUGE)
        return;
    const size_t page = 4096;
    size_t a = ((size_t)p + page - 1) & ~(page - 1), e = ((size_t)p + n) & ~(page - 1);
    if (e > a)
        madvise((void *)a, e - a, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

// The slot of p among the blocks in use, or null. Lock held.
block *live_slot(void *p)
{
    for (block &b : g_live)
        if (b.p == p)
            return &b;
    return nullptr;
}

// Records p as a large block in use; untracked (a plain heap block then)
// when the table is full. Lock held.
void track(void *p, size_t cap)
{
    block *b = live_slot(nullptr);
    if (!b)
        return;
    *b = block{p, cap, 0};
    __atomic_add_fetch(&kolv_blocks_live, 1, __ATOMIC_RELEASE);
}

void untrack(block *b)
{
    b->p = nullptr;
    __atomic_sub_fetch(&kolv_blocks_live, 1, __ATOMIC_RELEASE);
}

// Moves the kept blocks idle for too long into out (to be freed once the
// lock is released). Lock held.
int expire(long long now, block *out, long long idle_s = KOLV_BLOCK_IDLE_S)
{
    int n = 0;
    for (block &b : g_kept)
        if (b.p && now - b.since >= idle_s) {
            out[n++] = b;
            b.p = nullptr;
        }
    __atomic_sub_fetch(&g_kept_n, n, __ATOMIC_RELAXED);
    return n;
}

// Once a large block from the heap has been freed, the heap may keep it
// (glibc serves blocks below a threshold that its first large free raises
// to 32 MiB from its own arena, and gives them back to the system only from
// its top): its pages go back to the system first, so that what the
// library frees leaves the process whatever the heap does with the block.
void discard_pages(void *p, size_t n)
{
#if defined(__linux__) && defined(MADV_DONTNEED)
    const size_t page = 4096;
    size_t a = ((size_t)p + page - 1) & ~(page - 1), e = ((size_t)p + n) & ~(page - 1);
    if (e > a)
        madvise((void *)a, e - a, MADV_DONTNEED);
#else
    (void)p;
    (void)n;
#endif
}

void free_all(block *v, int n)
{
    for (int i = 0; i < n; i++) {
        discard_pages(v[i].p, v[i].cap);
        kolv_mem.free_fn(v[i].p);
    }
}

}  // namespace

int kolv_block_grow(void **p, size_t *cap, size_t used, size_t need, size_t want)
{
    block idle[KOLV_BLOCKS_KEPT];
    pthread_mutex_lock(&g_block_lock);
    int nidle = expire(now_s(), idle);
    // A buffer becoming large takes any kept block that fits (an answer
    // arriving in pieces grows into it without another move). One that is
    // large already takes a block at most twice what it asks for: anything
    // bigger would stay its capacity for no use. What it needs, not the
    // doubled size it asks for, decides the fit, so that a buffer trimmed
    // to the last answer it held serves the same answer again.
    block *best = nullptr;
    for (block &b : g_kept)
        if (b.p && b.cap >= need && (used < KOLV_BLOCK_MIN || b.cap / 2 <= want) &&
            (!best || b.cap < best->cap))
            best = &b;
    block got = best ? *best : block{};
    if (best) {
        best->p = nullptr;
        __atomic_sub_fetch(&g_kept_n, 1, __ATOMIC_RELAXED);
    } else {
        // Nothing kept suits this buffer: the kept blocks would only sit
        // beside the fresh one, so they go back first. The next buffer of
        // this size takes this one instead.
        nidle += expire(0, idle + nidle, EVERY);
    }
    block *mine = *p ? live_slot(*p) : nullptr;
    pthread_mutex_unlock(&g_block_lock);
    free_all(idle, nidle);

    if (got.p) {
        if (used)
            memcpy(got.p, *p, used);
        kolv_free(*p);  // kept in turn when it is large
        pthread_mutex_lock(&g_block_lock);
        track(got.p, got.cap);
        pthread_mutex_unlock(&g_block_lock);
        *p = got.p;
        *cap = got.cap;
        return 0;
    }
    void *q = kolv_mem.realloc_fn(*p, want);
    if (!q)
        return -1;
    advise_huge(q, want);
    pthread_mutex_lock(&g_block_lock);
    if (mine && mine->p == *p)
        *mine = block{q, want, 0};
    else
        track(q, want);
    pthread_mutex_unlock(&g_block_lock);
    *p = q;
    *cap = want;
    return 0;
}

void *kolv_blocks_malloc(size_t n)
{
    void *p = nullptr;
    size_t cap = 0;
    return kolv_block_grow(&p, &cap, 0, n, n) == 0 ? p : nullptr;
}

void kolv_block_shrink(void **p, size_t *cap, size_t keep)
{
    if (!*p || !keep || keep >= *cap)
        return;
    // The block leaves the table while the heap is called without the lock,
    // so that no slot names an address the heap may hand to another thread.
    pthread_mutex_lock(&g_block_lock);
    block *mine = live_slot(*p);
    if (mine)
        untrack(mine);
    pthread_mutex_unlock(&g_block_lock);
    void *q = kolv_mem.realloc_fn(*p, keep);
    if (mine && (!q || keep >= KOLV_BLOCK_MIN)) {
        pthread_mutex_lock(&g_block_lock);
        if (q)
            track(q, keep);
        else
            track(*p, *cap);
        pthread_mutex_unlock(&g_block_lock);
    }
    if (!q)
        return;
    *p = q;
    *cap = keep;
}

void *kolv_blocks_realloc(void *p, size_t n)
{
    pthread_mutex_lock(&g_block_lock);
    block *b = p ? live_slot(p) : nullptr;
    if (b && n && n <= b->cap) {
        // A tracked block already has the room.
        pthread_mutex_unlock(&g_block_lock);
        return p;
    }
    block was = b ? *b : block{};
    if (b)
        untrack(b);
    pthread_mutex_unlock(&g_block_lock);
    // The heap decides where it goes; a large result is tracked again.
    void *q = kolv_mem.realloc_fn(p, n);
    if (q ? n >= KOLV_BLOCK_MIN : was.p != nullptr) {
        pthread_mutex_lock(&g_block_lock);
        if (q)
            track(q, n);
        else
            track(was.p, was.cap);
        pthread_mutex_unlock(&g_block_lock);
    }
    return q;
}

void kolv_blocks_free(void *p)
{
    block drop[KOLV_BLOCKS_KEPT + 1];
    int ndrop = 0;
    pthread_mutex_lock(&g_block_lock);
    block *b = live_slot(p);
    if (!b) {
        pthread_mutex_unlock(&g_block_lock);
        kolv_mem.free_fn(p);
        return;
    }
    block mine = *b;
    untrack(b);
    long long now = now_s();
    ndrop = expire(now, drop);
    if (mine.cap <= KOLV_BLOCK_MAX) {
        // The new block takes a free place, else the oldest one's.
        block *slot = nullptr;
        for (block &k : g_kept) {
            if (!k.p) {
                slot = &k;
                break;
            }
            if (!slot || k.since < slot->since)
                slot = &k;
        }
        if (slot->p)
            drop[ndrop++] = *slot;
        else
            __atomic_add_fetch(&g_kept_n, 1, __ATOMIC_RELAXED);
        *slot = block{mine.p, mine.cap, now};
    } else {
        drop[ndrop++] = mine;
    }
    pthread_mutex_unlock(&g_block_lock);
    free_all(drop, ndrop);
}

size_t kolv_blocks_kept_bytes(void)
{
    size_t n = 0;
    pthread_mutex_lock(&g_block_lock);
    for (const block &b : g_kept)
        if (b.p)
            n += b.cap;
    pthread_mutex_unlock(&g_block_lock);
    return n;
}

void kolv_blocks_release(void)
{
    kolv_blocks_expire(EVERY);
}

void kolv_blocks_expire(long long idle_s)
{
    if (__atomic_load_n(&g_kept_n, __ATOMIC_RELAXED) == 0)
        return;
    block drop[KOLV_BLOCKS_KEPT];
    pthread_mutex_lock(&g_block_lock);
    int n = expire(now_s(), drop, idle_s);
    pthread_mutex_unlock(&g_block_lock);
    free_all(drop, n);
}

}  // namespace kolv
