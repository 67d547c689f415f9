// Runs every benchmark with the console reporter, then prints the ratios
// the listing and streaming paths are held to, each computed from figures
// of this one run (so machine speed cancels out).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "counting_alloc.h"

namespace {

struct figures {
    double ns = 0;  // real time per iteration: the median of repetitions, else the run's
    bool median = false;
    std::map<std::string, double> counters;
};

// The console table as usual, with every plain run remembered by name.
class recording_reporter : public benchmark::ConsoleReporter {
public:
    recording_reporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || (r.run_type != Run::RT_Iteration && !median))
                continue;
            // Keyed by function and arguments alone, so that a fixed
            // iteration count does not change the name.
            const benchmark::BenchmarkName &n = r.run_name;
            figures &f = seen[n.args.empty() ? n.function_name : n.function_name + "/" + n.args];
            if (f.median && !median)
                continue;
            f.median = median;
            f.ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
            for (const auto &c : r.counters)
                f.counters[c.first] = c.second.value;
        }
    }

    std::map<std::string, figures> seen;
};

enum kind {
    SPEEDUP,    // how many times faster the subject runs than the reference
    SLOWDOWN,   // how many times slower the subject runs than the reference
    BANDWIDTH,  // the subject's bytes per second over the reference's
    COUNTER     // the subject's counter named by reference, as measured
};

struct ratio {
    const char *label;
    const char *subject;
    const char *reference;
    kind k;
    bool at_least;  // the target is a floor (else a ceiling)
    double target;
};

const ratio k_ratios[] = {
    {"dav_parse vs expat, 1000 files", "dav_parse/1000", "expat_baseline/1000", SPEEDUP, true, 4},
    {"dav_parse vs expat, 10000 files", "dav_parse/10000", "expat_baseline/10000", SPEEDUP, true, 4},
    {"dav_parse vs expat, 50000 files", "dav_parse/50000", "expat_baseline/50000", SPEEDUP, true, 4},
    {"list vs expat, 1000 files", "list_end_to_end/1000", "expat_baseline/1000", SPEEDUP, true, 3},
    {"list vs expat, 10000 files", "list_end_to_end/10000", "expat_baseline/10000", SPEEDUP, true, 3},
    {"list vs expat, 50000 files", "list_end_to_end/50000", "expat_baseline/50000", SPEEDUP, true, 3},
    {"range read vs memcpy, 1 MiB", "range_read/1048576", "memcpy_window/1048576", BANDWIDTH, true, 0.5},
    {"range read vs memcpy, 16 MiB", "range_read/16777216", "memcpy_window/16777216", BANDWIDTH, true, 0.5},
    {"peak heap of a listing / body, 1000", "list_heap/1000", "heap_per_body", COUNTER, false, 1.5},
    {"peak heap of a listing / body, 10000", "list_heap/10000", "heap_per_body", COUNTER, false, 1.5},
    {"peak heap of a listing / body, 50000", "list_heap/50000", "heap_per_body", COUNTER, false, 1.5},
    {"same, chunked answer, 1000", "list_heap_chunked/1000", "heap_per_body", COUNTER, false, 1.5},
    {"same, chunked answer, 10000", "list_heap_chunked/10000", "heap_per_body", COUNTER, false, 1.5},
    {"same, chunked answer, 50000", "list_heap_chunked/50000", "heap_per_body", COUNTER, false, 1.5},
    // Interleaved in one loop (bench_interleaved.cpp): time over the
    // yardstick, so lower is better; the chunked answer is the one held to
    // the targets.
    {"chunked list / expat, 50000 (interleaved)", "interleaved/50000", "list_chunked_over_expat", COUNTER, false, 0.30},
    {"chunked list / libxml2, 50000", "interleaved/50000", "list_chunked_over_libxml2", COUNTER, false, 0.60},
    {"chunked list / memchr floor, 50000", "interleaved/50000", "list_chunked_over_floor", COUNTER, false, 8},
    {"list with length / expat, 50000", "interleaved/50000", "list_over_expat", COUNTER, false, 0.30},
    {"list with length / memchr floor, 50000", "interleaved/50000", "list_over_floor", COUNTER, false, 8},
    {"page faults per chunked list, 50000", "interleaved/50000", "list_chunked_faults", COUNTER, false, 1000},
    {"page faults per list with length, 50000", "interleaved/50000", "list_faults", COUNTER, false, 1000},
    {"chunked list / expat, 10000", "interleaved/10000", "list_chunked_over_expat", COUNTER, false, 0.30},
    {"chunked list / memchr floor, 10000", "interleaved/10000", "list_chunked_over_floor", COUNTER, false, 8},
};

// The measured value of q, or a negative number when this run lacks it.
double measure(const std::map<std::string, figures> &seen, const ratio &q)
{
    auto s = seen.find(q.subject);
    if (s == seen.end())
        return -1;
    if (q.k == COUNTER) {
        auto c = s->second.counters.find(q.reference);
        return c == s->second.counters.end() ? -1 : c->second;
    }
    auto r = seen.find(q.reference);
    if (r == seen.end() || s->second.ns <= 0 || r->second.ns <= 0)
        return -1;
    return q.k == SLOWDOWN ? s->second.ns / r->second.ns : r->second.ns / s->second.ns;
}

void print_summary(const std::map<std::string, figures> &seen)
{
    printf("\n%-40s %10s %10s  %s\n", "Ratio (this run; medians when repeated)", "measured",
           "target", "verdict");
    int shown = 0;
    for (const ratio &q : k_ratios) {
        double v = measure(seen, q);
        if (v < 0)
            continue;
        bool ok = q.at_least ? v >= q.target : v <= q.target;
        const char *unit = q.k == BANDWIDTH || strstr(q.reference, "faults") ? "" : "x";
        char got[32], want[32];
        snprintf(got, sizeof got, q.target >= 100 ? "%.0f%s" : "%.2f%s", v, unit);
        snprintf(want, sizeof want, q.target >= 100 ? "%s %.0f%s" : "%s %.2f%s", q.at_least ? ">=" : "<=", q.target, unit);
        printf("%-40s %10s %10s  %s\n", q.label, got, want, ok ? "ok" : "MISSED");
        shown++;
    }
    if (!shown)
        printf("(no ratio: the benchmarks it compares did not run)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // glibc adapts its mmap and trim thresholds to the blocks freed so far,
    // so a benchmark would otherwise be timed against whatever the ones
    // before it left behind. Fixed at the top of that adaptive range (what
    // a long-running player settles at), every run meets the same heap:
    // blocks above 32 MiB still come fresh from the kernel each time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    counting_alloc_install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    recording_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    print_summary(rep.seen);
    return 0;
}
