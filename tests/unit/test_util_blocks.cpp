// The cache of large blocks: what a freed large buffer is kept for, how
// many are kept, and that the heap stays consistent whichever way a large
// block leaves the library.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fail_alloc.h"
#include "kolv_alloc.h"
#include "kolv_util.h"
#include "kolv_util_blocks.h"

using namespace kolv;

namespace {

constexpr size_t MiB = 1 << 20;

struct Blocks : testing::Test {
    void SetUp() override { kolv_blocks_release(); }
    void TearDown() override { kolv_blocks_release(); }
};

// Fills a buffer to n bytes through the ordinary growth rule.
void fill(kolv_buf *b, size_t n, char c)
{
    std::string s(n, c);
    ASSERT_EQ(kolv_buf_add(b, s.data(), s.size()), 0);
}

TEST_F(Blocks, AFreedLargeBufferIsTakenWholeByTheNextOneWithoutTheHeap)
{
    kolv_buf a = {};
    fill(&a, 3 * MiB, 'a');  // grows to 4 MiB
    ASSERT_EQ(a.cap, 4 * MiB);
    char *block = a.p;
    kolv_buf_free(&a);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 4 * MiB);

    kolv_buf b = {};
    fill(&b, 256 * 1024, 'b');  // below the cache: from the heap
    FailAlloc none(0, true);    // from here on the heap refuses everything
    fill(&b, MiB, 'c');         // past 2 MiB: the kept block, whole
    EXPECT_FALSE(none.failed());
    EXPECT_EQ(b.p, block);
    EXPECT_EQ(b.cap, 4 * MiB);
    EXPECT_EQ(b.n, 256 * 1024 + MiB);
    EXPECT_EQ(b.p[0], 'b');
    EXPECT_EQ(b.p[b.n - 1], 'c');
    EXPECT_EQ(b.p[b.n], '\0');
    EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
    kolv_buf_free(&b);
}

TEST_F(Blocks, KeepsTwoBlocksTheNewestAndNeverAHugeOne)
{
    void *p[3] = {kolv_malloc(2 * MiB), kolv_malloc(4 * MiB), kolv_malloc(8 * MiB)};
    for (void *b : p) {
        ASSERT_NE(b, nullptr);
        kolv_free(b);
    }
    EXPECT_EQ(kolv_blocks_kept_bytes(), 12 * MiB);  // the oldest went back
    // A buffer that none of them fits gets a fresh block, and the kept ones
    // go back rather than sit beside it.
    void *big = kolv_malloc(16 * MiB);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
    kolv_free(big);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 16 * MiB);
    // Past the bound a block goes straight back to the heap (never touched
    // here, so it costs address space only).
    void *huge = kolv_malloc((size_t)KOLV_BLOCK_MAX + 1);
    if (huge) {
        kolv_free(huge);
        EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
    }
    kolv_blocks_release();
    EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
}

// An answer read in pieces ends inside its last step of growth; trimmed,
// its block is kept at the answer's size and takes the next answer of that
// size, even from a buffer that is large already and asks for twice what it
// has.
TEST_F(Blocks, ATrimmedBodyKeepsItsBytesAndServesTheNextAnswerOfItsSize)
{
    const size_t body = 3 * MiB + 12345;
    kolv_buf a = {}, b = {};
    fill(&a, body, 'a');
    ASSERT_EQ(a.cap, 4 * MiB);
    fill(&b, 2 * MiB - 1, 'b');
    ASSERT_EQ(b.cap, 2 * MiB);
    {
        FailAlloc none(0, true);  // a refused shrink leaves the buffer whole
        kolv_buf_trim(&a);
        EXPECT_EQ(a.cap, 4 * MiB);
    }
    kolv_buf_trim(&a);
    EXPECT_EQ(a.cap, body + 1);
    EXPECT_EQ(a.n, body);
    EXPECT_EQ(a.p[body - 1], 'a');
    EXPECT_EQ(a.p[body], '\0');
    char *kept = a.p;
    kolv_buf_free(&a);
    EXPECT_EQ(kolv_blocks_kept_bytes(), body + 1);

    FailAlloc none(0, true);
    fill(&b, body - b.n, 'c');
    EXPECT_FALSE(none.failed());
    EXPECT_EQ(b.p, kept);
    EXPECT_EQ(b.cap, body + 1);
    EXPECT_EQ(b.p[0], 'b');
    EXPECT_EQ(b.p[body - 1], 'c');
    kolv_buf_trim(&b);  // nothing left to give back
    EXPECT_EQ(b.cap, body + 1);
    kolv_buf_free(&b);
}

// Past KOLV_GROW_GENTLE a buffer grows by a quarter, not twice its size.
TEST_F(Blocks, AVeryLargeBufferGrowsByAQuarter)
{
    size_t cap = (size_t)KOLV_GROW_GENTLE;
    void *p = kolv_malloc(cap);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(kolv_grow(&p, &cap, cap - 1, 1), 0);
    EXPECT_EQ(cap, (size_t)KOLV_GROW_GENTLE / 4 * 5);
    kolv_free(p);
}

// A large block may also leave through realloc (moved, shrunk or freed by
// the heap); the cache must then forget it rather than keep a stale block.
TEST_F(Blocks, ReallocOfALargeBlockLeavesTheCacheConsistent)
{
    char *p = (char *)kolv_malloc(2 * MiB);
    ASSERT_NE(p, nullptr);
    memset(p, 'x', 2 * MiB);
    EXPECT_EQ(kolv_realloc(p, MiB), p);  // room enough: the same block
    char *q = (char *)kolv_realloc(p, 16 * MiB);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[2 * MiB - 1], 'x');
    kolv_free(q);  // tracked again at its new size: kept
    EXPECT_EQ(kolv_blocks_kept_bytes(), 16 * MiB);
    char *small = (char *)kolv_malloc(100);
    ASSERT_NE(small, nullptr);
    kolv_free(small);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 16 * MiB);
}

// Handler calls run on many threads at once, each with buffers of its own.
TEST_F(Blocks, ThreadsShareTheCacheSafely)
{
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([t] {
            for (int i = 0; i < 50; i++) {
                kolv_buf b = {};
                std::string s((size_t)(1 + (i + t) % 3) * MiB, (char)('a' + t));
                if (kolv_buf_add(&b, s.data(), s.size()) == 0) {
                    EXPECT_EQ(b.p[0], 'a' + t);
                    EXPECT_EQ(b.p[b.n - 1], 'a' + t);
                }
                kolv_buf_free(&b);
            }
        });
    for (std::thread &t : ts)
        t.join();
    EXPECT_LE(kolv_blocks_kept_bytes(), 2 * 4 * MiB);
}

// Kept blocks go back once idle for their time whatever the allocations
// that follow; until then they stay for the next large buffer.
TEST_F(Blocks, IdleBlocksGoBackWithoutALargeAllocation)
{
    void *p = kolv_malloc(4 * MiB);
    ASSERT_NE(p, nullptr);
    kolv_free(p);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 4 * MiB);
    kolv_blocks_expire();  // just kept: not idle yet
    EXPECT_EQ(kolv_blocks_kept_bytes(), 4 * MiB);
    kolv_blocks_expire(0);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
    kolv_blocks_expire(0);  // nothing kept: nothing to do
    EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
}

// A buffer that grows past the threshold by realloc (an item array) is a
// large block like any other: kept when freed, its pages given back later.
TEST_F(Blocks, ABufferGrownByReallocIsTracked)
{
    char *p = (char *)kolv_realloc(nullptr, 1000);
    ASSERT_NE(p, nullptr);
    p[0] = 'x';
    p = (char *)kolv_realloc(p, 3 * MiB);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 'x');
    p[3 * MiB - 1] = 'y';
    kolv_free(p);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 3 * MiB);
    kolv_blocks_release();
    EXPECT_EQ(kolv_blocks_kept_bytes(), 0u);
    // A refused growth leaves the block as it was, still tracked.
    p = (char *)kolv_realloc(nullptr, 2 * MiB);
    ASSERT_NE(p, nullptr);
    {
        FailAlloc none(0, true);
        EXPECT_EQ(kolv_realloc(p, 8 * MiB), nullptr);
    }
    kolv_free(p);
    EXPECT_EQ(kolv_blocks_kept_bytes(), 2 * MiB);
}

}  // namespace
