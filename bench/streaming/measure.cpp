/*
 * Reads the process's clocks, ranks latency samples and counts connections in a server's access
 * log. A caller takes AccessLog::mark() before a client's work and since_mark() after it; the file
 * size saved in between is the only state. since_mark() polls until the file stops growing, then
 * parses the lines past that offset.
 */
#include "measure.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

double wall_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

CpuTime cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    CpuTime t;
    t.user = seconds(u.ru_utime);
    t.total = t.user + seconds(u.ru_stime);
    return t;
}

double Samples::percentile(double p) const
{
    if (values.empty())
        return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Adding 0.999999 before truncating rounds the rank up: the median of 5 samples has rank 2.5,
    // so 3. The clamp below gives p = 0 the first sample.
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

namespace {

long long file_size(const std::string &path)
{
    // A log that cannot be examined counts as empty.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace

void AccessLog::mark()
{
    mark_ = file_size(path_);
}

Logged AccessLog::since_mark() const
{
    // A server logs a request once its answer is out, and one that the
    // client abandoned only when it notices: wait until the log stays still.
    long long size = file_size(path_);
    // Three unchanged polls in a row end the wait, and 50 polls end it regardless: 0.3 to about 5
    // seconds.
    for (int quiet = 0, waited = 0; quiet < 3 && waited < 50; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long now = file_size(path_);
        quiet = now == size ? quiet + 1 : 0;
        size = now;
    }
    std::ifstream log(path_);
    log.seekg(mark_);
    std::set<std::string> ids;
    Logged out;
    std::string line;
    while (std::getline(log, line)) {
        // ADDRESS "REQUEST LINE" STATUS BYTES conn=ID ...
        size_t status = line.rfind("\" ");
        if (status != std::string::npos && line.compare(status + 2, 4, "401 ") == 0)
            ++out.unauthorized;
        // The ID starts after the six characters of the key and ends at the next space or the
        // line's end.
        size_t at = line.find(" conn=");
        if (at == std::string::npos)
            continue;
        // The first request of a connection tells how its handshake went.
        if (ids.insert(line.substr(at + 6, line.find(' ', at + 6) - at - 6)).second &&
            (line.find(" resumed=r", at) != std::string::npos ||
             line.find(" session=Resumed", at) != std::string::npos))
            ++out.resumed;
    }
    out.connections = static_cast<int>(ids.size());
    return out;
}
