// The multistatus parse on its own, between its yardsticks: the floor (a
// memchr walk from one '<' to the next, less than any XML reader can do)
// and the expat and libxml2 listings that do the same job with a general
// parser.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>

#include "bench_body.h"
#include "counting_alloc.h"
#include "kolv.h"
#include "kolv_dav.h"
#include "sax_listing.h"

using namespace kolv;

namespace {

// Times five passes over a multistatus body that bench_body supplies for a given number of files,
// so their byte rates can be compared directly. The general-parser listings and the two kolv_dav
// runs check the entry count within the timed loop and skip the benchmark on a mismatch. dav_parse
// and dav_stream first take their heap peak from one untimed run on empty storage, then time runs
// that reuse that storage. set_rates needs the final iteration count, so it is called after the
// loop.
void set_rates(benchmark::State &st, const std::string &body, size_t files)
{
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)body.size());
    // The extra item is the listed folder's own entry: 1000 files count as 1001 items per
    // iteration.
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)(files + 1));
    st.counters["body_MB"] = benchmark::Counter((double)body.size() / 1e6);
}

void floor_memchr(benchmark::State &st)
{
    const std::string &body = bench_body((size_t)st.range(0));
    const char *b = body.data(), *end = b + body.size();
    for (auto _ : st) {
        size_t tags = 0;
        // The search resumes one byte past each hit. If the last byte is '<', end - p - 1 is 0, so
        // memchr searches nothing, returns null and ends the walk.
        for (const char *p = (const char *)memchr(b, '<', body.size()); p;
             p = (const char *)memchr(p + 1, '<', (size_t)(end - p - 1)))
            tags++;
        // Makes the count observable; without it the compiler could drop the walk.
        benchmark::DoNotOptimize(tags);
    }
    set_rates(st, body, (size_t)st.range(0));
}

void expat_baseline(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    // Declared outside the loop, so its construction and destruction are not timed.
    sax_listing l;
    for (auto _ : st) {
        if (!expat_list(body.data(), body.size(), &l) || l.entries.size() != files + 1) {
            st.SkipWithError("expat listing failed");
            break;
        }
        benchmark::DoNotOptimize(l.entries.data());
    }
    set_rates(st, body, files);
}

void libxml2_baseline(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    sax_listing l;
    for (auto _ : st) {
        if (!libxml2_list(body.data(), body.size(), &l) || l.entries.size() != files + 1) {
            st.SkipWithError("libxml2 listing failed");
            break;
        }
        benchmark::DoNotOptimize(l.entries.data());
    }
    set_rates(st, body, files);
}

// One parse into items, emptied the way a result slot is reset: storage
// kept for the next run.
int parse_into(const std::string &body, kolv_items *items, kolv_diag *d)
{
    items->n = 0;
    items->arena.n = 0;
    d->kept = d->total = 0;
    char err[256];
    return kolv_dav_parse(body.data(), body.size(), items, d, err, sizeof err);
}

void dav_parse(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    static kolv_diag d;
    kolv_items items = {};
    // Must run while items is still empty, so that the peak includes the growth of the result
    // storage. The return code is ignored here because the loop checks the same parse again.
    size_t peak = peak_heap_of([&] { parse_into(body, &items, &d); });
    for (auto _ : st) {
        if (parse_into(body, &items, &d) != KOLV_OK || items.n != files + 1 || d.total) {
            st.SkipWithError("kolv_dav_parse failed or warned");
            break;
        }
        benchmark::DoNotOptimize(items.v);
    }
    kolv_items_free(&items);
    set_rates(st, body, files);
    st.counters["peak_heap_MB"] = benchmark::Counter((double)peak / 1e6);
}

// Counts the entry in the caller's size_t, then rewinds both lengths so the next entry overwrites
// the same storage. This keeps memory from growing with the folder.
int forget_entry(void *user, kolv_items *l)
{
    ++*static_cast<size_t *>(user);
    l->n = 0;
    l->arena.n = 0;
    return 0;
}

// The same body read as it would arrive, in pieces of the size the curl
// engine hands over, each entry forgotten once handed out.
void dav_stream(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    const size_t piece = 16384;
    kolv_items items = {};
    kolv_diag d = {};
    size_t seen = 0;
    auto once = [&] {
        seen = 0;
        kolv_dav_reader *rd = kolv_dav_open(&items, &d, nullptr, 0, forget_entry, &seen);
        int rc = rd ? KOLV_OK : KOLV_ERR_OOM;
        // Stops at the first failing piece. A 40000-byte body goes in as 16384, 16384 and 7232
        // bytes.
        for (size_t at = 0; at < body.size() && rc == KOLV_OK; at += piece)
            rc = kolv_dav_feed(rd, body.data() + at, std::min(piece, body.size() - at));
        // The end call is made only after every piece was accepted; otherwise the first error is
        // kept.
        rc = rc == KOLV_OK ? kolv_dav_end(rd) : rc;
        kolv_dav_close(rd);
        return rc;
    };
    size_t peak = peak_heap_of([&] { once(); });
    for (auto _ : st) {
        if (once() != KOLV_OK || seen != files + 1 || d.total) {
            st.SkipWithError("streamed multistatus failed or warned");
            break;
        }
    }
    kolv_items_free(&items);
    set_rates(st, body, files);
    st.counters["peak_heap_MB"] = benchmark::Counter((double)peak / 1e6);
}

}  // namespace

// The argument is the number of files, read back as st.range(0).
BENCHMARK(floor_memchr)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(expat_baseline)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(libxml2_baseline)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(dav_parse)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(dav_stream)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
