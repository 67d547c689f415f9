/*
 * Measures what a hanging read does to its surroundings: how long a stat on a second session of
 * the same engine takes, and how soon a cancel brings the read back. Both workloads repeat one
 * cycle: start_hung_read warms the connection, holds the proxy and starts the read on a thread;
 * the workload then waits, measures, cancels and joins. The join must come before the next try,
 * which reuses the same HungRead. The first error ends the tries.
 */
#include "stall.h"

#include <chrono>
#include <thread>
#include <vector>

#include "kolv.h"

namespace {

// A stall limit for engines that cannot be cancelled, so a try ends at all.
const long kStallMs = 3000;

kolv_session *session_on(const tavrik_http *x, const Target &t);

// A session on held's engine whose reads the proxy can hold.
struct HungRead {
    // The read's thread uses s, buf and rc, so it must be joined before this object goes. rc is
    // read only after the join, while returned is atomic because it is polled during the read.
    Engines engines;
    kolv_session *s = nullptr;
    std::thread t;
    int rc = 1;
    std::atomic<bool> returned{false};
    std::vector<char> buf = std::vector<char>(64 * 1024);

    explicit HungRead(const Target &held) : engines(held, 1, true)
    {
        if (engines.ok())
            s = session_on(engines.at(0), held);
    }
};

// A good read first (the connection is made and warm), then the hold, then
// the read that hangs.
std::string start_hung_read(const Library &lib, DelayProxy *proxy, HungRead *h)
{
    // The previous try left the proxy holding, which would block the warm-up read too.
    proxy->hold(false);
    size_t got = 0;
    std::string path = "/" + lib.big;
    if (kolv_session_read(h->s, path.c_str(), 0, h->buf.data(), 4096, &got, nullptr) != KOLV_OK)
        return std::string("warm-up read: ") + kolv_session_error(h->s);
    proxy->hold(true);
    h->returned = false;
    // path is captured by value because this function returns while the thread is still reading.
    h->t = std::thread([h, path] {
        size_t n = 0;
        h->rc = kolv_session_read(h->s, path.c_str(), 1 << 20, h->buf.data(), h->buf.size(), &n,
                                  nullptr);
        h->returned = true;
    });
    return "";
}

kolv_session *session_on(const tavrik_http *x, const Target &t)
{
    kolv_session *s = kolv_session_new(x);
    if (s && (kolv_session_set_server(s, t.base_url.c_str()) != KOLV_OK ||
              kolv_session_set_timeouts(s, 0, kStallMs, 0) != KOLV_OK)) {
        // A session that is only half set up is given up, so callers need to test for null alone.
        kolv_session_free(s);
        return nullptr;
    }
    return s;
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool engine_cancels(const Target &t)
{
    Engines e(t, 1, true);
    const tavrik_http *x = e.ok() ? e.at(0) : nullptr;
    return x && TAVRIK_HTTP_REACHES(x, tavrik_http, caps) && (x->caps & TAVRIK_HTTP_CAP_CANCEL);
}

Latencies stat_beside_hung_read(const Library &lib, const Target &held, DelayProxy *proxy,
                                const Target &direct, int tries)
{
    Latencies out;
    HungRead h(held);
    if (!h.engines.ok())
        return Latencies{{}, "cannot create the curl engine"};
    kolv_session *b = session_on(h.engines.at(0), direct);
    std::string track = "/" + lib.track(0, 0);
    for (int i = 0; i < tries && out.error.empty() && h.s && b; i++) {
        out.error = start_hung_read(lib, proxy, &h);
        if (!out.error.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kolv_entry e;
        auto t0 = std::chrono::steady_clock::now();
        int rc = kolv_session_stat(b, track.c_str(), &e);
        double ms = ms_since(t0);
        // Sampled before the cancel, which would itself make the read return. If the stat had to
        // wait until the read ended at its stall limit, this is false and the try becomes an
        // error, not a sample.
        bool hung = !h.returned;
        kolv_session_cancel(h.s);
        h.t.join();
        if (rc != KOLV_OK)
            out.error = std::string("stat: ") + kolv_session_error(b);
        else if (!hung)
            out.error = "the read did not hang";
        else
            out.ms.add(ms);
    }
    proxy->hold(false);
    if (!h.s || !b)
        out.error = "cannot open the sessions";
    // Both sessions go before h, whose engine they use, is destroyed at the end of the function.
    kolv_session_free(h.s);
    kolv_session_free(b);
    return out;
}

Latencies cancel_latency(const Library &lib, const Target &held, DelayProxy *proxy, int tries,
                         int after_ms)
{
    Latencies out;
    HungRead h(held);
    if (!h.engines.ok())
        return Latencies{{}, "cannot create the curl engine"};
    for (int i = 0; i < tries && out.error.empty() && h.s; i++) {
        out.error = start_hung_read(lib, proxy, &h);
        if (!out.error.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        auto t0 = std::chrono::steady_clock::now();
        kolv_session_cancel(h.s);
        h.t.join();
        out.ms.add(ms_since(t0));
        // A read that ended by itself before the cancel, for example at the stall limit, shows up
        // here by its code. Its time is already among the samples, but the error is set as well.
        if (h.rc != KOLV_ERR_CANCELLED)
            out.error = std::string("the read ended ") + kolv_strerror(h.rc) + ": " +
                        kolv_session_error(h.s);
    }
    proxy->hold(false);
    if (!h.s)
        out.error = "cannot open the session";
    kolv_session_free(h.s);
    return out;
}
