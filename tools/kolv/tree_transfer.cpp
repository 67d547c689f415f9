/*
 * Spreads file jobs over threads that draw indexes from one atomic counter, so each job is taken
 * at most once and a thread with small files takes more. Results are added under a mutex to a
 * TransferCount, which may already hold kept files from the caller. report_transfer turns it into
 * the summary and exit status once run_jobs has returned.
 */
#include "tree_transfer.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "dav.h"
#include "progress.h"
#include "report.h"

namespace kolv_tool {

int jobs_option(const Args &args)
{
    if (!args.has("--jobs"))
        return kDefaultJobs;
    std::string text = args.value("--jobs");
    // "8x" leaves end at the x and is refused. A number too large for long comes back as LONG_MAX
    // and fails the upper bound.
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 1 || n > kMostJobs) {
        complain("--jobs", "give 1 to " + std::to_string(kMostJobs) + " parallel transfers");
        return -1;
    }
    return (int)n;
}

void run_jobs(const Args &args, const Session &session, int workers,
              const std::vector<FileJob> &jobs, const std::function<int(const FileJob &)> &run,
              TransferCount *count)
{
    long long total = 0;
    for (const FileJob &j : jobs)
        total += j.size > 0 ? j.size : 0;
    std::unique_ptr<Progress> bar;
    if (progress_wanted(args) && !jobs.empty())
        bar.reset(new Progress(std::to_string(jobs.size()) + " files", total));
    std::atomic<size_t> next{0};
    std::atomic<long long> done_bytes{0};
    std::mutex lock;
    auto work = [&]() {
        for (size_t i; (i = next++) < jobs.size();) {
            int rc = run(jobs[i]);
            long long bytes = jobs[i].size > 0 ? jobs[i].size : 0;
            // Failed and kept jobs add their bytes too, as total includes them.
            if (bar)
                bar->update(done_bytes += bytes);
            std::lock_guard<std::mutex> g(lock);
            if (rc == 0) {
                count->files++;
                count->bytes += bytes;
            } else if (rc == kJobKept) {
                count->kept++;
            } else {
                count->failed++;
                // First in order of completion, not in the order of the list.
                if (!count->first_failure)
                    count->first_failure = rc;
            }
        }
    };
    // An empty list gives 0 workers, so work() runs on the calling thread and returns at once.
    if (workers > (int)jobs.size())
        workers = (int)jobs.size();
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; w++)
            threads.emplace_back([&]() {
                kolv_session *ks = session.open_worker();
                if (!ks)
                    return;  // the others carry the jobs; the reason is on stderr
                use_session(ks);
                work();
                // Detached before it is freed, so the thread does not keep a dangling session.
                use_session(nullptr);
                kolv_session_free(ks);
            });
        // The threads use locals of this function by reference, and the code below reads count
        // without the lock.
        for (std::thread &t : threads)
            t.join();
        // Jobs no worker could take (no session at all) are failures too.
        for (size_t i = next.load(); i < jobs.size(); i++) {
            // If no session opens for 5 jobs, next is still 0 and all 5 count as failed. One
            // working thread is enough to leave nothing here.
            count->failed++;
            if (!count->first_failure)
                count->first_failure = kExitUsage;
        }
    }
    if (bar)
        bar->finish(count->failed == 0, done_bytes.load());
}

int report_transfer(const Args &args, const char *verb, const TransferCount &count)
{
    if (!args.has("--quiet")) {
        fprintf(stderr, "kolv: %lld files (%s) %s", count.files, human_size(count.bytes).c_str(),
                verb);
        if (count.kept)
            fprintf(stderr, ", %lld kept", count.kept);
        if (count.failed)
            fprintf(stderr, ", %lld failed", count.failed);
        fputc('\n', stderr);
    }
    // Kept files alone still give 0.
    return count.failed ? count.first_failure : 0;
}

}  // namespace kolv_tool
