// A loopback server for the faults a canned reply cannot show: each
// accepted connection goes to a function of the test, on a thread of its
// own, which reads and writes the socket as the fault needs (keep the
// connection, send an answer nobody asked for, reset it with SO_LINGER 0,
// swallow a large body). It counts the connections it accepted.
#ifndef TAVRIK_ENGINE_TEST_SCRIPT_SERVER_H
#define TAVRIK_ENGINE_TEST_SCRIPT_SERVER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptServer {
public:
    // connection counts from 0 in the order of acceptance.
    using Handler = std::function<void(int fd, int connection)>;
    explicit ScriptServer(Handler handler);
    // Shuts every open connection down and waits for the handlers. The
    // server closes each connection when its handler returns.
    ~ScriptServer();
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;

    std::string url(const std::string &path) const;
    int connections() const { return accepted_; }

private:
    void serve();

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex lock_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread thread_;
};

// The head of the next request on fd, blank line included; "" when the
// peer closed or nothing came for 10 s.
std::string read_head(int fd);
// The value of the head's Content-Length, 0 when absent.
size_t content_length_of(const std::string &head);
// Reads and returns exactly n bytes (fewer when the peer closed).
std::string read_exactly(int fd, size_t n);
bool send_all(int fd, const std::string &bytes);
// Makes the close after the handler returns a reset, not an orderly end.
void reset_on_close(int fd);

#endif
