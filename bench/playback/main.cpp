// The playback benchmark: a 13.8 Mbit/s MP4 with its index at the end,
// made here with ffmpeg and served by nginx on loopback through the delay
// proxy, played through the library's adapter (kolv_avio.h, the curl
// engine) and through libavformat's own http client in the same run; and a
// reader's sequential read against one curl GET. Each figure is a median of
// --repeat runs, printed with its ratio and target. Run it with
// scripts/bench-playback.sh; --help lists the options.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "delay_proxy.h"
#include "loopback_server.h"
#include "playback.h"

namespace {

struct Options {
    std::vector<double> rtts = {0, 10, 50};
    int repeat = 3;
    double movie_s = 60;  // length of the movie made
    std::string media_dir = "/tmp/kolv-playback-media";
    size_t buffer = 0;  // the reader's buffer limit; 0 its default
};

// Has to match the 67108864 bytes make_media puts into seq.bin.
const long long kSequentialBytes = 64LL * 1024 * 1024;

void usage(FILE *to)
{
    fprintf(to,
            "usage: kolv_playback_bench [--quick] [--rtt MS,...] [--repeat N] [--buffer-mib N]\n"
            "                           [--media-dir DIR]\n"
            "  --quick      one run each, a 35 s movie (default: 3 runs, 60 s)\n"
            "  --buffer-mib the reader's buffer limit (default: the reader's own)\n"
            "  --rtt        round trips of the proxy in ms (default 0,10,50)\n"
            "  --media-dir  where the movie is made once and kept (default %s)\n",
            Options().media_dir.c_str());
}

// An empty file counts as missing, so one left behind by a failed command is made again.
bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

// The movie: 1280x720 with noise so that the encoder needs the whole
// bitrate, 13.8 Mbit/s constant, AAC audio, moov after mdat (ffmpeg's
// default), and a 64 MiB file of random bytes for the sequential read.
bool make_media(const Options &o, std::string *movie, std::string *blob)
{
    // The length is part of the name, so a --quick run doesn't pick up the 60 s movie kept from an
    // earlier one.
    char name[64];
    snprintf(name, sizeof name, "/movie-%ds.mp4", (int)o.movie_s);
    *movie = o.media_dir + name;
    *blob = o.media_dir + "/seq.bin";
    if (system(("mkdir -p '" + o.media_dir + "'").c_str()) != 0)
        return false;
    if (!exists(*movie)) {
        fprintf(stderr, "making %s with ffmpeg...\n", movie->c_str());
        // The encode goes to a .part name and is renamed only on success, so exists never takes a
        // broken-off one for the movie. -f mp4 is needed because .part doesn't tell ffmpeg the
        // format.
        std::string cmd =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
            "-f lavfi -i sine=frequency=440 -t " +
            std::to_string((int)o.movie_s) +
            " -vf noise=alls=12:allf=t -c:v libx264 -preset ultrafast -b:v 13.8M -maxrate 13.8M "
            "-bufsize 6M -g 60 -c:a aac -b:a 128k -f mp4 '" +
            *movie + ".part' && mv '" + *movie + ".part' '" + *movie + "'";
        if (system(cmd.c_str()) != 0)
            return false;
    }
    if (!exists(*blob) && system(("head -c 67108864 /dev/urandom > '" + *blob + "'").c_str()) != 0)
        return false;
    return true;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: {1,
// 2, 3, 4} gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The median of repeat runs of f; -1 when any run failed.
double timed(int repeat, const std::function<double()> &f)
{
    std::vector<double> v;
    for (int i = 0; i < repeat; i++) {
        double t = f();
        // One failure ends the series, so the row shows ERROR and not a median of the runs that
        // worked.
        if (t < 0)
            return -1;
        v.push_back(t);
    }
    return median(v);
}

// A negative figure on either side prints ERROR whatever pass says. The caller works out ratio and
// pass, since some rows want a high ratio and others a low one.
void row(double rtt, const char *what, const char *unit, double ours, double theirs, double ratio,
         const char *target, bool pass)
{
    printf("%4.0f ms  %-34s %9.3f %-3s %9.3f %-3s %6.2f  %-8s %s\n", rtt, what, ours, unit, theirs,
           unit, ratio, target,
           ours < 0 || theirs < 0 ? "ERROR"
           : pass                 ? "PASS"
                                  : "FAIL");
}

// Measures one round-trip time through a proxy of its own, used by both sides so that they meet
// the same delay. If the proxy can't start, this delay is skipped and main goes on to the next.
void run_rtt(const Options &o, const LoopbackServer &srv, double rtt, const std::string &movie_name)
{
    DelayProxy proxy(srv.port(), rtt);
    if (!proxy.port()) {
        fprintf(stderr, "proxy: %s\n", proxy.error().c_str());
        return;
    }
    Movie m;
    m.base_url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/dav/";
    m.path = "/" + movie_name;
    m.url = m.base_url + movie_name;
    m.buffer = o.buffer;
    Movie blob = m;
    blob.path = "/seq.bin";
    blob.url = m.base_url + "seq.bin";

    for (bool adapter : {true, false})  // warm the page cache
        demux_seconds(m, adapter, 1);
    double demux_ours = timed(o.repeat, [&] { return demux_seconds(m, true, 30); });
    double demux_native = timed(o.repeat, [&] { return demux_seconds(m, false, 30); });
    // Times become multiples of real time, so the ratio is inverted: 2 s against 1.8 s is 15x
    // against 16.67x, ratio 0.90, a pass. A failed -1 turns into -30, still negative, and prints
    // as ERROR.
    row(rtt, "demux 30 s (x realtime)", "x", 30 / demux_ours, 30 / demux_native,
        demux_native / demux_ours, ">= 0.80", demux_native / demux_ours >= 0.8);

    if (rtt >= 50) {
        double d_ours = timed(o.repeat, [&] { return decode_with_seeks(m, true); });
        double d_native = timed(o.repeat, [&] { return decode_with_seeks(m, false); });
        row(rtt, "full decode + 4 seeks", "s", d_ours, d_native, d_ours / d_native, "<= 1.30",
            d_ours / d_native <= 1.3);
    }

    // Index 0 is the adapter, 1 the native client. They take turns within each repeat, so a slow
    // spell of the machine doesn't fall on one side only.
    std::vector<double> ff[2], sk[2];
    int conns[2] = {0, 0};
    for (int i = 0; i < o.repeat; i++)
        for (int k = 0; k < 2; k++) {
            int before = proxy.accepted();
            Startup s = startup_and_seeks(m, k == 0);
            // Keeps the highest count of the runs, so a single playback that opens too many
            // connections fails the row.
            conns[k] = std::max(conns[k], proxy.accepted() - before);
            ff[k].push_back(s.first_frame);
            sk[k].push_back(s.seeks);
        }
    double f0 = median(ff[0]), f1 = median(ff[1]), s0 = median(sk[0]), s1 = median(sk[1]);
    row(rtt, "time to first frame", "s", f0, f1, f0 / f1, "<= 1.00", f0 <= f1);
    row(rtt, "10 random seeks", "s", s0, s1, s0 / s1, "<= 1.00", s0 <= s1);
    printf("%4.0f ms  %-34s %9d     %9d     %6s  %-8s %s\n", rtt, "connections per playback",
           conns[0], conns[1], "", "<= 2", conns[0] <= 2 ? "PASS" : "FAIL");

    // Below 50 ms there is no target: the column stays empty and the row passes unless a run
    // failed.
    double r = timed(o.repeat, [&] { return reader_sequential(blob, kSequentialBytes); });
    double c = timed(o.repeat, [&] { return curl_get(blob, kSequentialBytes); });
    row(rtt, "reader 64 MiB in 256 KiB vs curl", "s", r, c, r / c, rtt >= 50 ? "<= 1.25" : "",
        rtt < 50 || r / c <= 1.25);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    // Options apply in order: "--repeat 5 --quick" ends with 1 run, "--quick --repeat 5" with 5.
    // An option whose value is left out falls through to usage and exit code 2.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--quick") {
            o.repeat = 1;
            // Still longer than the 30 s that run_rtt demuxes.
            o.movie_s = 35;
        } else if (a == "--repeat" && i + 1 < argc) {
            o.repeat = std::max(1, atoi(argv[++i]));
        } else if (a == "--buffer-mib" && i + 1 < argc) {
            o.buffer = (size_t)atoi(argv[++i]) * 1024 * 1024;
        } else if (a == "--media-dir" && i + 1 < argc) {
            o.media_dir = argv[++i];
        } else if (a == "--rtt" && i + 1 < argc) {
            o.rtts.clear();
            // strtok cuts the argument up in place; the defaults were cleared first so that the
            // list replaces them.
            for (char *p = strtok(argv[++i], ","); p; p = strtok(nullptr, ","))
                o.rtts.push_back(atof(p));
        } else {
            usage(a == "--help" ? stdout : stderr);
            return a == "--help" ? 0 : 2;
        }
    }
    av_log_set_level(AV_LOG_ERROR);
    curl_global_init(CURL_GLOBAL_ALL);
    std::string movie, blob;
    if (!make_media(o, &movie, &blob)) {
        fprintf(stderr, "the media could not be made\n");
        return 1;
    }
    ServerOptions so;
    so.script = "start-nginx.sh";
    so.name = "playback";
    LoopbackServer srv = start_server(so);
    if (!srv.error.empty()) {
        fprintf(stderr, "nginx: %s\n", srv.error.c_str());
        return 1;
    }
    std::string name = movie.substr(movie.rfind('/') + 1);
    // run_rtt requests the movie by this name and the blob as seq.bin, so the copy must keep both
    // names.
    std::string copy = "cp '" + movie + "' '" + blob + "' '" + srv.tree() + "/'";
    if (system(copy.c_str()) != 0) {
        fprintf(stderr, "setting up failed\n");
        stop_server(&srv);
        return 1;
    }
    printf("%s (%.0f s, 13.8 Mbit/s), nginx over http, medians of %d\n", name.c_str(), o.movie_s,
           o.repeat);
    printf("rtt      %-34s %13s %13s %6s  %-8s\n", "workload", "adapter", "native/curl", "ratio",
           "target");
    for (double rtt : o.rtts)
        run_rtt(o, srv, rtt, name);
    stop_server(&srv);
    // Rows that say FAIL or ERROR don't change the exit code; the verdict is in the printed table.
    return 0;
}
