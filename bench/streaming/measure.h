// Clocks, sample statistics and the connection count read from a server's
// access log, for the streaming benchmark.
#ifndef KOLV_BENCH_STREAMING_MEASURE_H
#define KOLV_BENCH_STREAMING_MEASURE_H

#include <string>
#include <vector>

// Wall-clock seconds on a monotonic clock.
double wall_seconds();
// CPU seconds of the whole process so far, in user mode and in all.
struct CpuTime {
    double user = 0, total = 0;
};
CpuTime cpu_seconds();

// Latencies in seconds; percentiles by nearest rank (p in 0..100).
struct Samples {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double percentile(double p) const;
    double median() const { return percentile(50); }
};

// What a server logged about a client's connections.
struct Logged {
    int connections = 0;  // distinct connections
    int resumed = 0;      // of them, TLS connections that resumed a session
    int unauthorized = 0; // 401 answers (authentication round trips)
};

// The access logs of the loopback starters end each line with "conn=ID",
// one ID per connection (nginx's connection number, Apache's client port),
// over TLS followed by "resumed=r" (nginx) or "session=Resumed" (Apache).
// mark() remembers where the log ends; since_mark() waits until the server
// has logged what is still in flight and reads what was written after it.
class AccessLog {
public:
    explicit AccessLog(std::string path) : path_(std::move(path)) {}
    void mark();
    Logged since_mark() const;

private:
    std::string path_;
    long long mark_ = 0;
};

#endif
