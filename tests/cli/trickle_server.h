// A one-thread server on 127.0.0.1 for a network that barely moves: each
// connection gets a response head at once and then its body one byte every
// gap_ms, or no body at all, until the client gives up or the body ends.
#ifndef KOLV_TEST_CLI_TRICKLE_SERVER_H
#define KOLV_TEST_CLI_TRICKLE_SERVER_H

#include <atomic>
#include <string>
#include <thread>

class TrickleServer {
public:
    // head: the status line and headers, blank line included.
    TrickleServer(std::string head, std::string body, int gap_ms);
    ~TrickleServer();
    TrickleServer(const TrickleServer &) = delete;
    TrickleServer &operator=(const TrickleServer &) = delete;

    std::string url(const std::string &path) const;

private:
    void serve();

    std::string head_, body_;
    int gap_ms_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif
