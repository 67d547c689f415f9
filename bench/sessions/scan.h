// The workloads of the sessions benchmark that move data: the media scan
// (list every folder, read the first 64 KiB of every track) through the
// library's sessions or through parallel curl processes, and random reads
// whose every byte is checked.
#ifndef KOLV_BENCH_SESSIONS_SCAN_H
#define KOLV_BENCH_SESSIONS_SCAN_H

#include <memory>
#include <string>
#include <vector>

#include "tavrik_curl.h"
#include "tree.h"

// Where the clients talk to: "http(s)://127.0.0.1:PORT/dav/" and the CA.
struct Target {
    std::string base_url, ca_file;
};

// Curl engines for n sessions: one shared by all, or one each.
class Engines {
public:
    Engines(const Target &t, int n, bool shared);
    ~Engines();
    const tavrik_http *at(int i) const;
    bool ok() const { return !engines_.empty() && engines_.back() != nullptr; }

private:
    std::vector<tavrik_curl *> engines_;
};

struct Outcome {
    double seconds = 0;
    long done = 0;   // files scanned or reads made
    long wrong = 0;  // reads that brought other bytes than the file's
    std::string error;
};

// The scan with `threads` threads, each on a session of its own; the
// folders are taken from one queue.
Outcome scan_sessions(const Library &lib, const Target &t, int threads, bool shared_engine);
// The scan split over `processes` processes, each with one curl handle
// (PROPFIND of its folders, then a ranged GET per track).
Outcome scan_curl_processes(const Library &lib, const Target &t, int processes);
// `reads` random windows (1 byte to 256 KiB) of the big file on each of
// `threads` sessions, each into its own buffer, every byte compared.
Outcome random_reads(const Library &lib, const Target &t, int threads, int reads);

#endif
