// The media-source listing document of a listed folder: the JSON the media
// player reads for every folder it shows.
#include <benchmark/benchmark.h>
#include <string.h>

#include "bench_body.h"
#include "bench_fixture.h"
#include "kolv.h"
#include "kolv_alloc.h"
#include "kolv_client_list.h"
#include "kolv_json.h"

using namespace kolv;

namespace {

// Lists a folder once through the fake transport, then times only the building of its JSON
// document from that one result. The listing in r is set up before the loop and must stay alive
// until the loop ends.
void tovel_items(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    if (!bench_serve_listing(bench_body(files))) {
        st.SkipWithError("cannot script the fake transport");
        return;
    }
    bench_client bc;
    kolv_result r = {};
    // Here the count is files, not files + 1 as in the raw parse: the folder's own entry is not
    // among the items.
    if (kolv_c_list(&bc.c, &r, BENCH_LIST_PATH, 1) != KOLV_OK || r.items.n != files) {
        st.SkipWithError("listing failed");
        kolv_result_free(&r);
        return;
    }
    size_t doc = 0;
    for (auto _ : st) {
        char *json = kolv_json_tovel_items(&r, &r.diag);
        if (!json) {
            st.SkipWithError("no document");
            break;
        }
        // The length scan is part of the timed work. The last length stands for every iteration,
        // since each one renders the same result.
        doc = strlen(json);
        // Frees each document within the loop, so the time covers allocation and release too.
        kolv_free(json);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)doc);
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)files);
    st.counters["doc_MB"] = benchmark::Counter((double)doc / 1e6);
    kolv_result_free(&r);
    kolv_fake_reset();
}

}  // namespace

BENCHMARK(tovel_items)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
