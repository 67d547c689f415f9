// A TCP proxy on 127.0.0.1 that holds every byte for a fixed time in each
// direction before passing it on, so that a loopback server looks like one
// a round trip away (home WiFi: about 10 ms). Bandwidth is not limited:
// bytes are queued with the time they arrived and sent when they are due.
// The kernel completes the TCP handshake with the proxy at once, so the
// client's first bytes on a connection are held one round trip more, as
// they would be behind a real handshake.
// It counts the connections it accepted, which is how the benchmark sees
// whether a client reuses its connection. TLS passes through untouched.
#ifndef KOLV_BENCH_DELAY_PROXY_H
#define KOLV_BENCH_DELAY_PROXY_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DelayProxy {
public:
    // Forwards 127.0.0.1:port() to 127.0.0.1:target_port, delaying each
    // direction by half of rtt_ms. port() is the first free port of
    // port_low-port_high, or one of the kernel's choice when both are 0.
    DelayProxy(int target_port, double rtt_ms, int port_low = 0, int port_high = 0);
    ~DelayProxy();
    DelayProxy(const DelayProxy &) = delete;
    DelayProxy &operator=(const DelayProxy &) = delete;

    // The listening port; 0 when the proxy could not start (error() says why).
    int port() const { return port_; }
    const std::string &error() const { return error_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    // While held, nothing the server sends reaches a client (it is kept
    // and goes on once released): a server that has stopped answering.
    void hold(bool on) { held_ = on; }

private:
    struct Link;
    void accept_loop();

    int target_port_;
    long long rtt_us_;
    int listen_fd_ = -1;
    int wake_fd_[2] = {-1, -1};  // written to end accept_loop
    int port_ = 0;
    std::string error_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> held_{false};
    std::thread acceptor_;
    std::mutex links_mu_;
    std::vector<std::unique_ptr<Link>> links_;
};

#endif
