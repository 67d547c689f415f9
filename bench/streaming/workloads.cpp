#include "workloads.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "kolv.h"

namespace {

// Runs one request per call of step(i, run) until one fails or count
// requests were made, timing each; gap_us of rest before each but the first
// is left out of its time.
template <class Step>
Run timed(int count, Step step, unsigned gap_us = 0)
{
    Run r;
    double wall0 = wall_seconds();
    CpuTime cpu0 = cpu_seconds();
    for (int i = 0; i < count && r.error.empty(); ++i) {
        if (i > 0 && gap_us > 0)
            usleep(gap_us);
        double t = wall_seconds();
        step(i, &r);
        r.latency.add(wall_seconds() - t);
    }
    r.seconds = wall_seconds() - wall0;
    CpuTime cpu1 = cpu_seconds();
    r.cpu = cpu1.total - cpu0.total;
    r.user_cpu = cpu1.user - cpu0.user;
    return r;
}

void read_range(StreamClient &c, const std::string &path, long long start, long long size, Run *r)
{
    if (!c.range(path, start, start + size - 1))
        r->error = c.error();
    else if (static_cast<long long>(c.bytes()) != size)
        r->error = "short read at " + std::to_string(start) + ": " + std::to_string(c.bytes());
    r->bytes += static_cast<long long>(c.bytes());
}

}  // namespace

Run sequential_reads(StreamClient &c, const std::string &path, int count, long long size)
{
    return timed(count, [&](int i, Run *r) { read_range(c, path, i * size, size, r); });
}

Run random_seeks(StreamClient &c, const std::string &path, long long file_size, int count,
                 long long size)
{
    std::mt19937_64 offsets(20261225);
    std::uniform_int_distribution<long long> at(0, file_size - size);
    return timed(count, [&](int, Run *r) { read_range(c, path, at(offsets), size, r); });
}

Run whole_download(StreamClient &c, const std::string &path, const std::string &local)
{
    Run r = timed(1, [&](int, Run *run) {
        if (!c.download(path, local))
            run->error = c.error();
        run->bytes = static_cast<long long>(c.bytes());
    });
    unlink(local.c_str());
    return r;
}

ListRun list_while_streaming(LibraryClient &c, const std::string &folder, const std::string &path,
                             long long file_size, long long read_size, int lists,
                             double deadline_s)
{
    ListRun out;
    auto listing = [&](int, Run *r) {
        if (!c.list(folder))
            r->error = c.error();
    };
    // A player's user looks at a folder for a moment before the next one.
    const unsigned look_us = 5000;
    // The first listing also connects; a player has been talking to the
    // server for a while.
    if (!c.list(folder)) {
        out.alone = failed(c.error());
        return out;
    }
    out.alone = timed(lists, listing, look_us);
    if (!out.alone.error.empty())
        return out;

    out.read_alone = sequential_reads(c, path, 5, read_size);
    if (!out.read_alone.error.empty())
        return out;

    std::atomic<bool> done{false}, failed{false};
    std::atomic<long long> reads{0};
    std::string stream_error;  // written before failed is set
    double deadline = wall_seconds() + deadline_s;
    std::thread streamer([&] {
        const std::string remote = "/" + path;
        long long windows = file_size / read_size;
        for (long long i = 0; !done && wall_seconds() < deadline; ++i) {
            long long start = (i % windows) * read_size;
            if (kolv_download_range(remote.c_str(), start, start + read_size - 1) != KOLV_OK) {
                stream_error = kolv_last_error();
                failed = true;
                break;
            }
            ++reads;
        }
    });
    // Listings start once the stream is under way.
    while (reads == 0 && !failed && wall_seconds() < deadline)
        usleep(1000);
    out.streaming = timed(lists, listing, look_us);
    out.stream_stopped_by_deadline = wall_seconds() >= deadline;
    done = true;
    streamer.join();
    out.stream_reads = reads;
    if (failed && out.streaming.error.empty())
        out.streaming.error = "streamer: " + stream_error;
    return out;
}
