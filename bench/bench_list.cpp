// A listing end to end through the exported interface and the fake
// transport: request, answer collected, multistatus parse, href
// resolution, result document. Also the peak heap one listing needs, taken
// on a fresh private result so that no storage of an earlier listing hides
// any of it, for an answer with and without an announced length.
#include <benchmark/benchmark.h>

#include "bench_body.h"
#include "bench_fixture.h"
#include "counting_alloc.h"
#include "kolv.h"
#include "kolv_client_list.h"
#include "kolv_json.h"
#include "kolv_util_blocks.h"

using namespace kolv;

namespace {

void list_end_to_end(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    if (!bench_serve_listing(body)) {
        st.SkipWithError("cannot script the fake transport");
        return;
    }
    for (auto _ : st) {
        if (kolv_list(BENCH_LIST_PATH, 1) != KOLV_OK || kolv_item_count() != (int)files ||
            kolv_warning_count() != 0) {
            st.SkipWithError(kolv_last_error());
            break;
        }
        benchmark::DoNotOptimize(kolv_result_json());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)body.size());
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)files);
    st.counters["body_MB"] = benchmark::Counter((double)body.size() / 1e6);
    kolv_fake_reset();
}

// The peak heap of one listing into a fresh result, document included,
// counted through the library's allocator (the fake answers from its own
// bytes, so what is counted is the listing's). The kept large blocks are
// given back first, so that the figure is that of a cold listing, every
// block of it fresh.
void measure_heap(benchmark::State &st, bool announce_length)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    if (!bench_serve_listing(body, announce_length)) {
        st.SkipWithError("cannot script the fake transport");
        return;
    }
    size_t peak = 0;
    for (auto _ : st) {
        bench_client bc;
        kolv_result r = {};
        int rc = -1;
        kolv_blocks_release();
        peak = peak_heap_of([&] {
            kolv_result_reset(&r, "list");
            rc = kolv_c_list(&bc.c, &r, BENCH_LIST_PATH, 1);
            if (rc == KOLV_OK)
                rc = kolv_c_result_json(&r);
            kolv_result_free(&r);
        });
        if (rc != KOLV_OK) {
            st.SkipWithError("listing failed");
            break;
        }
    }
    st.counters["body_MB"] = benchmark::Counter((double)body.size() / 1e6);
    st.counters["peak_heap_MB"] = benchmark::Counter((double)peak / 1e6);
    st.counters["heap_per_body"] = benchmark::Counter((double)peak / (double)body.size());
    kolv_fake_reset();
}

void list_heap(benchmark::State &st) { measure_heap(st, true); }
void list_heap_chunked(benchmark::State &st) { measure_heap(st, false); }

}  // namespace

BENCHMARK(list_end_to_end)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(list_heap)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(list_heap_chunked)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
