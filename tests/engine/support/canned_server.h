// A one-thread HTTP server on 127.0.0.1 that answers each connection with
// the next canned reply, byte for byte, and records the raw request it got
// (head and body). For what a real server will not do on demand: exact
// request bytes, interim responses, trailers, truncated bodies.
#ifndef TAVRIK_ENGINE_TEST_CANNED_SERVER_H
#define TAVRIK_ENGINE_TEST_CANNED_SERVER_H

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CannedServer {
public:
    // One reply per connection, in order; the connection is closed after it.
    explicit CannedServer(std::vector<std::string> replies);
    // Answers each connection with respond(the raw request), on the server's
    // thread, until destroyed (or 10 s without a connection).
    using Responder = std::function<std::string(const std::string &request)>;
    explicit CannedServer(Responder respond);
    ~CannedServer();
    CannedServer(const CannedServer &) = delete;
    CannedServer &operator=(const CannedServer &) = delete;

    std::string url(const std::string &path) const;
    // The requests received so far, each head and body as sent.
    std::vector<std::string> requests();

private:
    void start();
    void serve();

    std::vector<std::string> replies_;
    Responder respond_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

#endif
