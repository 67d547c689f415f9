/*
 * Runs three timed workloads against a WebDAV server, each returning an Outcome. Two go through
 * on_sessions, which gives each thread a session, passes it to the workload's lambda and joins the
 * threads; they share a Tally, and the first error stops the other threads at their next loop
 * test. The third forks processes that drive libcurl directly and send their counts back through
 * pipes. Wrong bytes are counted and the run goes on, while a failed call ends up in
 * Outcome::error.
 */
#include "scan.h"

#include <curl/curl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "kolv.h"
#include "measure.h"

namespace {

const size_t kTagBytes = 64 * 1024;

kolv_session *open_session(const tavrik_http *http, const Target &t, std::string *error)
{
    kolv_session *s = kolv_session_new(http);
    if (!s) {
        *error = "kolv_session_new failed";
        return nullptr;
    }
    if (kolv_session_set_server(s, t.base_url.c_str()) != KOLV_OK) {
        *error = kolv_session_error(s);
        kolv_session_free(s);
        return nullptr;
    }
    return s;
}

// The first failure of any thread, kept once.
struct Errors {
    // The exchange lets a single thread win and write first. any turns true before first is
    // written, so threads may test any at once, but first is read only after they are joined.
    std::atomic<bool> any{false};
    std::string first;
    void add(const std::string &e)
    {
        bool was = false;
        if (any.compare_exchange_strong(was, true))
            first = e;
    }
};

struct Tracks {
    std::vector<std::string> paths;
};

int collect(void *user, const kolv_entry *e)
{
    if (!e->is_collection)
        static_cast<Tracks *>(user)->paths.push_back(e->path);
    return 0;
}

// A track's bytes begin with its own path (without the leading "/").
bool is_track(const std::vector<char> &buf, size_t got, const std::string &path)
{
    // path must start with "/": for "/scan/f07/t013.flac" the 18 bytes after the slash are
    // compared. The length test comes first, so a short read is wrong whatever an earlier read
    // left in the buffer.
    return got == kTagBytes && memcmp(buf.data(), path.data() + 1, path.size() - 1) == 0;
}

// What the threads of a run counted: reads done, reads with wrong bytes,
// and the first error.
struct Tally {
    std::atomic<long> done{0}, wrong{0};
    Errors errors;
};

}  // namespace

Engines::Engines(const Target &t, int n, bool shared)
{
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    cfg.ca_file = t.ca_file.empty() ? nullptr : t.ca_file.c_str();
    for (int i = 0; i < (shared ? 1 : n); i++) {
        engines_.push_back(tavrik_curl_create(&cfg));
        // Stopping here leaves the null pointer last, which is where ok() looks for it.
        if (!engines_.back())
            break;
    }
}

Engines::~Engines()
{
    for (tavrik_curl *e : engines_)
        tavrik_curl_destroy(e);
}

const tavrik_http *Engines::at(int i) const
{
    return tavrik_curl_http(engines_[engines_.size() == 1 ? 0 : (size_t)i]);
}

namespace {

// Runs work on threads sessions at once, each on a thread of its own, and
// times them all from the first start to the last end.
Outcome on_sessions(const Target &t, int threads, bool shared_engine,
                    const std::function<void(kolv_session *, int, Tally &)> &work)
{
    // Declared before the pool and destroyed after the joins, so the engines outlive the sessions
    // that use them. Creating them falls outside the timing; opening the sessions falls inside.
    Engines engines(t, threads, shared_engine);
    if (!engines.ok())
        return Outcome{0, 0, 0, "cannot create the curl engine"};
    Tally tally;
    double t0 = wall_seconds();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; i++) {
        pool.emplace_back([&, i] {
            std::string error;
            kolv_session *s = open_session(engines.at(i), t, &error);
            if (!s)
                return tally.errors.add(error);
            work(s, i, tally);
            kolv_session_free(s);
        });
    }
    for (auto &th : pool)
        th.join();
    Outcome o;
    o.seconds = wall_seconds() - t0;
    o.done = tally.done;
    o.wrong = tally.wrong;
    o.error = tally.errors.first;
    return o;
}

}  // namespace

Outcome scan_sessions(const Library &lib, const Target &t, int threads, bool shared_engine)
{
    std::atomic<int> next{0};
    return on_sessions(t, threads, shared_engine, [&](kolv_session *s, int, Tally &tally) {
        std::vector<char> buf(kTagBytes);
        // any is tested before next++, so after an error no further folder is taken. The shared
        // counter gives each folder to one thread, and a faster thread simply takes more.
        for (int f; !tally.errors.any && (f = next++) < lib.folders;) {
            Tracks tracks;
            if (kolv_session_list(s, ("/" + lib.folder(f)).c_str(), 1, collect, &tracks) !=
                KOLV_OK) {
                tally.errors.add(kolv_session_error(s));
                break;
            }
            for (const std::string &p : tracks.paths) {
                size_t got = 0;
                if (kolv_session_read(s, p.c_str(), 0, buf.data(), buf.size(), &got, nullptr) !=
                    KOLV_OK) {
                    tally.errors.add(kolv_session_error(s));
                    break;
                }
                tally.done++;
                if (!is_track(buf, got, p))
                    tally.wrong++;
            }
        }
    });
}

namespace {

size_t discard(char *, size_t size, size_t n, void *)
{
    return size * n;
}

struct Window {
    std::vector<char> buf = std::vector<char>(kTagBytes);
    size_t got = 0;
};

size_t into_window(char *data, size_t size, size_t n, void *user)
{
    Window *w = static_cast<Window *>(user);
    size_t len = size * n, room = w->buf.size() - w->got;
    // Keeps the first 64 KiB and drops the rest: with 60000 bytes held and 16384 arriving, 5536
    // are copied. The full length is still returned, or curl would fail the transfer.
    memcpy(w->buf.data() + w->got, data, len < room ? len : room);
    w->got += len < room ? len : room;
    return len;
}

// One process's share of the scan: "done wrong failed" on fd.
void curl_share(const Library &lib, const Target &t, int first, int step, int fd)
{
    long done = 0, wrong = 0, failed = 0;
    CURL *c = curl_easy_init();
    if (!t.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, t.ca_file.c_str());
    curl_slist *depth = curl_slist_append(nullptr, "Depth: 1");
    Window w;
    // Folders are dealt out by stride: of 3 processes, the one with first 1 takes 1, 4, 7 and so
    // on, so no two share a folder.
    for (int f = first; c && f < lib.folders; f += step) {
        curl_easy_setopt(c, CURLOPT_URL, (t.base_url + lib.folder(f) + "/").c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PROPFIND");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, depth);
        // The handle keeps its options between requests, so the range left by the previous
        // folder's reads is cleared here, just as the method and header are reset before the
        // reads.
        curl_easy_setopt(c, CURLOPT_RANGE, nullptr);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        long status = 0;
        if (curl_easy_perform(c) != CURLE_OK ||
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 207)
            failed++;
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c, CURLOPT_RANGE, "0-65535");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, into_window);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &w);
        for (int k = 0; k < lib.tracks_in(f); k++) {
            std::string path = "/" + lib.track(f, k);
            curl_easy_setopt(c, CURLOPT_URL, (t.base_url + path.substr(1)).c_str());
            w.got = 0;
            if (curl_easy_perform(c) != CURLE_OK) {
                failed++;
                continue;
            }
            done++;
            // curl_easy_perform also succeeds on an HTTP error status by default; such a body
            // fails this test and lands in wrong, not failed.
            if (!is_track(w.buf, w.got, path))
                wrong++;
        }
    }
    curl_slist_free_all(depth);
    curl_easy_cleanup(c);
    std::string line =
        std::to_string(done) + " " + std::to_string(wrong) + " " + std::to_string(failed) + "\n";
    (void)!write(fd, line.data(), line.size());
}

}  // namespace

Outcome scan_curl_processes(const Library &lib, const Target &t, int processes)
{
    Outcome o;
    std::vector<std::pair<pid_t, int>> kids;
    double t0 = wall_seconds();
    for (int i = 0; i < processes; i++) {
        int p[2];
        if (pipe(p) != 0)
            return Outcome{0, 0, 0, "pipe failed"};
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            curl_share(lib, t, i, processes, p[1]);
            // _exit skips the atexit handlers and stdio buffers copied from the parent, which
            // could otherwise take effect twice.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies without writing gives read an end
        // of file instead of blocking it.
        close(p[1]);
        kids.push_back({pid, p[0]});
    }
    long failed = 0;
    for (auto &k : kids) {
        char line[128] = {0};
        ssize_t n = read(k.second, line, sizeof line - 1);
        close(k.second);
        waitpid(k.first, nullptr, 0);
        long d = 0, w = 0, f = 1;
        if (n <= 0 || sscanf(line, "%ld %ld %ld", &d, &w, &f) != 3)
            f = 1;
        o.done += d;
        o.wrong += w;
        failed += f;
    }
    o.seconds = wall_seconds() - t0;
    if (failed)
        o.error = std::to_string(failed) + " curl requests failed";
    return o;
}

Outcome random_reads(const Library &lib, const Target &t, int threads, int reads)
{
    return on_sessions(t, threads, true, [&](kolv_session *s, int i, Tally &tally) {
        std::mt19937_64 rng((uint64_t)i);
        std::vector<char> buf(256 * 1024);
        std::string path = "/" + lib.big;
        for (int k = 0; k < reads && !tally.errors.any; k++) {
            size_t len = 1 + rng() % buf.size();
            long long off = (long long)(rng() % lib.big_size);
            size_t got = 0;
            if (kolv_session_read(s, path.c_str(), off, buf.data(), len, &got, nullptr) !=
                KOLV_OK) {
                tally.errors.add(kolv_session_error(s));
                break;
            }
            tally.done++;
            // A window may run past the end of the file: 64 bytes before it, a length of 4096 is
            // due only 64. Testing got first also keeps memcmp inside big_bytes.
            size_t due = std::min(len, lib.big_size - (size_t)off);
            if (got != due || memcmp(buf.data(), lib.big_bytes.data() + off, got) != 0)
                tally.wrong++;
        }
    });
}
