// What a media player does to a server, run on either client of clients.h:
// a run of sequential ranged reads, random seeks, a whole download, and
// folder listings while another thread streams.
#ifndef KOLV_BENCH_STREAMING_WORKLOADS_H
#define KOLV_BENCH_STREAMING_WORKLOADS_H

#include <string>

#include "clients.h"
#include "measure.h"

struct Run {
    std::string error;  // empty when every request succeeded
    double seconds = 0;  // wall clock of the whole run
    double cpu = 0;      // CPU seconds of the process during the run
    double user_cpu = 0; // of them in user mode
    long long bytes = 0;
    Samples latency;     // seconds per request
};

// A run that could not start.
inline Run failed(const std::string &error)
{
    Run r;
    r.error = error;
    return r;
}

// count reads of size bytes each, back to back from offset 0.
Run sequential_reads(StreamClient &c, const std::string &path, int count, long long size);
// count reads of size bytes at offsets drawn from a fixed seed (the same
// for every client) within a file of file_size bytes.
Run random_seeks(StreamClient &c, const std::string &path, long long file_size, int count,
                 long long size);
// The whole file into local, removed afterwards.
Run whole_download(StreamClient &c, const std::string &path, const std::string &local);

struct ListRun {
    Run alone;           // listings with nothing else going on
    Run read_alone;      // a few reads of read_size with nothing else going on
    Run streaming;       // the same while another thread reads flat out
    long long stream_reads = 0;
    bool stream_stopped_by_deadline = false;  // a listing waited till then
};
// lists Depth 1 listings of folder, first alone, then a few reads alone,
// then the listings again while a second thread
// reads path in sequential windows of read_size (wrapping at file_size)
// until the listings are done or deadline_s seconds have passed.
ListRun list_while_streaming(LibraryClient &c, const std::string &folder, const std::string &path,
                             long long file_size, long long read_size, int lists,
                             double deadline_s);

#endif
