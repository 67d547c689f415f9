// The listing benchmark: folders of 100k and 1M entries served on loopback
// in Apache's and nginx's answer shapes, with and without Content-Length,
// listed through kolv_session_list (the answer read as it arrives), through
// kolv_list (the answer held whole) and by davix-ls, each run in a process
// of its own so that its peak resident size is its own. Then the memory a
// large kolv_list leaves behind: after a small listing and 15 idle seconds,
// and after kolv_release_memory(). Prints the figures and the targets as
// ratios measured in this one run.
//
//   kolv_listing_bench [--files-large N] [--files-medium N] [--runs N] [--quick]
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kolv.h"
#include "loopback_server.h"
#include "multistatus_gen.h"
#include "serve.h"
#include "tavrik_curl.h"

namespace {

// Runs as both parent and child: main generates the answers, starts the servers and launches this
// same program again in a client mode for each measurement. A child prints its figures as one line
// of numbers, which run_child captures and the parent reads with sscanf, so the print order and
// the scan order must change together. A failed child yields an empty string. The parent reduces
// repeated runs with median, prints the tables, and passes the ratios to verdict, whose failure
// count becomes the exit status.
double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Resident size now, in kB.
long rss_kb()
{
    // The second field of statm is the resident size in pages; with 4096-byte pages each counts as
    // 4 kB. If the file cannot be read the result is 0.
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, res = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &res) != 2)
            res = 0;
        fclose(f);
    }
    return res * (sysconf(_SC_PAGESIZE) / 1024);
}

// Linux gives ru_maxrss in kB. It is a high-water mark that never falls during the life of the
// process, so two measurements in one process would blur together.
long peak_kb()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int count_entry(void *user, const kolv_entry *)
{
    ++*static_cast<long *>(user);
    return 0;
}

// The client side, in its own process: one listing, then "seconds peak_growth_kB entries".
int client(const std::string &how, const std::string &server, const std::string &path)
{
    // The engine supplies the HTTP table that the library calls through, so it is created first
    // and destroyed last.
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    tavrik_curl *engine = tavrik_curl_create(&cfg);
    const tavrik_http *http = tavrik_curl_http(engine);
    long entries = 0;
    int rc;
    if (how == "session") {
        kolv_session *s = kolv_session_new(http);
        kolv_session_set_server(s, server.c_str());
        // Taken after the engine and session exist, so their set-up is not counted as growth of
        // the listing.
        long before = rss_kb();
        double t0 = now_s();
        rc = kolv_session_list(s, path.c_str(), 1, count_entry, &entries);
        double t = now_s() - t0;
        // Printed even when the listing failed; the exit status of 1 then makes the parent discard
        // the line.
        printf("%.4f %ld %ld\n", t, peak_kb() - before, entries);
        // The message belongs to the session, so it is read before the session is freed.
        if (rc)
            fprintf(stderr, "session list: %s\n", kolv_session_error(s));
        kolv_session_free(s);
    } else {
        kolv_set_http(http);
        kolv_set_server(server.c_str());
        long before = rss_kb();
        double t0 = now_s();
        rc = kolv_list(path.c_str(), 1);
        double t = now_s() - t0;
        // Read after the clock stops, since this path holds the whole result and has no callback
        // to count entries.
        entries = kolv_item_count();
        printf("%.4f %ld %ld\n", t, peak_kb() - before, entries);
        if (rc)
            fprintf(stderr, "kolv_list: %s\n", kolv_last_error());
    }
    tavrik_curl_destroy(engine);
    return rc ? 1 : 0;
}

// The memory a large kolv_list leaves, as resident sizes in kB: "before
// done small released", a large listing, a small one and
// kolv_release_memory() at once; then "done small idle next_op", the same
// without the call, idle_s seconds, and a small operation.
int client_release(const std::string &server, const std::string &big, const std::string &small,
                   int idle_s)
{
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    tavrik_curl *engine = tavrik_curl_create(&cfg);
    kolv_set_http(tavrik_curl_http(engine));
    kolv_set_server(server.c_str());
    kolv_list(small.c_str(), 1);  // the engine, the connection and the heap warmed up
    // Round 0 fills slots 1 to 3 and round 1 fills slots 5 to 7. Slot 4 is left over and takes the
    // last figure of round 1.
    long v[8];
    v[0] = rss_kb();
    for (int round = 0; round < 2; round++) {
        if (kolv_list(big.c_str(), 1) != 0)
            fprintf(stderr, "kolv_list: %s\n", kolv_last_error());
        v[1 + 4 * round] = rss_kb();
        kolv_list(small.c_str(), 1);
        v[2 + 4 * round] = rss_kb();
        if (round == 0) {
            // Called in the first round only, so the second round shows what idling alone gives
            // back.
            kolv_release_memory();
            v[3] = rss_kb();
            v[4] = 0;
        } else {
            sleep((unsigned)idle_s);
            v[7] = rss_kb();
            kolv_stat(small.c_str());  // a small operation, no large allocation
            v[4] = rss_kb();           // reported last
        }
    }
    // Slot 4 goes last, which puts the figures in the order in which they were measured.
    printf("%ld %ld %ld %ld %ld %ld %ld %ld\n", v[0], v[1], v[2], v[3], v[5], v[6], v[7], v[4]);
    tavrik_curl_destroy(engine);
    return 0;
}

// Byte i of the uploaded body: not periodic at any small power of two.
unsigned char body_byte(uint64_t i)
{
    // For i = 250 this gives 250, for 251 it gives 0 ^ 7 = 7, and for 252 it gives 1 ^ 7 = 6. The
    // pattern repeats after 251 * 256 = 64256 bytes, so a block shifted by 16384 bytes does not
    // match.
    return (unsigned char)((i % 251) ^ ((i / 251) * 7));
}

// Generates the body on demand, so an upload of any size needs no buffer here. at is the next byte
// to hand out and never passes size.
struct pattern_source {
    uint64_t at, size;
    static long long read(void *user, void *buf, size_t n)
    {
        pattern_source *p = static_cast<pattern_source *>(user);
        // With size 10, at 8 and room for 4 bytes this gives 2; the next call gives 0, which marks
        // the end.
        size_t k = (size_t)std::min<uint64_t>(n, p->size - p->at);
        unsigned char *o = static_cast<unsigned char *>(buf);
        for (size_t i = 0; i < k; i++)
            o[i] = body_byte(p->at + i);
        p->at += k;
        return (long long)k;
    }
};

// One upload from a callback, in its own process: "seconds peak_growth_kB".
int client_upload(const std::string &server, const std::string &path, uint64_t size)
{
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    tavrik_curl *engine = tavrik_curl_create(&cfg);
    kolv_session *s = kolv_session_new(tavrik_curl_http(engine));
    kolv_session_set_server(s, server.c_str());
    kolv_session_arm_writes(s, 1);
    // The source gets the same size that is declared to the upload call below, so the two cannot
    // disagree.
    pattern_source src = {0, size};
    long before = rss_kb();
    double t0 = now_s();
    int rc = kolv_session_upload_from(s, path.c_str(), (long long)size, pattern_source::read, &src);
    double t = now_s() - t0;
    if (rc)
        fprintf(stderr, "upload: %s\n", kolv_session_error(s));
    else
        printf("%.3f %ld\n", t, peak_kb() - before);
    kolv_session_free(s);
    tavrik_curl_destroy(engine);
    return rc ? 1 : 0;
}

// The uploaded file on the server's disk holds exactly the body.
bool file_holds_body(const std::string &file, uint64_t size)
{
    FILE *f = fopen(file.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> buf(1 << 20);
    uint64_t at = 0;
    bool same = true;
    size_t k;
    // Compares up to 1 MiB at a time and stops at the first differing byte.
    while (same && (k = fread(buf.data(), 1, buf.size(), f)) > 0) {
        for (size_t i = 0; i < k && same; i++)
            same = buf[i] == body_byte(at + i);
        at += k;
    }
    fclose(f);
    // The length test catches a file that is a correct but shorter prefix, as well as one with
    // extra bytes.
    return same && at == size;
}

// The defaults describe a run that failed or never took place: zero figures and ok false.
struct run_result {
    double seconds = 0;
    long peak_kb = 0;
    long entries = 0;
    bool ok = false;
};

// Runs argv in a child, its stdout captured; rusage of the child.
std::string run_child(const std::vector<std::string> &args, rusage *ru, double *seconds,
                      bool discard_stdout)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    // The interval covers fork, program start and exit, not just the work the child does.
    double t0 = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output becomes the pipe or the null device; the original pipe ends are closed
        // after that, as descriptor 1 is all the child needs.
        dup2(discard_stdout ? open("/dev/null", O_WRONLY) : pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> v;
        for (const std::string &a : args)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        // Reached only if execvp fails. _exit skips the stdio flush, which would print output
        // buffered by the parent a second time.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t k;
    // Drains the pipe before waiting: a child blocked on a full pipe would never exit.
    while ((k = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)k);
    close(pipefd[0]);
    int status = 0;
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would combine all those
    // waited for.
    wait4(pid, &status, 0, ru);
    *seconds = now_s() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    // A child that succeeds without output returns "ok", so that an empty string can only mean
    // failure.
    return out.empty() ? "ok" : out;
}

// Set from argv[0] at the start of main, before any child is launched.
std::string g_self;

run_result kolv_run(const std::string &how, const std::string &server, const std::string &path)
{
    rusage ru;
    double wall;
    std::string out = run_child({g_self, "--client", how, server, path}, &ru, &wall, false);
    run_result r;
    // Uses the time the client took around its listing call; wall, which includes process start,
    // is dropped. An empty string fails the scan and leaves ok false.
    r.ok = sscanf(out.c_str(), "%lf %ld %ld", &r.seconds, &r.peak_kb, &r.entries) == 3;
    if (!r.ok)
        fprintf(stderr, "%s listing of %s%s failed\n", how.c_str(), server.c_str(),
                path.c_str() + 1);
    return r;
}

run_result davix_run(const std::string &url, long *peak_total_kb)
{
    rusage ru;
    run_result r;
    // Here the time is that of the whole process, since the tool does not report its own. Its
    // listing is discarded.
    std::string out = run_child({"davix-ls", "-l", url}, &ru, &r.seconds, true);
    r.ok = !out.empty();
    *peak_total_kb = ru.ru_maxrss;
    return r;
}

// Median of the runs' times, the largest peak growth.
run_result median(std::vector<run_result> v)
{
    std::sort(v.begin(), v.end(),
              [](const run_result &a, const run_result &b) { return a.seconds < b.seconds; });
    // Three runs give index 1, the true median; four give index 2, the upper of the middle two. At
    // least one run is needed.
    run_result m = v[v.size() / 2];
    for (const run_result &r : v) {
        // Time comes from the middle run, but the peak is the worst of all runs, and one failed
        // run marks the whole set as failed.
        m.peak_kb = std::max(m.peak_kb, r.peak_kb);
        m.ok = m.ok && r.ok;
    }
    return m;
}

std::string write_file(const std::string &path, const std::string &body)
{
    FILE *f = fopen(path.c_str(), "wb");
    // Any failure ends the program, so callers can use the returned path without a check.
    if (!f || fwrite(body.data(), 1, body.size(), f) != body.size()) {
        perror(path.c_str());
        exit(1);
    }
    fclose(f);
    return path;
}

std::string write_nginx(const std::string &path, const std::string &dir, size_t files)
{
    FILE *f = fopen(path.c_str(), "wb");
    // Writes entries straight to the file, so a million of them need not be held as one string.
    if (!f || multistatus_write_nginx(f, dir, files) < 0) {
        perror(path.c_str());
        exit(1);
    }
    fclose(f);
    return path;
}

int g_failures = 0;

void verdict(const char *what, double measured, const char *op, double target)
{
    // Any operator other than "<" is first judged as ">=", and the next test replaces that answer
    // for "<=". With 0.8 <= 1.0 the first answer is false and the second true.
    bool pass = strcmp(op, "<") == 0 ? measured < target : measured >= target;
    if (strcmp(op, "<=") == 0)
        pass = measured <= target;
    printf("  %-58s %10.2f %3s %-8.2f %s\n", what, measured, op, target, pass ? "PASS" : "FAIL");
    // Adds 1 for a failure and 0 for a pass.
    g_failures += !pass;
}

}  // namespace

int main(int argc, char **argv)
{
    g_self = argv[0];
    // The child modes are recognised before option parsing, which would reject them with the usage
    // text. These argument counts must match the lists given to run_child.
    if (argc == 5 && strcmp(argv[1], "--client") == 0)
        return client(argv[2], argv[3], argv[4]);
    if (argc == 6 && strcmp(argv[1], "--release") == 0)
        return client_release(argv[2], argv[3], argv[4], atoi(argv[5]));
    if (argc == 5 && strcmp(argv[1], "--upload") == 0)
        return client_upload(argv[2], argv[3], strtoull(argv[4], nullptr, 10));
    size_t large = 1000000, medium = 100000;
    uint64_t upload = (uint64_t)1 << 30;
    int runs = 3, idle = 15;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that lacks its value fails the bounds test and falls through to the usage
        // text.
        if (a == "--files-large" && i + 1 < argc)
            large = strtoul(argv[++i], nullptr, 10);
        else if (a == "--files-medium" && i + 1 < argc)
            medium = strtoul(argv[++i], nullptr, 10);
        else if (a == "--upload-mib" && i + 1 < argc)
            upload = strtoull(argv[++i], nullptr, 10) << 20;
        else if (a == "--runs" && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (a == "--quick") {
            // Arguments apply from left to right, so a count given after --quick still overrides
            // it, and one given before is lost.
            large = 200000;
            medium = 20000;
            upload = (uint64_t)64 << 20;
            runs = 1;
        } else {
            fprintf(stderr,
                    "usage: %s [--files-large N] [--files-medium N] [--upload-mib N] [--runs N] "
                    "[--quick]\n",
                    argv[0]);
            return 2;
        }
    }
    char tmpl[] = "/tmp/kolv_listing_bench_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    printf("generating answers in %s ...\n", dir.c_str());
    // Building this map writes the files. The keys are the folder names requested later, and the
    // paths serve again for removal at the end.
    std::map<std::string, std::string> routes = {
        {"large", write_nginx(dir + "/large.xml", "/large/", large)},
        {"nginx", write_nginx(dir + "/nginx.xml", "/nginx/", medium)},
        // Apache's answer is twice nginx's per entry: past 87k entries it no
        // longer fits the whole-body listing's cap.
        {"apache", write_file(dir + "/apache.xml", multistatus_body("/apache/", medium * 7 / 10))},
        {"small", write_file(dir + "/small.xml", multistatus_body("/small/", 10))},
    };
    // Gives 20000 to 25999 depending on the process id, so simultaneous runs are likely to differ.
    // The chunked server takes the next port up.
    const int port = 20000 + (int)(getpid() % 6000);
    pid_t with_length = serve_multistatus(port, routes, false);
    pid_t chunked = serve_multistatus(port + 1, routes, true);
    if (with_length < 0 || chunked < 0) {
        fprintf(stderr, "cannot listen on 127.0.0.1:%d or %d\n", port, port + 1);
        return 1;
    }
    std::string srv[2] = {"http://127.0.0.1:" + std::to_string(port) + "/",
                          "http://127.0.0.1:" + std::to_string(port + 1) + "/"};
    // Shares its index with srv: 0 is the server with a length, 1 the chunked one.
    const char *framing[2] = {"Content-Length", "chunked"};

    printf("\n%-44s %9s %12s %9s\n", "listing", "seconds", "peak+ MB", "entries");
    // 1M entries: the session against davix-ls.
    run_result large_kolv[2], large_davix[2];
    // Kept apart from the results because these are total sizes, not growth over a starting point.
    long davix_peak[2] = {0, 0};
    for (int f = 0; f < 2; f++) {
        std::vector<run_result> k, d;
        // The two programs take turns, so a slow spell of the machine tends to touch both sides of
        // the ratio.
        for (int i = 0; i < runs; i++) {
            k.push_back(kolv_run("session", srv[f], "/large"));
            d.push_back(davix_run(srv[f] + "large/", &davix_peak[f]));
        }
        large_kolv[f] = median(k);
        large_davix[f] = median(d);
        printf("%-44s %9.3f %12.1f %9ld\n",
               (std::to_string(large) + " nginx-shaped, " + framing[f] + ": session").c_str(),
               large_kolv[f].seconds, large_kolv[f].peak_kb / 1024.0, large_kolv[f].entries);
        printf("%-44s %9.3f %12.1f %9s\n",
               (std::to_string(large) + " nginx-shaped, " + framing[f] + ": davix-ls").c_str(),
               large_davix[f].seconds, davix_peak[f] / 1024.0, "(total)");
    }
    // 100k entries: the session against today's kolv_list.
    run_result med_session[2][2], med_list[2][2];
    const char *shape[2] = {"apache", "nginx"};
    for (int sh = 0; sh < 2; sh++)
        for (int f = 0; f < 2; f++) {
            std::vector<run_result> a, b;
            for (int i = 0; i < runs; i++) {
                a.push_back(kolv_run("session", srv[f], std::string("/") + shape[sh]));
                b.push_back(kolv_run("list", srv[f], std::string("/") + shape[sh]));
            }
            med_session[sh][f] = median(a);
            med_list[sh][f] = median(b);
            // Must match the count used to generate the Apache body: a medium of 100000 gives
            // 70000.
            size_t files = sh == 0 ? medium * 7 / 10 : medium;
            std::string name = std::to_string(files) + " " + shape[sh] + "-shaped, " + framing[f];
            printf("%-44s %9.3f %12.1f %9ld\n", (name + ": session").c_str(),
                   med_session[sh][f].seconds, med_session[sh][f].peak_kb / 1024.0,
                   med_session[sh][f].entries);
            printf("%-44s %9.3f %12.1f %9ld\n", (name + ": kolv_list").c_str(),
                   med_list[sh][f].seconds, med_list[sh][f].peak_kb / 1024.0,
                   med_list[sh][f].entries);
        }

    // The memory a large kolv_list leaves behind.
    rusage ru;
    double wall;
    std::string rel =
        run_child({g_self, "--release", srv[0], "/apache", "/small", std::to_string(idle)}, &ru,
                  &wall, false);
    // Stay zero if the release child fails. The scan order below follows the print order of
    // client_release, with op last.
    long before = 0, big = 0, small = 0, released = 0, big2 = 0, small2 = 0, idle_kb = 0, op = 0;
    sscanf(rel.c_str(), "%ld %ld %ld %ld %ld %ld %ld %ld", &before, &big, &small, &released, &big2,
           &small2, &idle_kb, &op);
    printf("\nresident MB, a %zu-entry kolv_list then a small one: before %.1f, listed %.1f, small "
           "%.1f,\n  kolv_release_memory %.1f; again: listed %.1f, small %.1f, %d s idle %.1f, a "
           "small operation %.1f\n",
           medium, before / 1024.0, big / 1024.0, small / 1024.0, released / 1024.0, big2 / 1024.0,
           small2 / 1024.0, idle, idle_kb / 1024.0, op / 1024.0);

    // Uploads from a callback to nginx and Apache, checked on their disks.
    std::vector<ServerOptions> starts(2);
    starts[0].script = "start-nginx.sh";
    starts[0].name = "bench-upload-nginx";
    starts[1].script = "start-apache.sh";
    starts[1].name = "bench-upload-apache";
    std::vector<LoopbackServer> servers = start_servers(starts);
    const char *server_name[2] = {"nginx", "Apache"};
    run_result up[2];
    bool on_disk[2] = {false, false};
    printf("\n%-44s %9s %12s %9s\n", "upload from a callback", "seconds", "peak+ MB", "on disk");
    for (int i = 0; i < 2; i++) {
        if (!servers[i].error.empty()) {
            fprintf(stderr, "%s: %s\n", server_name[i], servers[i].error.c_str());
            // The skipped server keeps ok and on_disk false, so its verdicts below count as
            // failures.
            continue;
        }
        std::string out =
            run_child({g_self, "--upload", servers[i].url, "/big.bin", std::to_string(upload)}, &ru,
                      &wall, false);
        up[i].ok = sscanf(out.c_str(), "%lf %ld", &up[i].seconds, &up[i].peak_kb) == 2;
        // The disk check runs only after a successful upload and lies outside the measured time.
        on_disk[i] = up[i].ok && file_holds_body(servers[i].tree() + "/big.bin", upload);
        printf("%-44s %9.3f %12.1f %9s\n",
               (std::to_string(upload >> 20) + " MiB to " + server_name[i]).c_str(), up[i].seconds,
               up[i].peak_kb / 1024.0, on_disk[i] ? "same" : "WRONG");
        // Removes the upload before the server stops, as it can be 1 GiB.
        unlink((servers[i].tree() + "/big.bin").c_str());
        stop_server(&servers[i]);
    }

    printf("\nRatios (this run)%47s %10s %s\n", "measured", "target", "verdict");
    for (int f = 0; f < 2; f++) {
        std::string n = std::to_string(large) + ", " + framing[f];
        verdict((n + ": session peak RSS growth, MB").c_str(), large_kolv[f].peak_kb / 1024.0, "<",
                16);
        // Davix time is the numerator, so larger is better for the session: 6 s against 2 s gives
        // 3.00 and just passes.
        verdict((n + ": davix-ls time / session time").c_str(),
                large_davix[f].seconds / large_kolv[f].seconds, ">=", 3);
        verdict((n + ": entries listed / files + 1").c_str(),
                (double)large_kolv[f].entries / (double)large, ">=", 1);
    }
    for (int sh = 0; sh < 2; sh++)
        for (int f = 0; f < 2; f++) {
            size_t files = sh == 0 ? medium * 7 / 10 : medium;
            std::string n = std::to_string(files) + " " + shape[sh] + ", " + framing[f];
            // At most 1.0 means that reading the answer as it arrives may not be slower than
            // holding it whole.
            verdict((n + ": session time / kolv_list time").c_str(),
                    med_session[sh][f].seconds / med_list[sh][f].seconds, "<=", 1.0);
            verdict((n + ": session peak RSS growth, MB").c_str(),
                    med_session[sh][f].peak_kb / 1024.0, "<", 8);
        }
    for (int i = 0; i < 2; i++) {
        std::string n = std::to_string(upload >> 20) + " MiB upload to " + server_name[i];
        // A failed upload has a recorded growth of 0, which would pass; 1e9 forces the verdict to
        // fail.
        verdict((n + ": peak RSS growth, MB").c_str(), up[i].ok ? up[i].peak_kb / 1024.0 : 1e9, "<",
                32);
        verdict((n + ": bytes on disk as sent").c_str(), on_disk[i] ? 1 : 0, ">=", 1);
    }
    // Compares with the size after warm-up, so the engine and the first small listing are not held
    // against the release.
    verdict("kolv_release_memory at once: above before, MB", (released - before) / 1024.0, "<", 4);
    verdict("idle, then a small operation: above before, MB", (op - before) / 1024.0, "<", 4);

    // The servers run until killed; the waits below reap them.
    kill(with_length, SIGKILL);
    kill(chunked, SIGKILL);
    waitpid(with_length, nullptr, 0);
    waitpid(chunked, nullptr, 0);
    // The generated files go first, because rmdir removes only an empty directory.
    for (const auto &r : routes)
        unlink(r.second.c_str());
    rmdir(dir.c_str());
    return g_failures ? 1 : 0;
}
