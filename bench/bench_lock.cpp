// Folder listings while another thread streams: the library runs one
// operation at a time, and its lock decides how long a listing waits behind
// a player reading range after range. The engine is the fake transport
// behind a pause before every body piece, so a 256 KiB range takes a few
// milliseconds, as over WiFi, while the listing itself costs only its
// parsing. Everything is measured in one run: the listing alone, one range
// alone, then the listing while a second thread streams without pause.
// The figure to hold is the listing's p99 while streaming against the
// listing alone plus one range read.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixture.h"
#include "kolv.h"
#include "kolv_transport.h"
#include "multistatus_gen.h"

using namespace kolv;

namespace {

constexpr size_t TRACK_SIZE = 32u << 20;
constexpr long long WINDOW = 256 * 1024;
constexpr int PIECE_PAUSE_US = 1000;  // before each body piece of at most 64 KiB
constexpr int LISTINGS = 200;
constexpr int LISTING_GAP_US = 2000;  // between two listings, as a user scrolls

void pause_us(int us)
{
    struct timespec t = {0, us * 1000L};
    nanosleep(&t, nullptr);
}

// The fake behind a pause before every body piece it hands over.
struct slow_call {
    const tavrik_http_request *rq;
};

int slow_body(void *user, const void *data, size_t n)
{
    const slow_call *c = static_cast<const slow_call *>(user);
    pause_us(PIECE_PAUSE_US);
    return c->rq->on_body(c->rq->user, data, n);
}

int slow_header(void *user, const char *name, const char *value)
{
    const slow_call *c = static_cast<const slow_call *>(user);
    return c->rq->on_header(c->rq->user, name, value);
}

int slow_request(void *, const tavrik_http_request *rq, long *code, char **err)
{
    slow_call c = {rq};
    tavrik_http_request fwd = *rq;
    fwd.on_header = slow_header;
    fwd.on_body = slow_body;
    fwd.user = &c;
    const tavrik_http *fake = kolv_http_fake();
    return fake->request(fake->ctx, &fwd, code, err);
}

void slow_free(void *, void *p)
{
    const tavrik_http *fake = kolv_http_fake();
    fake->free_buf(fake->ctx, p);
}

const tavrik_http k_slow = [] {
    tavrik_http x = {};
    x.struct_size = sizeof x;
    x.abi = 1;
    x.request = slow_request;
    x.free_buf = slow_free;
    return x;
}();

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[i];
}

bool list_once(std::vector<double> *lat)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = kolv_list(BENCH_LIST_PATH, 1);
    lat->push_back(ms_since(t0));
    return rc == KOLV_OK;
}

bool range_once(long long start, std::vector<double> *lat)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = kolv_download_range("/Music/track.flac", start, start + WINDOW - 1);
    if (lat)
        lat->push_back(ms_since(t0));
    return rc == KOLV_OK;
}

long long window_start(int i)
{
    return (long long)i * WINDOW % (long long)(TRACK_SIZE - WINDOW);
}

bool serve()
{
    if (!bench_serve_listing(multistatus_body("/dav/Music/", 200)))
        return false;
    std::vector<unsigned char> track(TRACK_SIZE);
    for (size_t i = 0; i < track.size(); i++)
        track[i] = (unsigned char)(i * 2654435761u >> 24);
    std::string url = std::string(BENCH_SERVER) + "Music/track.flac";
    return kolv_fake_file(url.c_str(), track.data(), track.size(), 1) == KOLV_OK &&
           kolv_set_http(&k_slow) == KOLV_OK;
}

void list_while_streaming(benchmark::State &st)
{
    if (!serve()) {
        st.SkipWithError("cannot script the fake transport");
        return;
    }
    std::vector<double> alone, range, streaming;
    bool ok = true;
    for (auto _ : st) {
        for (int i = 0; i < LISTINGS && ok; i++) {
            ok = list_once(&alone);
            pause_us(LISTING_GAP_US);
        }
        for (int i = 0; i < 50 && ok; i++)
            ok = range_once(window_start(i), &range);

        std::atomic<bool> stop(false);
        std::atomic<int> reads(0);
        std::thread streamer([&] {
            for (int i = 0; !stop.load(); i++) {
                range_once(window_start(i), nullptr);
                reads++;
            }
        });
        for (int i = 0; i < LISTINGS && ok; i++) {
            ok = list_once(&streaming);
            pause_us(LISTING_GAP_US);
        }
        stop = true;
        streamer.join();
        st.counters["reads_while_listing"] = reads.load();
    }
    kolv_use_fake();
    if (!ok) {
        st.SkipWithError(kolv_last_error());
        return;
    }
    double alone99 = percentile(alone, 0.99), range99 = percentile(range, 0.99);
    st.counters["alone_p50_ms"] = percentile(alone, 0.5);
    st.counters["alone_p99_ms"] = alone99;
    st.counters["range_p50_ms"] = percentile(range, 0.5);
    st.counters["range_p99_ms"] = range99;
    st.counters["streaming_p50_ms"] = percentile(streaming, 0.5);
    st.counters["streaming_p99_ms"] = percentile(streaming, 0.99);
    st.counters["streaming_max_ms"] = percentile(streaming, 1.0);
    // The target: at most 3.
    st.counters["p99_over_alone_plus_range"] = percentile(streaming, 0.99) / (alone99 + range99);
}

BENCHMARK(list_while_streaming)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
