// The progress line of a transfer, drawn on stderr by a thread of its own
// (the library keeps the calling thread for a whole request): bytes, share,
// rate, time left and the name. Only on a terminal and without -q: a pipe or
// a log file gets nothing.
#ifndef KOLV_TOOL_PROGRESS_H
#define KOLV_TOOL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "args.h"

namespace kolv_tool {

class Progress {
public:
    // name: what is transferred; total: the expected size, -1 when unknown;
    // done: bytes already there before this run (a resumed download), which
    // count for the share but not for the rate.
    Progress(std::string name, long long total, long long done = 0);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Where the count comes from: the size of a file that the library
    // writes, or update() from the caller (an upload's source). Without
    // either only the time runs.
    void watch_file(std::string file);
    void update(long long bytes);
    // Stops; on success draws the final line with done bytes, then ends the
    // line.
    void finish(bool ok, long long done);

private:
    void run();
    void draw(long long bytes, bool final);
    long long current();

    std::string name_;
    long long total_;
    long long start_bytes_;
    std::chrono::steady_clock::time_point started_;
    std::string file_;
    std::atomic<bool> counted_{false};
    std::atomic<long long> bytes_;
    size_t drawn_ = 0;  // length of the line drawn last
    bool stop_ = false;
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Whether to draw progress: stderr is a terminal and -q/--quiet not given.
bool progress_wanted(const Args &args);

// "812.3 KiB" and the like.
std::string human_size(long long bytes);

}  // namespace kolv_tool

#endif
