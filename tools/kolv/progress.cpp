#include "progress.h"

#include <stdio.h>
#include <sys/stat.h>

#include <chrono>

namespace kolv_tool {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kInterval = std::chrono::milliseconds(100);

}  // namespace

std::string human_size(long long bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = (double)bytes;
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        u++;
    }
    char buf[32];
    snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

Progress::Progress(std::string file, long long total)
    : file_(std::move(file)), total_(total), thread_(&Progress::watch, this)
{
}

Progress::~Progress()
{
    if (thread_.joinable())
        finish(false, 0);
}

void Progress::watch()
{
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        struct stat st;
        if (stat(file_.c_str(), &st) == 0)
            draw(st.st_size);
        wake_.wait_for(g, kInterval, [this] { return stop_; });
    }
}

void Progress::draw(long long bytes)
{
    std::string line;
    if (total_ > 0) {
        int filled = (int)(kBarWidth * (bytes > total_ ? 1.0 : (double)bytes / total_));
        line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
        char pct[8];
        snprintf(pct, sizeof pct, "%3d%% ", (int)(100.0 * bytes / total_ + 1e-9));
        line += pct + human_size(bytes) + " / " + human_size(total_);
    } else {
        line = human_size(bytes);
    }
    size_t len = line.size();
    if (len < drawn_)
        line += std::string(drawn_ - len, ' ');
    drawn_ = len;
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
}

void Progress::finish(bool ok, long long done)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (ok) {
        if (total_ < 0)
            total_ = done;
        draw(done);
    }
    if (drawn_ > 0)
        fputc('\n', stderr);
}

}  // namespace kolv_tool
