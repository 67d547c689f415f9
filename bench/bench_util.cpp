// The per-call helpers every listing entry and request passes through:
// URL parsing, path normalisation, percent escapes, and both date parsers.
// Each iteration is one call; the inputs rotate over realistic shapes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <iterator>

#include "kolv.h"
#include "kolv_util_date.h"
#include "kolv_util_url.h"

using namespace kolv;

namespace {

// Times small string helpers one call at a time, each over a short table of inputs. A running
// index modulo the table size picks the input, so a reported time is an average over the mix and
// shifts when a row is added or removed. Output buffers live outside the loops, and results pass
// through DoNotOptimize so that the calls are not removed.
const char *const k_urls[] = {
    "https://cloud.example.org/remote.php/dav/files/anna/",
    "http://192.168.1.20:8080/webdav/",
    "https://[fd00::1]:8443/media/Music%20Library/",
    "http://nas.local/",
};

// Covers a name ending in dots, a missing leading slash, doubled slashes, non-ASCII letters and
// the bare root.
const char *const k_paths[] = {
    "/Music/Sigur Rós/Takk.../03 Hoppípolla.flac",
    "Music//Björk/Homogenic/",
    "/",
    "/Video/Series/Season 01//Episode 05 - The Long Night.mkv",
};

// The escapes use lowercase hex digits, and multi-byte characters take several escapes in a row.
const char *const k_hrefs[] = {
    "/dav/Music/00001%20Bj%c3%b6rk%20-%20J%c3%b3ga.flac",
    "/dav/Music/%e5%9d%82%e6%9c%ac%e9%be%8d%e4%b8%80/",
    "/dav/Video/Season%2001/Episode%2005.mkv",
};

// Holds the three date forms HTTP recipients must accept, plus a one-digit day. The second and
// third rows name the same moment.
const char *const k_http_dates[] = {
    "Sat, 01 Apr 2023 10:11:12 GMT",
    "Sunday, 06-Nov-94 08:49:37 GMT",
    "Sun Nov  6 08:49:37 1994",
    "Mon, 3 Jul 2023 00:00:01 GMT",
};

// The rows differ in the zone: Z, an offset with a colon after a fraction, none at all, and an
// offset without a colon.
const char *const k_iso_dates[] = {
    "2023-04-01T10:11:12Z",
    "2023-04-01T10:11:12.345+02:00",
    "1994-11-06 08:49:37",
    "2023-04-01T10:11:12-0500",
};

void url_parse(benchmark::State &st)
{
    kolv_url u;
    size_t i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(kolv_url_parse(k_urls[i++ % std::size(k_urls)], &u));
    st.SetItemsProcessed((int64_t)st.iterations());
}

void path_norm(benchmark::State &st)
{
    char out[4096];
    size_t i = 0;
    int is_dir;
    for (auto _ : st)
        benchmark::DoNotOptimize(
            kolv_path_norm(k_paths[i++ % std::size(k_paths)], out, sizeof out, &is_dir));
    st.SetItemsProcessed((int64_t)st.iterations());
}

void path_encode(benchmark::State &st)
{
    kolv_buf b = {};
    size_t i = 0;
    for (auto _ : st) {
        // Rewinds the length but keeps the storage, so later iterations do not append to earlier
        // output.
        b.n = 0;
        // Modulo 2 takes just the first two paths, one absolute and one relative; the root and the
        // video path are not encoded here.
        benchmark::DoNotOptimize(kolv_path_encode(k_paths[i++ % 2], &b));
    }
    kolv_buf_free(&b);
    st.SetItemsProcessed((int64_t)st.iterations());
}

void pct_decode(benchmark::State &st)
{
    kolv_buf b = {};
    size_t i = 0;
    for (auto _ : st) {
        const char *h = k_hrefs[i++ % std::size(k_hrefs)];
        b.n = 0;
        // The strlen in the argument is timed together with the decoding.
        benchmark::DoNotOptimize(kolv_pct_decode(h, strlen(h), &b));
    }
    kolv_buf_free(&b);
    st.SetItemsProcessed((int64_t)st.iterations());
}

void http_date(benchmark::State &st)
{
    size_t i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(kolv_parse_http_date(k_http_dates[i++ % std::size(k_http_dates)]));
    st.SetItemsProcessed((int64_t)st.iterations());
}

void iso8601_date(benchmark::State &st)
{
    size_t i = 0;
    // Receives the parser's zone flag, which is not checked here.
    int no_zone;
    for (auto _ : st)
        benchmark::DoNotOptimize(
            kolv_parse_iso8601(k_iso_dates[i++ % std::size(k_iso_dates)], &no_zone));
    st.SetItemsProcessed((int64_t)st.iterations());
}

}  // namespace

BENCHMARK(url_parse);
BENCHMARK(path_norm);
BENCHMARK(path_encode);
BENCHMARK(pct_decode);
BENCHMARK(http_date);
BENCHMARK(iso8601_date);
