// The sessions benchmark: a media player's library scan (list 50 folders,
// read the first 64 KiB of 1000 tracks) through 16 sessions on 16 threads,
// against one session and against 16 parallel curl processes, at a round
// trip through the delaying proxy and on loopback; 16 sessions of random
// reads with every byte checked; a stat beside a read that hangs; and how
// soon a cancel ends a read on a server that stopped answering, over http,
// https with HTTP/1.1 and HTTP/2. Real nginx servers on loopback, the curl
// engine beside the library. Each target prints as a ratio with PASS or
// FAIL. Run it with scripts/bench-sessions.sh; --help lists the options.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_options.h"
#include "delay_proxy.h"
#include "loopback_server.h"
#include "measure.h"
#include "scan.h"
#include "stall.h"
#include "tree.h"
#include "verdicts.h"

namespace {

// The defaults are repeated in the text of usage(), so a change here needs one there.
struct Options {
    double rtt_ms = 10;
    // nginx's workers: one is saturated by 16 curl processes on loopback
    // at 1.5x one session, so the scan would measure the server.
    int threads = 16, tries = 50, reads = 1000, workers = 8;
    // The names must match the strings main passes to wanted(). By default each phase runs.
    std::vector<std::string> phases = {"scan", "loopback", "reads", "stat", "cancel"};
};

void usage(FILE *to)
{
    fprintf(to, "usage: kolv_sessions_bench [--phases scan,loopback,reads,stat,cancel] [--rtt MS]\n"
                "                           [--threads N] [--tries N] [--reads N] [--workers N]\n"
                "  scan    the library scan: N sessions on N threads (default 16), one session,\n"
                "          N curl processes, through the proxy\n"
                "  loopback the same scan straight to nginx, the best of 5 runs\n"
                "  reads   --reads random reads (default 1000) on each of N sessions, checked\n"
                "  stat    a stat on one session while another's read hangs, --tries times\n"
                "  cancel  a read cancelled 300 ms in on a server that stopped answering,\n"
                "          --tries times (default 50) over http, https and HTTP/2\n"
                "--rtt     the proxy's round trip in ms (default 10)\n"
                "--workers nginx's worker processes (default 8, at most 64)\n");
}

// Returns false for an unknown option or a value out of range, and main then prints the usage and
// exits with 2. atoi gives 0 for text without a number, so "--threads x" fails the test for a
// positive count.
bool parse(int argc, char **argv, Options *o)
{
    bool pairs = parse_pairs(argc, argv, usage, [o](const std::string &a, const std::string &v) {
        if (a == "--rtt")
            o->rtt_ms = atof(v.c_str());
        else if (a == "--threads")
            o->threads = atoi(v.c_str());
        else if (a == "--tries")
            o->tries = atoi(v.c_str());
        else if (a == "--reads")
            o->reads = atoi(v.c_str());
        else if (a == "--workers")
            o->workers = atoi(v.c_str());
        else if (a == "--phases")
            o->phases = split_list(v);
        else
            return false;
        return true;
    });
    return pairs && o->rtt_ms >= 0 && o->threads > 0 && o->tries > 0 && o->reads > 0 &&
           o->workers > 0 && o->workers <= 64;
}

// Gate for results: a failed one is printed and sets g_errors, so the process exits with 1 even if
// no verdict was reached for it.
bool ok(const Outcome &o, const char *what)
{
    if (o.error.empty())
        return true;
    printf("  %s: failed: %s\n", what, o.error.c_str());
    g_errors = true;
    return false;
}

// 1000 files in 2.5 s are 400 files/s. Without a measured time the rate is 0, which avoids a
// division by zero.
double rate(const Outcome &o)
{
    return o.seconds > 0 ? o.done / o.seconds : 0;
}

// connections -1: not counted (no proxy on the way).
void scan_row(const char *what, const Outcome &o, int connections)
{
    std::string conns = connections < 0 ? "" : fmt("  %4.0f connections", connections);
    printf("  %-44s %8.0f files/s  %6.2f s  %4ld files%s%s\n", what, rate(o), o.seconds, o.done,
           conns.c_str(), o.wrong ? "  WRONG BYTES" : "");
    // The row is still printed with its rate, but wrong bytes make the whole run fail.
    if (o.wrong)
        g_errors = true;
}

std::string sessions_on_threads(int n)
{
    return std::to_string(n) + " sessions on " + std::to_string(n) + " threads";
}

// Runs the four kinds of scan one after another through the same proxy, then compares their rates.
// Needs a proxy that stands in front of the server named by delayed.
void phase_scan(const Library &lib, const Target &delayed, DelayProxy *proxy, const Options &o)
{
    int n = o.threads;
    std::string many = sessions_on_threads(n);
    printf("\n== scan: %d folders, first 64 KiB of %d tracks, round trip %.0f ms\n", lib.folders,
           lib.files, o.rtt_ms);
    // The label may point into a temporary string: it lives until the end of the full expression,
    // and so through the whole call.
    auto measured = [&](const char *what, auto run) {
        // accepted() is read before and after, and the difference is what this scan opened: 17
        // before and 33 after make 16 connections.
        int before = proxy->accepted();
        Outcome out = run();
        if (ok(out, what))
            scan_row(what, out, proxy->accepted() - before);
        return out;
    };
    Outcome one = measured("1 session", [&] { return scan_sessions(lib, delayed, 1, true); });
    Outcome shared = measured((many + ", one engine").c_str(),
                              [&] { return scan_sessions(lib, delayed, n, true); });
    Outcome each = measured((many + ", an engine each").c_str(),
                            [&] { return scan_sessions(lib, delayed, n, false); });
    Outcome curl = measured((std::to_string(n) + " curl processes").c_str(),
                            [&] { return scan_curl_processes(lib, delayed, n); });
    // The scan with an engine each is left out of this condition because no verdict depends on it.
    // If it fails, only the extra line below is missing, though ok() has already marked the run as
    // failed.
    if (one.error.empty() && shared.error.empty() && curl.error.empty()) {
        // The factor is fixed and does not follow --threads. At 100 files/s for one session, the
        // shared engine needs 800 to pass.
        verdict(rate(shared) >= 8 * rate(one),
                fmt("scan at %.0f ms, %.0f sessions vs 1: %.2fx (at least 8x)", o.rtt_ms, n,
                    rate(shared) / rate(one)));
        verdict(rate(shared) >= rate(curl),
                fmt("scan at %.0f ms, %.0f sessions vs %.0f curl processes: %.2fx (at least 1x)",
                    o.rtt_ms, n, n, rate(shared) / rate(curl)));
        if (each.error.empty())
            printf("  (an engine per session: %.2fx one session, %.2fx curl)\n",
                   rate(each) / rate(one), rate(each) / rate(curl));
    }
}

void phase_loopback(const Library &lib, const Target &direct, const Options &o)
{
    int n = o.threads;
    std::string many = sessions_on_threads(n);
    // A loopback scan takes a fraction of a second and needs a core per
    // thread: the best of five runs counts (the machine's noise only ever
    // slows one down), the four kinds taking turns so that each meets the
    // same moments of the machine's load, which the phase prints.
    double load = 0;
    // The first number in /proc/loadavg is the one-minute average. It is only printed, so a system
    // without the file shows 0.0 and carries on.
    FILE *f = fopen("/proc/loadavg", "r");
    if (f) {
        if (fscanf(f, "%lf", &load) != 1)
            load = 0;
        fclose(f);
    }
    printf("\n== scan on loopback (nginx with %d workers), the best of 5 runs; load average "
           "%.1f on %ld cores\n",
           o.workers, load, sysconf(_SC_NPROCESSORS_ONLN));
    Outcome lone, lmany, leach, lcurl;
    // The first run is always taken, and later ones only if faster: rates of 300, 350 and 320 keep
    // 350. A failed run replaces any good result and then stays, so one error in five is not
    // hidden by the other four.
    auto keep_best = [](Outcome *b, const Outcome &o, int run) {
        if (run == 0 || (b->error.empty() && (!o.error.empty() || rate(o) > rate(*b))))
            *b = o;
    };
    for (int run = 0; run < 5; run++) {
        keep_best(&lone, scan_sessions(lib, direct, 1, true), run);
        keep_best(&lmany, scan_sessions(lib, direct, n, true), run);
        keep_best(&leach, scan_sessions(lib, direct, n, false), run);
        keep_best(&lcurl, scan_curl_processes(lib, direct, n), run);
    }
    // The checks stop at the first failure, so that one is reported and the rows and the verdict
    // are skipped.
    if (ok(lone, "1 session") && ok(lmany, many.c_str()) && ok(leach, many.c_str()) &&
        ok(lcurl, "curl processes")) {
        scan_row("1 session", lone, -1);
        scan_row((many + ", one engine").c_str(), lmany, -1);
        scan_row((many + ", an engine each").c_str(), leach, -1);
        scan_row((std::to_string(n) + " curl processes").c_str(), lcurl, -1);
        verdict(rate(lmany) >= 3 * rate(lone),
                fmt("scan on loopback, %.0f sessions vs 1: %.2fx (at least 3x)", n,
                    rate(lmany) / rate(lone)));
        // Against curl there is no target on loopback; the ratio is for information. The casts are
        // needed because printf is variadic and %.0f expects a double.
        printf("  (%.0f sessions vs %.0f curl processes: %.2fx; an engine per session: %.2fx one "
               "session)\n",
               (double)n, (double)n, rate(lmany) / rate(lcurl), rate(leach) / rate(lone));
    }
}

void phase_reads(const Library &lib, const Target &direct, const Options &o)
{
    printf("\n== random reads on loopback: %d sessions x %d reads of up to 256 KiB\n", o.threads,
           o.reads);
    Outcome r = random_reads(lib, direct, o.threads, o.reads);
    if (!ok(r, "random reads"))
        return;
    printf("  %ld reads in %.2f s, %ld with wrong bytes\n", r.done, r.seconds, r.wrong);
    // Checking done as well makes a run that stopped short fail even without a wrong byte: 16
    // sessions of 1000 reads must give 16000. The cast makes the product a long before it can
    // overflow an int.
    verdict(r.wrong == 0 && r.done == (long)o.threads * o.reads,
            fmt("%.0f random reads on %.0f sessions, every byte checked: %.0f wrong (none)",
                (double)r.done, o.threads, (double)r.wrong));
}

// Prints the spread of the tries and judges the slowest one, not the median. The worst flag
// changes only the wording of the verdict.
void latency_verdict(const char *what, const Latencies &l, double limit_ms, bool worst)
{
    if (!l.error.empty()) {
        printf("  %s: failed: %s\n", what, l.error.c_str());
        g_errors = true;
        // Tries finished before an error are still printed and get a verdict, which the error
        // turns into a failure. With no tries at all there is nothing to take a percentile of.
        if (l.ms.values.empty())
            return;
    }
    double top = l.ms.percentile(100);
    printf("  %s: %zu tries, median %.1f ms, worst %.1f ms\n", what, l.ms.values.size(),
           l.ms.median(), top);
    // The limit itself does not pass: 200.0 ms against 200 is a failure.
    verdict(l.error.empty() && top < limit_ms, std::string(what) +
                                                   (worst ? ": worst " : ": slowest ") +
                                                   fmt("%.1f ms (under %.0f ms)", top, limit_ms));
}

}  // namespace

// Starts the servers, fills their trees, runs the wanted phases in a fixed order and stops the
// servers before printing the verdicts. Exits with 2 for bad options, 1 for a failed start, error
// or missed target, and 0 otherwise.
int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        usage(stderr);
        return 2;
    }
    // A run takes minutes: its lines show as they come, also into a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // libcurl and the curl tool take proxies from these variables, and child processes inherit the
    // environment. Left set, they could route the loopback requests through another proxy and
    // spoil the timings.
    for (const char *v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(v);
    // Done before the phases start their threads, as libcurl's global setup should not race with
    // them.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    printf("curl: %s\n", curl_version());

    struct Kind {
        const char *id, *label;
        bool tls, h2;
    };
    // The order counts: servers[0] is used below as the plain http server, and the cancel phase
    // labels servers[i] with kinds[i].
    const Kind kinds[] = {{"http", "http, HTTP/1.1", false, false},
                          {"https", "https, HTTP/1.1", true, false},
                          {"h2", "https, HTTP/2", true, true}};
    std::vector<ServerOptions> starts;
    for (const Kind &k : kinds) {
        ServerOptions so;
        so.script = "start-nginx.sh";
        so.name = std::string("sessions-") + k.id;
        so.tls = k.tls;
        so.http2 = k.h2;
        so.workers = o.workers;
        starts.push_back(so);
    }
    printf("starting nginx with %d workers over http, https and HTTP/2, writing the library...\n",
           o.workers);
    fflush(stdout);
    std::vector<LoopbackServer> servers = start_servers(starts);
    Library lib;
    for (LoopbackServer &s : servers) {
        std::string error;
        // A server that failed to start is not written to. Any failure ends the run, and the
        // servers that did start have to be stopped as well.
        if (!s.error.empty() || !write_library(s.tree(), &lib, &error)) {
            fprintf(stderr, "kolv_sessions_bench: %s\n",
                    s.error.empty() ? error.c_str() : s.error.c_str());
            for (LoopbackServer &t : servers)
                stop_server(&t);
            return 1;
        }
    }
    // Builds a target that goes through the proxy. Only the port changes: the scheme is the part
    // of the server's url before the first colon, and the CA file stays the server's own.
    auto via = [](const LoopbackServer &s, const DelayProxy &p) {
        std::string scheme = s.url.substr(0, s.url.find(':'));
        return Target{scheme + "://127.0.0.1:" + std::to_string(p.port()) + "/dav/", s.ca_file};
    };
    Target direct{servers[0].url, servers[0].ca_file};
    {
        // The block ends this proxy's life before the loopback phases begin.
        DelayProxy proxy(servers[0].port(), o.rtt_ms);
        if (wanted(o.phases, "scan"))
            phase_scan(lib, via(servers[0], proxy), &proxy, o);
    }
    if (wanted(o.phases, "loopback"))
        phase_loopback(lib, direct, o);
    if (wanted(o.phases, "reads"))
        phase_reads(lib, direct, o);

    bool cancels = engine_cancels(direct);
    // When a cancel has to wait out the 3 s limit, 50 tries would take 150 s for each kind of
    // server; 3 take about 9 s.
    int stall_tries = cancels ? o.tries : 3;
    if (!cancels)
        printf("\nthe curl engine does not ask cancelled() (no TAVRIK_HTTP_CAP_CANCEL): a cancel "
               "waits for its 3 s stall limit; %d tries each\n",
               stall_tries);
    if (wanted(o.phases, "stat")) {
        printf("\n== a stat on one session while another's read hangs (http)\n");
        // A round trip of 0 keeps added delay out of the measured latency.
        DelayProxy proxy(servers[0].port(), 0);
        latency_verdict(
            "stat beside a hung read",
            stat_beside_hung_read(lib, via(servers[0], proxy), &proxy, direct, stall_tries), 100,
            false);
    }
    if (wanted(o.phases, "cancel")) {
        printf("\n== cancel 300 ms into a read on a server that stopped answering\n");
        for (size_t i = 0; i < servers.size(); i++) {
            // A proxy is bound to one server's port, so each kind of server gets its own.
            DelayProxy proxy(servers[i].port(), 0);
            latency_verdict((std::string("cancel, ") + kinds[i].label).c_str(),
                            cancel_latency(lib, via(servers[i], proxy), &proxy, stall_tries, 300),
                            200, true);
        }
    }
    for (LoopbackServer &s : servers)
        stop_server(&s);

    printf("\n== targets\n");
    for (const std::string &v : g_verdicts)
        printf("  %s\n", v.c_str());
    // g_errors covers the runs that broke before they got a verdict; the loop adds the verdicts
    // whose text starts with "FAIL".
    bool failed = g_errors;
    for (const std::string &v : g_verdicts)
        failed |= v.compare(0, 4, "FAIL") == 0;
    return failed ? 1 : 0;
}
