// Many files moved at once: a list of file jobs run by worker threads, each
// on a session of its own (so each has its own connection), with one
// progress line for the whole transfer and a count of what arrived.
#ifndef KOLV_TOOL_TREE_TRANSFER_H
#define KOLV_TOOL_TREE_TRANSFER_H

#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "session.h"

namespace kolv_tool {

constexpr int kDefaultJobs = 4;
constexpr int kMostJobs = 32;

// -j N: kDefaultJobs without it; -1 (the reason on stderr) when malformed.
int jobs_option(const Args &args);

struct FileJob {
    std::string remote;       // the remote file
    std::string local;        // the local file
    long long size = -1;      // bytes, -1 unknown
    long long mtime_ms = -1;  // the source's modification time, -1 unknown
};

struct TransferCount {
    long long files = 0, bytes = 0, failed = 0, kept = 0;
    int first_failure = 0;  // the exit status of the first failed job
};

// What a job's run returns when it kept an existing target (-n).
constexpr int kJobKept = -1;

// Runs each job with run (0, kJobKept, or an exit status with the reason
// on stderr)
// on workers threads, each on a session of its own opened from session
// (one worker: the calling thread's session). Progress over the bytes of
// all jobs on a terminal (not with -q). The counts go to count.
void run_jobs(const Args &args, const Session &session, int workers,
              const std::vector<FileJob> &jobs, const std::function<int(const FileJob &)> &run,
              TransferCount *count);

// "N files (B) got|put, K kept, F failed" on stderr (not with -q); the
// exit status: 0 when every file arrived, else the first failure's.
int report_transfer(const Args &args, const char *verb, const TransferCount &count);

}  // namespace kolv_tool

#endif
