// The listing against its yardsticks in one loop: every round runs the
// memchr floor, the expat and libxml2 listings and kolv_list end to end
// (with and without an announced Content-Length) one after the other, so
// that all of them meet the same machine load. The ratios are taken from
// the medians of the rounds; the page faults are those of the listings
// alone, in a steady loop.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "bench_body.h"
#include "bench_fixture.h"
#include "kolv.h"
#include "sax_listing.h"

namespace {

double now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

long minor_faults()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

enum subject { FLOOR, EXPAT, LIBXML2, LIST_LENGTH, LIST_CHUNKED, SUBJECTS };

bool is_list(int s) { return s == LIST_LENGTH || s == LIST_CHUNKED; }

struct rounds {
    std::vector<double> ns[SUBJECTS];
    long faults[SUBJECTS] = {};
};

size_t memchr_tags(const std::string &body)
{
    const char *b = body.data(), *end = b + body.size();
    size_t tags = 0;
    for (const char *p = (const char *)memchr(b, '<', body.size()); p;
         p = (const char *)memchr(p + 1, '<', (size_t)(end - p - 1)))
        tags++;
    return tags;
}

// Runs one subject once, timing it into r. false when it failed.
bool run_one(subject s, const std::string &body, size_t files, sax_listing *l, rounds *r)
{
    bool ok = true;
    long f0 = minor_faults();
    double t0 = now_ns();
    switch (s) {
    case FLOOR:
        benchmark::DoNotOptimize(memchr_tags(body));
        break;
    case EXPAT:
        ok = expat_list(body.data(), body.size(), l) && l->entries.size() == files + 1;
        break;
    case LIBXML2:
        ok = libxml2_list(body.data(), body.size(), l) && l->entries.size() == files + 1;
        break;
    default:
        ok = kolv_list(BENCH_LIST_PATH, 1) == KOLV_OK && kolv_item_count() == (int)files &&
             kolv_warning_count() == 0;
        benchmark::DoNotOptimize(kolv_result_json());
        break;
    }
    r->ns[s].push_back(now_ns() - t0);
    r->faults[s] += minor_faults() - f0;
    return ok;
}

void interleaved(benchmark::State &st)
{
    size_t files = (size_t)st.range(0);
    const std::string &body = bench_body(files);
    sax_listing l;
    rounds r;
    // One round of each first, so that no subject pays for warming up.
    rounds warm;
    for (int s = 0; s < SUBJECTS; s++) {
        if (is_list(s) && !bench_serve_listing(body, s == LIST_LENGTH)) {
            st.SkipWithError("cannot script the fake transport");
            return;
        }
        run_one((subject)s, body, files, &l, &warm);
    }
    // The two listings swap places every round: whichever runs right after
    // the baselines meets the caches they left.
    int order[SUBJECTS] = {FLOOR, EXPAT, LIBXML2, LIST_LENGTH, LIST_CHUNKED};
    for (auto _ : st) {
        for (int s : order) {
            if (is_list(s))
                bench_serve_listing(body, s == LIST_LENGTH);
            if (!run_one((subject)s, body, files, &l, &r)) {
                st.SkipWithError(is_list(s) ? kolv_last_error() : "baseline failed");
                kolv_fake_reset();
                return;
            }
        }
        std::swap(order[3], order[4]);
    }
    kolv_fake_reset();
    double floor = median(r.ns[FLOOR]), expat = median(r.ns[EXPAT]);
    double libxml2 = median(r.ns[LIBXML2]);
    double rounds_run = (double)r.ns[FLOOR].size();
    const char *names[SUBJECTS] = {"floor", "expat", "libxml2", "list", "list_chunked"};
    for (int s = 0; s < SUBJECTS; s++)
        st.counters[std::string(names[s]) + "_ms"] = median(r.ns[s]) / 1e6;
    for (int s = 0; s < SUBJECTS; s++) {
        if (!is_list(s))
            continue;
        std::string n = names[s];
        double t = median(r.ns[s]);
        st.counters[n + "_over_expat"] = t / expat;
        st.counters[n + "_over_libxml2"] = t / libxml2;
        st.counters[n + "_over_floor"] = t / floor;
        st.counters[n + "_faults"] = (double)r.faults[s] / rounds_run;
    }
    st.counters["body_MB"] = (double)body.size() / 1e6;
}

}  // namespace

BENCHMARK(interleaved)->Arg(1000)->Arg(10000)->Arg(50000)->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
