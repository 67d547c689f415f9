/*
 * Draws a transfer's progress as one line on stderr that is overwritten in place. The constructor
 * starts a thread that redraws about every 200 ms, holding lock_ except while it waits. The byte
 * count comes from the watched file's size or from update(), whose atomics spare the transfer any
 * wait for a drawing. finish() stops and joins the thread before it draws the last line itself;
 * the destructor does the same, without that line, if nobody called it.
 */
#include "progress.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace kolv_tool {

namespace {

constexpr int kBarWidth = 20;
constexpr auto kInterval = std::chrono::milliseconds(200);
// Names longer than this are cut (at a character boundary) so that the line
// fits a narrow terminal.
constexpr size_t kNameBytes = 40;

std::string clock_text(long long seconds)
{
    char buf[32];
    if (seconds >= 3600)
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                 seconds % 60);
    else
        snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
    return buf;
}

std::string short_name(const std::string &name)
{
    if (name.size() <= kNameBytes)
        return name;
    // Leaves room for the dots, then backs off UTF-8 continuation bytes: if a two-byte character
    // starts at 36, the cut moves from 37 to 36.
    size_t cut = kNameBytes - 3;
    while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80)
        cut--;
    return name.substr(0, cut) + "...";
}

}  // namespace

// Divides by 1024 until the value is below it or TiB is reached: 1536 gives "1.5 KiB".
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

bool progress_wanted(const Args &args)
{
    return !args.has("--quiet") && isatty(STDERR_FILENO);
}

// thread_ is declared last in the class, so every member run() uses is initialized before the
// thread starts.
Progress::Progress(std::string name, long long total, long long done)
    : name_(printable(short_name(name))),
      total_(total),
      start_bytes_(done),
      started_(std::chrono::steady_clock::now()),
      bytes_(done),
      thread_(&Progress::run, this)
{
}

Progress::~Progress()
{
    if (thread_.joinable())
        finish(false, 0);
}

void Progress::watch_file(std::string file)
{
    std::lock_guard<std::mutex> g(lock_);
    file_ = std::move(file);
}

void Progress::update(long long bytes)
{
    counted_ = true;
    bytes_.store(bytes);
}

// Called with lock_ held, which guards file_. Until the watched file exists, the stored count
// stands in.
long long Progress::current()
{
    struct stat st;
    if (!file_.empty() && stat(file_.c_str(), &st) == 0)
        return (long long)st.st_size;
    return bytes_.load();
}

void Progress::run()
{
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        draw(current(), false);
        // The wait releases lock_, which lets watch_file() and finish() in; a stop ends it early.
        wake_.wait_for(g, kInterval, [this] { return stop_; });
    }
}

void Progress::draw(long long bytes, bool final)
{
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    bool known_count = counted_ || !file_.empty() || final;
    std::string line;
    if (total_ > 0 && known_count) {
        // Capped at 1, since a file that outgrew total_ would make the count of blanks in the bar
        // negative.
        double share = bytes > total_ ? 1.0 : (double)bytes / (double)total_;
        int filled = (int)(kBarWidth * share);
        char pct[8];
        // The tiny addend offsets binary rounding: 29 of 100 gives 28.999..., which would be cut
        // to 28%.
        snprintf(pct, sizeof pct, "%3d%% ", (int)(100.0 * share + 1e-9));
        line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " + pct +
               human_size(bytes) + " / " + human_size(total_);
    } else {
        line = known_count ? human_size(bytes) : (total_ >= 0 ? human_size(total_) : "");
    }
    // Bytes from an earlier run are left out, and the first 0.2 seconds give no rate because the
    // quotient would jump about.
    double rate = seconds > 0.2 ? (double)(bytes - start_bytes_) / seconds : 0;
    if (known_count && rate > 0)
        line += "  " + human_size((long long)rate) + "/s";
    if (final)
        line += "  in " + clock_text((long long)(seconds + 0.5));
    else if (known_count && total_ > 0 && rate > 0 && bytes < total_)
        line += "  ETA " + clock_text((long long)((double)(total_ - bytes) / rate + 0.5));
    else
        line += "  " + clock_text((long long)seconds);
    line += "  " + name_;
    size_t len = line.size();
    // Blanks cover the tail of a longer line drawn before, as "\r" erases nothing.
    if (len < drawn_)
        line += std::string(drawn_ - len, ' ');
    drawn_ = len;
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
}

void Progress::finish(bool ok, long long done)
{
    {
        // Set under the lock, so that the change cannot slip between the thread's test of stop_
        // and its wait and leave the wake-up unheard.
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (ok) {
        // With the size unknown until now, the final count becomes the total and the bar ends
        // full.
        if (total_ < 0)
            total_ = done;
        draw(done, true);
    }
    if (drawn_ > 0)
        fputc('\n', stderr);
}

}  // namespace kolv_tool
