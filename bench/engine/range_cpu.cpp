// CPU per GB and connections of ranged reads through the curl engine,
// next to the curl tool doing the same ranges on one connection, in the same
// run, against nginx on loopback (plain http, or https with --tls).
//
//   engine_range_cpu [--tls] [--gib N] [--window-mib M] [--stream]
//
// The engine's reads stop once their window is full, as the library's range
// sink does, and copy each piece into the window as the sink does; with
// --stream each window is a response stream read in 256 KiB calls straight
// into the window, as the reader reads a streamed window. Figures
// are CPU seconds (user + system) of this process, and of the curl child for
// the reference; the ratio is what the engine is held to.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "tavrik_curl.h"

namespace {

double cpu_seconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Window {
    std::vector<char> bytes;
    size_t filled = 0;
};

int on_body(void *u, const void *p, size_t n)
{
    auto *w = static_cast<Window *>(u);
    size_t take = n < w->bytes.size() - w->filled ? n : w->bytes.size() - w->filled;
    memcpy(w->bytes.data() + w->filled, p, take);
    w->filled += take;
    return w->filled == w->bytes.size() ? 1 : 0;
}

std::string range_of(size_t i, size_t window, size_t file)
{
    size_t first = (i * window) % file;
    return std::to_string(first) + "-" + std::to_string(first + window - 1);
}

// Distinct connections in nginx's access log from offset on.
size_t connections(const std::string &log, size_t from)
{
    std::ifstream f(log);
    std::stringstream s;
    s << f.rdbuf();
    std::istringstream in(s.str().substr(from));
    std::set<std::string> ids;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(" conn=");
        if (at != std::string::npos) {
            ids.insert(line.substr(at + 6, line.find(' ', at + 6) - at - 6));
        }
    }
    return ids.size();
}

size_t log_size(const std::string &log)
{
    std::ifstream f(log, std::ios::ate);
    return f ? static_cast<size_t>(f.tellg()) : 0;
}

// One window through stream_open and stream_read.
int read_stream(const tavrik_http *http, const tavrik_http_request &rq, Window &w, long *code,
                char **err)
{
    tavrik_http_stream *st = nullptr;
    int rc = http->stream_open(http->ctx, &rq, code, err, &st);
    while (rc == 0 && w.filled < w.bytes.size()) {
        size_t want = w.bytes.size() - w.filled, got = 0;
        rc = http->stream_read(http->ctx, st, w.bytes.data() + w.filled,
                               want < (256u << 10) ? want : (256u << 10), &got, err);
        if (got == 0) {
            break;
        }
        w.filled += got;
    }
    http->stream_close(http->ctx, st);
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    bool tls = false;
    double gib = 2;
    size_t window = 16 << 20;
    bool stream = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--tls") == 0) {
            tls = true;
        } else if (strcmp(argv[i], "--gib") == 0 && i + 1 < argc) {
            gib = atof(argv[++i]);
        } else if (strcmp(argv[i], "--stream") == 0) {
            stream = true;
        } else if (strcmp(argv[i], "--window-mib") == 0 && i + 1 < argc) {
            window = static_cast<size_t>(atof(argv[++i]) * (1 << 20));
        } else {
            fprintf(stderr, "usage: %s [--tls] [--gib N] [--window-mib M] [--stream]\n", argv[0]);
            return 2;
        }
    }
    ServerOptions o;
    o.script = "start-nginx.sh";
    o.name = "bench-range";
    o.tls = tls;
    LoopbackServer s = start_server(o);
    if (!s.error.empty()) {
        fprintf(stderr, "nginx: %s\n", s.error.c_str());
        return 1;
    }
    const size_t file = 256u << 20;
    {
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>(i * 31);
        }
        std::ofstream out(s.tree() + "/media.bin", std::ios::binary);
        for (size_t i = 0; i < file / chunk.size(); ++i) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    const std::string url = s.url + "media.bin";
    const std::string log = s.dir + "/access.log";
    const size_t reads = static_cast<size_t>(gib * (1u << 30) / window);
    const double gb = static_cast<double>(reads) * window / 1e9;

    // The engine.
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    cfg.ca_file = s.ca_file.empty() ? nullptr : s.ca_file.c_str();
    tavrik_curl *engine = tavrik_curl_create(&cfg);
    const tavrik_http *http = tavrik_curl_http(engine);
    Window w;
    w.bytes.resize(window);
    size_t from = log_size(log);
    double start = cpu_seconds(RUSAGE_SELF);
    for (size_t i = 0; i < reads; ++i) {
        std::string range = "Range: bytes=" + range_of(i, window, file);
        const char *lines[] = {range.c_str()};
        tavrik_http_request rq{};
        rq.struct_size = sizeof rq;
        rq.method = "GET";
        rq.url = url.c_str();
        rq.headers = lines;
        rq.header_count = 1;
        rq.on_body = on_body;
        rq.user = &w;
        w.filled = 0;
        long code = 0;
        char *err = nullptr;
        int rc = stream ? read_stream(http, rq, w, &code, &err)
                        : http->request(http->ctx, &rq, &code, &err);
        if (rc != 0 || code != 206 || w.filled != window) {
            fprintf(stderr, "read %zu failed: %d %ld %s\n", i, rc, code, err ? err : "");
            return 1;
        }
        http->free_buf(http->ctx, err);
    }
    double engine_cpu = cpu_seconds(RUSAGE_SELF) - start;
    tavrik_curl_destroy(engine);
    usleep(200000);
    size_t engine_conns = connections(log, from);

    // The curl tool: the same ranges, one process, one connection.
    std::vector<std::string> args = {"curl"};
    for (size_t i = 0; i < reads; ++i) {
        if (i > 0) {
            args.push_back("--next");  // which resets the options before it
        }
        args.insert(args.end(),
                    {"-sS", "--fail", "-r", range_of(i, window, file), "-o", "/dev/null"});
        if (!s.ca_file.empty()) {
            args.insert(args.end(), {"--cacert", s.ca_file});
        }
        args.push_back(url);
    }
    from = log_size(log);
    start = cpu_seconds(RUSAGE_CHILDREN);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argvv;
        for (std::string &a : args) {
            argvv.push_back(&a[0]);
        }
        argvv.push_back(nullptr);
        execvp("curl", argvv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double curl_cpu = cpu_seconds(RUSAGE_CHILDREN) - start;
    usleep(200000);
    size_t curl_conns = connections(log, from);
    stop_server(&s);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "curl failed\n");
        return 1;
    }
    printf("%s, %zu reads of %zu MiB (%.2f GB)\n", tls ? "https" : "http", reads, window >> 20, gb);
    printf("engine: %.3f s CPU/GB, %zu connection(s)\n", engine_cpu / gb, engine_conns);
    printf("curl:   %.3f s CPU/GB, %zu connection(s)\n", curl_cpu / gb, curl_conns);
    printf("ratio:  %.2f (engine / curl)\n", engine_cpu / curl_cpu);
    return 0;
}
