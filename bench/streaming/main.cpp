// The streaming benchmark: what a media player does to a WebDAV server,
// measured against real servers on loopback (nginx and Apache, plain http,
// https with a private CA over HTTP/1.1 and HTTP/2), through the library
// with the project's curl engine and, in the same run, through libcurl used
// directly with one easy handle. A delaying proxy gives the server a round
// trip (--rtt); connections are counted by the proxy, or from the server's
// access log where the client talks to the server directly. Each target is
// printed as a ratio with PASS or FAIL. Run it with
// scripts/bench-streaming.sh; --help lists the options.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_options.h"
#include "clients.h"
#include "delay_proxy.h"
#include "loopback_server.h"
#include "measure.h"
#include "media_tree.h"
#include "temp_dir.h"
#include "verdicts.h"
#include "workloads.h"

namespace {

// One row of kSetups. id is what --setups accepts and what starts each verdict line; main copies
// script, tls, http2 and auth into the ServerOptions that start the server.
struct Setup {
    const char *id;
    const char *script;
    bool tls, http2;
    const char *auth;  // "" or "digest"
    bool cpu;          // the CPU runs (the same with or without Digest)
    const char *label;
};

// main walks this table, so set-ups run in this order whatever the order given to --setups, and an
// id named twice still runs once.
const Setup kSetups[] = {
    {"nginx-http", "start-nginx.sh", false, false, "", true, "nginx, http"},
    {"apache-http", "start-apache.sh", false, false, "", true, "Apache, http"},
    {"nginx-https", "start-nginx.sh", true, false, "", true, "nginx, https, HTTP/1.1 (TLS 1.2)"},
    {"apache-https", "start-apache.sh", true, false, "", true, "Apache, https, HTTP/1.1 (TLS 1.3)"},
    {"nginx-h2", "start-nginx.sh", true, true, "", true, "nginx, https, HTTP/2"},
    {"apache-digest", "start-apache.sh", false, false, "digest", false, "Apache, http, Digest"},
};
// Every server is started with these, but run_setup hands them to the clients only where auth is
// not empty.
const char *const kUser = "bench", *const kPassword = "bench-secret";

struct Options {
    std::vector<std::string> setups;  // ids; all when empty
    std::vector<std::string> phases = {"seq", "seek", "list", "cpu"};
    double rtt_ms = 10;
    long long size_mib = 2048;  // the file of the CPU runs
    int reads = 64, seeks = 200, lists = 40, repeat = 3;
    std::string download_dir = temp_root();
};

// File and request sizes are binary, while the CPU rates are per decimal GB: 2048 MiB is about
// 2.147 GB.
const long long MiB = 1024 * 1024;
const double GB = 1e9;

void usage(FILE *to)
{
    fprintf(
        to,
        "usage: kolv_stream_bench [--setups ID,...] [--phases seq,seek,list,cpu] [--rtt MS]\n"
        "                         [--size-mib N] [--reads N] [--seeks N] [--lists N] [--repeat N]\n"
        "                         [--download-dir DIR]\n"
        "set-ups: nginx-http apache-http nginx-https apache-https nginx-h2 apache-digest\n"
        "         (default: all; apache-digest skips the CPU runs)\n"
        "  seq   --reads sequential 1 MiB reads through the proxy (default 64)\n"
        "  seek  --seeks random 64 KiB reads through the proxy (default 200)\n"
        "  list  --lists folder listings alone and while another thread streams (default 40)\n"
        "  cpu   the --size-mib file (default 2048) in 16 MiB ranges and as one download,\n"
        "        straight to the server, --repeat times each (default 3), the least CPU\n"
        "        counts; the download goes to a file in --download-dir (default $TMPDIR or /tmp)\n"
        "--rtt   the proxy's round trip in ms (default 10)\n");
}

// Returns false for an unknown option, set-up or phase and for a number out of range; main then
// prints the usage and exits with 2 before any server is started. Text that is no number reads as
// 0, which the final check refuses for the sizes and counts; a round trip of 0 is accepted.
bool parse(int argc, char **argv, Options *o)
{
    bool pairs = parse_pairs(argc, argv, usage, [o](const std::string &a, const std::string &v) {
        if (a == "--setups")
            o->setups = split_list(v);
        else if (a == "--phases")
            o->phases = split_list(v);
        else if (a == "--rtt")
            o->rtt_ms = atof(v.c_str());
        else if (a == "--size-mib")
            o->size_mib = atoll(v.c_str());
        else if (a == "--reads")
            o->reads = atoi(v.c_str());
        else if (a == "--seeks")
            o->seeks = atoi(v.c_str());
        else if (a == "--lists")
            o->lists = atoi(v.c_str());
        else if (a == "--repeat")
            o->repeat = atoi(v.c_str());
        else if (a == "--download-dir")
            o->download_dir = v;
        else
            return false;
        return true;
    });
    if (!pairs)
        return false;
    // main only looks for table rows that were asked for, so without this check a misspelt id
    // would be skipped in silence.
    for (const std::string &id : o->setups) {
        bool known = false;
        for (const Setup &s : kSetups)
            known |= id == s.id;
        if (!known)
            return false;
    }
    for (const std::string &p : o->phases)
        if (p != "seq" && p != "seek" && p != "list" && p != "cpu")
            return false;
    // At least 16 MiB, because phase_cpu divides the file into 16 MiB ranges and needs one whole
    // range.
    return o->rtt_ms >= 0 && o->size_mib >= 16 && o->reads > 0 && o->seeks > 0 && o->lists > 0 &&
           o->repeat > 0;
}

// Puts the set-up's id before the text. The :: is needed: the unqualified name would find this
// three-argument function, which hides the global one.
void verdict(const Setup &s, bool pass, const std::string &text)
{
    ::verdict(pass, std::string(s.id) + ": " + text);
}

// True when the run carries no error. Otherwise the failure is printed and g_errors is set, which
// turns the program's exit status into 1 while the remaining phases still run.
bool check(const Run &r, const char *who, const char *what)
{
    if (r.error.empty())
        return true;
    printf("  %s, %s: failed: %s\n", who, what, r.error.c_str());
    g_errors = true;
    return false;
}

// What is counted around a client: the server's log, and connections by
// the proxy's accepts when the client goes through it (exact at once).
class ConnectionCounter {
public:
    ConnectionCounter(AccessLog *log, const DelayProxy *proxy) : log_(log), proxy_(proxy) {}
    void mark()
    {
        log_->mark();
        accepted_ = proxy_ ? proxy_->accepted() : 0;
    }
    // The proxy's figure replaces only the connections; resumed sessions and 401 answers still
    // come from the log. With 7 accepts at mark() and 9 now, the result is 2. since_mark() waits
    // for the log to settle, so a call takes 0.3 seconds or more even when the proxy does the
    // counting.
    Logged count() const
    {
        Logged l = log_->since_mark();
        if (proxy_)
            l.connections = proxy_->accepted() - accepted_;
        return l;
    }

private:
    AccessLog *log_;
    const DelayProxy *proxy_;
    // The proxy's total at the last mark(); the proxy counts from its own start and is not reset.
    int accepted_ = 0;
};

// The results of one workload for both clients, each with what was logged during its own turn.
struct Pair {
    Run lib, curl;
    Logged lib_log, curl_log;
};

// One run of a workload on a fresh client of each kind, so that each starts
// as a player does, with no connection yet; curl_first swaps the order.
Pair both(const Target &t, ConnectionCounter &counter,
          const std::function<Run(StreamClient &)> &work, bool curl_first = false)
{
    Pair p;
    for (int turn = 0; turn < 2; ++turn) {
        // Marked anew on each turn and before the client is built, so that one client's
        // connections are not charged to the other.
        counter.mark();
        // Without curl_first, turn 0 gives true != false and the library goes first; with it, turn
        // 0 gives true != true and curl does.
        if ((turn == 0) != curl_first) {
            LibraryClient c(t);
            // A client that could not be set up yields a failed Run, which both_ok() reports like
            // a failed workload.
            p.lib = c.ok() ? work(c) : failed(c.error());
            p.lib_log = counter.count();
        } else {
            CurlClient c(t);
            p.curl = work(c);
            p.curl_log = counter.count();
        }
    }
    return p;
}

// What the phases of one set-up work with.
struct SetupRun {
    // The reference members point at objects of run_setup and its caller, so a SetupRun must not
    // outlive that call.
    const Setup &setup;
    const MediaTree &media;
    const Options &o;
    std::string download_file;
    Target direct, delayed;  // the server itself, and behind the proxy
    ConnectionCounter &via_proxy, &direct_counter;
};

// Counts get no ratio column.
void row(const std::string &what, double lib, double curl, const char *unit_fmt, bool ratio = true)
{
    char l[32], c[32];
    snprintf(l, sizeof l, unit_fmt, lib);
    snprintf(c, sizeof c, unit_fmt, curl);
    // The ratio stays blank when curl's figure is 0, which would otherwise be a division by zero;
    // 0.6 against 0.5 prints 1.20x.
    printf("  %-50s %12s %12s %8s\n", what.c_str(), l, c,
           ratio && curl > 0 ? fmt("%.2fx", lib / curl).c_str() : "");
}

// Connections, and over TLS how many resumed a session; with Digest the 401
// answers (each a round trip before the request proper).
void connection_rows(const SetupRun &r, const std::string &what, const Pair &p)
{
    row(what + ": connections", p.lib_log.connections, p.curl_log.connections, "%.0f", false);
    if (r.setup.tls)
        row(what + ": of them resumed TLS", p.lib_log.resumed, p.curl_log.resumed, "%.0f", false);
    if (*r.setup.auth)
        row(what + ": 401 answers", p.lib_log.unauthorized, p.curl_log.unauthorized, "%.0f", false);
}

bool both_ok(const Pair &p, const std::string &what)
{
    // The library's check is done before the && so that both failures are printed; with the two
    // calls joined directly, a failed first one would hide the second.
    bool lib = check(p.lib, "library", what.c_str());
    return check(p.curl, "curl", what.c_str()) && lib;
}

// The target is an absolute count, not a ratio: the library may open two connections for the whole
// series, however many curl used. The times are printed but not judged.
void phase_sequential(const SetupRun &r)
{
    Pair p = both(r.delayed, r.via_proxy, [&](StreamClient &c) {
        return sequential_reads(c, r.media.file, r.o.reads, MiB);
    });
    std::string what = std::to_string(r.o.reads) + " x 1 MiB sequential reads";
    if (!both_ok(p, what))
        return;
    connection_rows(r, what, p);
    row(what + ": total s", p.lib.seconds, p.curl.seconds, "%.3f");
    verdict(r.setup, p.lib_log.connections <= 2,
            fmt("connections for %.0f sequential ranged reads: %.0f (at most 2)", r.o.reads,
                p.lib_log.connections));
}

// Compares medians, so a few slow seeks do not decide the verdict; the 90th percentile is printed
// beside it without a limit. With curl at 25 ms, the library may take up to 30 ms.
void phase_seeks(const SetupRun &r)
{
    Pair p = both(r.delayed, r.via_proxy, [&](StreamClient &c) {
        return random_seeks(c, r.media.file, r.media.file_size, r.o.seeks, 64 * 1024);
    });
    std::string what = std::to_string(r.o.seeks) + " x 64 KiB random seeks";
    if (!both_ok(p, what))
        return;
    double lib = p.lib.latency.median() * 1e3, curl = p.curl.latency.median() * 1e3;
    connection_rows(r, what, p);
    row(what + ": median ms", lib, curl, "%.2f");
    row(what + ": p90 ms", p.lib.latency.percentile(90) * 1e3, p.curl.latency.percentile(90) * 1e3,
        "%.2f");
    verdict(
        r.setup, lib <= 1.2 * curl,
        fmt("seek median %.2f ms vs curl %.2f ms: %.2fx (at most 1.20x)", lib, curl, lib / curl));
}

// Runs the library only and judges it against itself: listings under load are compared with
// listings and a read measured alone on the same client.
void phase_list(const SetupRun &r)
{
    const double deadline_s = 30;
    r.via_proxy.mark();
    // Declared outside the block so that the results outlive the client, which is destroyed before
    // the connections are counted.
    ListRun l;
    {
        LibraryClient c(r.delayed);
        if (c.ok())
            l = list_while_streaming(c, r.media.folder, r.media.file, r.media.file_size, MiB,
                                     r.o.lists, deadline_s);
        else
            l.alone = failed(c.error());
    }
    int connections = r.via_proxy.count().connections;
    // Stops at the first part that failed. When the client could not be built only l.alone carries
    // the error, so it has to be checked first.
    if (!check(l.alone, "library", "listings alone") ||
        !check(l.read_alone, "library", "reads alone") ||
        !check(l.streaming, "library", "listings while streaming"))
        return;
    // By nearest rank, the 99th percentile of 100 samples or fewer is the largest one: for 40
    // samples the rank is 39.6 rounded up to 40. One slow listing can therefore decide the
    // verdict.
    double alone = l.alone.latency.percentile(99) * 1e3;
    double read = l.read_alone.latency.median() * 1e3;
    double busy = l.streaming.latency.percentile(99) * 1e3;
    printf("  listing Depth 1 (%d entries), library only: alone p50 %.2f ms, p99 %.2f ms;\n"
           "    while another thread streams 1 MiB reads (%lld done): p50 %.2f ms, p99 %.2f ms;\n"
           "    one 1 MiB read alone %.2f ms; %d connections%s\n",
           r.media.entries, l.alone.latency.median() * 1e3, alone, l.stream_reads,
           l.streaming.latency.median() * 1e3, busy, read, connections,
           l.stream_stopped_by_deadline ? "; the listings outlasted the streamer's deadline" : "");
    // The time of one read is part of the allowance: with 20 ms alone and 30 ms for a read,
    // listings may take up to 150 ms at p99.
    verdict(r.setup, busy <= 3 * (alone + read),
            fmt("list p99 while streaming %.1f ms vs %.1f ms alone + %.1f ms for one read: "
                "%.2fx (at most 3.00x)",
                busy, alone, read, busy / (alone + read)));
}

// The run of each client with the least CPU of --repeat runs (the machine's
// noise only ever adds), or the first failure. The clients take turns at
// going first: in a VM whose memory is made ready lazily, whoever writes
// first after a pause can pay for fresh pages.
Pair least_cpu(const SetupRun &r, const std::function<Run(StreamClient &)> &work)
{
    Pair best;
    for (int i = 0; i < r.o.repeat; ++i) {
        Pair p = both(r.direct, r.direct_counter, work, i % 2 == 1);
        // Replaces the kept run on the first round, on a first failure, or when the new run used
        // less CPU. CPU seconds of 2.1, 1.9 and 2.0 keep 1.9; if the second round fails, its error
        // is kept and the third is ignored. The log travels with its run, so the counts printed
        // belong to the time printed.
        auto keep = [i](const Run &run, const Logged &log, Run *kept, Logged *kept_log) {
            if (i == 0 || (kept->error.empty() && (!run.error.empty() || run.cpu < kept->cpu))) {
                *kept = run;
                *kept_log = log;
            }
        };
        // Each client keeps its own best, so the two halves of the result may come from different
        // rounds.
        keep(p.lib, p.lib_log, &best.lib, &best.lib_log);
        keep(p.curl, p.curl_log, &best.curl, &best.curl_log);
    }
    return best;
}

void report_cpu(const SetupRun &r, const std::string &what, const Pair &p, double limit,
                const char *target)
{
    // Comes before the divisions below, which need the bytes and seconds of completed runs.
    if (!both_ok(p, what))
        return;
    // Dividing by the bytes of each run makes the figures independent of the file's size: 1.2 s
    // for 2048 MiB is about 0.559 s/GB.
    double lib = p.lib.cpu / (p.lib.bytes / GB), curl = p.curl.cpu / (p.curl.bytes / GB);
    connection_rows(r, what, p);
    row(what + ": CPU s/GB", lib, curl, "%.3f");
    row(what + ": of it user s/GB", p.lib.user_cpu / (p.lib.bytes / GB),
        p.curl.user_cpu / (p.curl.bytes / GB), "%.3f");
    row(what + ": MB/s", p.lib.bytes / 1e6 / p.lib.seconds, p.curl.bytes / 1e6 / p.curl.seconds,
        "%.0f");
    verdict(r.setup, lib <= limit * curl,
            std::string(target) + fmt(": %.3f s/GB vs curl %.3f s/GB: %.2fx (at most %.2fx)", lib,
                                      curl, lib / curl, limit));
}

// Goes through r.direct, so the proxy's threads, which run in this process, carry none of the
// traffic being measured. The default 2048 MiB make 128 ranges; the division rounds down, so a 100
// MiB file is read as 6 ranges, 96 MiB.
void phase_cpu(const SetupRun &r)
{
    const long long window = 16 * MiB;
    std::string size = std::to_string(r.media.file_size / MiB) + " MiB";
    Pair ranged = least_cpu(r, [&](StreamClient &c) {
        return sequential_reads(c, r.media.file, static_cast<int>(r.media.file_size / window),
                                window);
    });
    report_cpu(r, size + " in 16 MiB ranges", ranged, 1.3, "CPU of ranged 16 MiB reads");
    Pair whole = least_cpu(
        r, [&](StreamClient &c) { return whole_download(c, r.media.file, r.download_file); });
    report_cpu(r, size + " download to a file", whole, 1.2, "CPU of the whole download");
}

void run_setup(const Setup &s, const LoopbackServer &server, const MediaTree &media,
               const Options &o, const std::string &work_dir)
{
    printf("\n== %s (%s), round trip %.0f ms through the proxy\n", s.label, server.url.c_str(),
           o.rtt_ms);
    DelayProxy proxy(server.port(), o.rtt_ms);
    // Without a proxy the whole set-up is skipped, the direct CPU runs included; main goes on to
    // the next one.
    if (proxy.port() == 0) {
        printf("  proxy: %s\n", proxy.error().c_str());
        g_errors = true;
        return;
    }
    AccessLog log(server.dir + "/access.log");
    // Both counters share one log, and mark() on either moves its start. A mark() and its count()
    // must therefore finish before the other counter is marked, which holds because the phases run
    // one after another.
    ConnectionCounter via_proxy(&log, &proxy), direct_counter(&log, nullptr);
    std::string scheme = s.tls ? "https" : "http";
    std::string user = *s.auth ? kUser : "", password = *s.auth ? kPassword : "";
    // The values follow the order of SetupRun's members. The two targets differ only in the port
    // they connect to: the proxy forwards bytes untouched, so scheme, CA file and credentials are
    // the same.
    SetupRun r{s,
               media,
               o,
               work_dir + "/download.bin",
               {server.url, server.ca_file, user, password},
               {scheme + "://127.0.0.1:" + std::to_string(proxy.port()) + "/dav/", server.ca_file,
                user, password},
               via_proxy,
               direct_counter};

    printf("  %-50s %12s %12s %8s\n", "workload", "library", "curl", "ratio");
    // Phases run in this order, not in that of --phases.
    const struct {
        const char *name;
        void (*run)(const SetupRun &);
    } phases[] = {
        {"seq", phase_sequential}, {"seek", phase_seeks}, {"list", phase_list}, {"cpu", phase_cpu}};
    for (const auto &phase : phases) {
        // A set-up with cpu false drops only phase_cpu, recognised by its function pointer, even
        // when --phases asks for it.
        if (wanted(o.phases, phase.name) && (s.cpu || phase.run != phase_cpu))
            phase.run(r);
        fflush(stdout);
    }
}

}  // namespace

// Exits with 2 for wrong usage, 1 when anything failed to run, and 0 otherwise.
int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        usage(stderr);
        return 2;
    }
    // Only the loopback servers and the proxy of this run are ever talked to.
    for (const char *v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(v);
    // Done while the process has neither a proxy thread nor a curl handle; the matching cleanup
    // comes after the last client is gone.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // Filled in step with starts, so that index i means the same set-up here, in starts and in
    // servers; the loops below depend on it.
    std::vector<const Setup *> setups;
    std::vector<ServerOptions> starts;
    for (const Setup &s : kSetups) {
        if (!o.setups.empty() && !wanted(o.setups, s.id))
            continue;
        setups.push_back(&s);
        ServerOptions so;
        so.script = s.script;
        so.name = std::string("bench-") + s.id;
        so.tls = s.tls;
        so.http2 = s.http2;
        so.auth = s.auth;
        so.user = kUser;
        so.password = kPassword;
        starts.push_back(so);
    }
    if (setups.empty()) {
        usage(stderr);
        return 2;
    }
    // mkdtemp replaces the X's in place, which is why it is given the string's own buffer.
    std::string work_dir = o.download_dir + "/kolv-stream-bench.XXXXXX";
    if (!mkdtemp(&work_dir[0])) {
        perror("kolv_stream_bench: mkdtemp");
        return 1;
    }
    printf("curl: %s\n", curl_version());
    printf("starting %zu server set-ups, writing a %lld MiB file...\n", setups.size(), o.size_mib);
    fflush(stdout);
    std::vector<LoopbackServer> servers = start_servers(starts);
    std::vector<std::string> trees;
    // A server that did not start is reported and left out of trees, and the others are still
    // measured.
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!servers[i].error.empty()) {
            fprintf(stderr, "kolv_stream_bench: %s: %s\n", setups[i]->id, servers[i].error.c_str());
            g_errors = true;
        } else {
            trees.push_back(servers[i].tree());
        }
    }
    MediaTree media;
    std::string error;
    // make_media_tree takes the first tree without checking, so it must not be called with none.
    // Clearing trees on failure makes the next loop skip every set-up while the servers are still
    // stopped.
    if (!trees.empty() && !make_media_tree(trees, o.size_mib * MiB, &media, &error)) {
        fprintf(stderr, "kolv_stream_bench: %s\n", error.c_str());
        g_errors = true;
        trees.clear();
    }
    for (size_t i = 0; i < servers.size() && !trees.empty(); ++i) {
        if (servers[i].error.empty())
            run_setup(*setups[i], servers[i], media, o, work_dir);
        fflush(stdout);
    }
    // Reached after failures as well, so that no server is left running.
    for (LoopbackServer &s : servers)
        stop_server(&s);
    // Removes the directory only if it is empty; the result is ignored.
    rmdir(work_dir.c_str());

    printf("\n== targets (ratios in this run)\n");
    for (const std::string &v : g_verdicts)
        printf("  %s\n", v.c_str());
    curl_global_cleanup();
    return g_errors ? 1 : 0;
}
