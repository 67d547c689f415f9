// A one-thread HTTP server on 127.0.0.1 that answers each connection with
// the next canned reply, byte for byte, and records the raw request it got
// (head and body). For what a real server will not do on demand: exact
// request bytes, interim responses, trailers, truncated bodies, hostile
// challenges and framing.
#ifndef TAVRIK_ENGINE_TEST_CANNED_SERVER_H
#define TAVRIK_ENGINE_TEST_CANNED_SERVER_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One reply and how it is delivered.
struct CannedReply {
    std::string bytes;
    // Answers once the request head is in, without waiting for the body, as
    // a server refusing an Expect line or a request's credentials does.
    bool after_head = false;
    // Keeps the connection open after the reply until the client closes it
    // or the server is destroyed, so that a client that waits for more
    // (rather than ending the exchange on what it got) would wait for ever.
    bool hold_open = false;
};

class CannedServer {
public:
    // One reply per connection, in order; the connection is closed after it.
    explicit CannedServer(std::vector<std::string> replies);
    explicit CannedServer(std::vector<CannedReply> replies);
    ~CannedServer();
    CannedServer(const CannedServer &) = delete;
    CannedServer &operator=(const CannedServer &) = delete;

    std::string url(const std::string &path) const;
    // The requests received so far, each head and body as sent (a reply
    // given after the head records the head and whatever came with it).
    std::vector<std::string> requests();

private:
    void serve();
    // Until the client closes fd or the server is being destroyed.
    void hold(int fd);

    std::vector<CannedReply> replies_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};  // written to by the destructor to end a hold
    int port_ = 0;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The header lines of a raw request as the server got it, without the
// request line.
std::vector<std::string> head_lines(const std::string &rq);
// Whether a header line of rq begins with prefix.
bool has_line(const std::string &rq, const std::string &prefix);
// What follows the head of rq.
std::string body_of(const std::string &rq);

#endif
