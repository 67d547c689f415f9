// The progress bar of a download, drawn on stderr (a terminal) by a thread
// of its own that watches the size of the download's temporary file: the
// library keeps the calling thread until the whole file has arrived.
#ifndef KOLV_TOOL_PROGRESS_H
#define KOLV_TOOL_PROGRESS_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kolv_tool {

class Progress {
public:
    // Watches file; total is the expected size, -1 when unknown.
    Progress(std::string file, long long total);
    ~Progress();
    // Stops watching; on success draws the bar full (done bytes), then ends
    // the line.
    void finish(bool ok, long long done);

private:
    void watch();
    void draw(long long bytes);

    std::string file_;
    long long total_;
    size_t drawn_ = 0;  // length of the line drawn last
    bool stop_ = false;
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// "812.3 KiB" and the like.
std::string human_size(long long bytes);

}  // namespace kolv_tool

#endif
