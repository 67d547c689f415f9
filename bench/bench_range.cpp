// Ranged reads, the path playback streams through: one window of a remote
// file into the result's chunk buffer through the fake transport, against
// a plain memcpy of the same bytes (the fake itself copies the window
// once, as a real engine's receive buffer would).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench_fixture.h"
#include "kolv.h"

namespace {

constexpr size_t FILE_SIZE = 48u << 20;
constexpr const char *FILE_PATH = "/Music/track.flac";

const std::vector<unsigned char> &file_bytes()
{
    static std::vector<unsigned char> f;
    if (f.empty()) {
        f.resize(FILE_SIZE);
        uint32_t x = 2463534242u;
        for (unsigned char &c : f) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (unsigned char)x;
        }
    }
    return f;
}

// The start of the i-th window: successive reads walk through the file as
// playback does, so no window is served from the cache of the one before.
long long window_start(size_t i, size_t w)
{
    return (long long)((i * w) % (FILE_SIZE - w + 1));
}

void range_read(benchmark::State &st)
{
    size_t w = (size_t)st.range(0);
    const std::vector<unsigned char> &f = file_bytes();
    std::string url = std::string(BENCH_SERVER) + "Music/track.flac";
    kolv_fake_reset();
    if (kolv_use_fake() != KOLV_OK || kolv_set_server(BENCH_SERVER) != KOLV_OK ||
        kolv_fake_file(url.c_str(), f.data(), f.size(), 1) != KOLV_OK) {
        st.SkipWithError("cannot script the fake transport");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        long long s = window_start(i++, w);
        size_t got = 0;
        if (kolv_download_range(FILE_PATH, s, s + (long long)w - 1) != KOLV_OK) {
            st.SkipWithError(kolv_last_error());
            break;
        }
        const unsigned char *d = kolv_data(&got);
        if (got != w || d[0] != f[(size_t)s] || d[w - 1] != f[(size_t)s + w - 1]) {
            st.SkipWithError("wrong bytes");
            break;
        }
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w);
    kolv_fake_reset();
}

void memcpy_window(benchmark::State &st)
{
    size_t w = (size_t)st.range(0);
    const std::vector<unsigned char> &f = file_bytes();
    std::vector<unsigned char> dst(w, 1);
    size_t i = 0;
    for (auto _ : st) {
        long long s = window_start(i++, w);
        memcpy(dst.data(), f.data() + s, w);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w);
}

}  // namespace

BENCHMARK(memcpy_window)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(range_read)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
