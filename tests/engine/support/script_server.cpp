/*
 * Accepts loopback connections on one thread and runs the test's handler for each on another. The
 * accept loop and the handler threads share fds_, the list of open sockets, under lock_; the
 * destructor uses it to wake handlers that block on a socket. The free functions below are for
 * handlers, to read a request piece by piece and to answer or reset it.
 */
#include "script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>

namespace {

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

}  // namespace

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port was left 0, so the system picks a free one and getsockname reads it back into a. If
    // a step fails, no thread starts and port_ stays 0.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0 && listen(listen_fd_, 64) == 0) {
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
}

ScriptServer::~ScriptServer() {
    stop_ = true;
    // The accept thread ends first, so that threads_ and fds_ gain no more entries. The handlers
    // are joined without the lock, because each needs it to take its socket off the list.
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        for (int fd : fds_) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread &t : threads_) {
        t.join();
    }
    close(listen_fd_);
}

void ScriptServer::serve() {
    while (!stop_) {
        // The short wait lets the loop see stop_ within about 20 ms when nobody connects.
        if (!readable(listen_fd_, 20)) {
            continue;
        }
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        int n = accepted_++;
        std::lock_guard<std::mutex> g(lock_);
        fds_.push_back(fd);
        threads_.emplace_back([this, fd, n] {
            handler_(fd, n);
            std::lock_guard<std::mutex> h(lock_);
            // Taken off the list and closed under one lock, so the destructor cannot shut down a
            // descriptor number that has since been reused.
            fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
            close(fd);
        });
    }
}

std::string ScriptServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string read_head(int fd) {
    std::string got;
    char c;
    // A byte at a time: whatever follows the head stays in the socket.
    while (got.size() < 65536 && readable(fd, 10000) && read(fd, &c, 1) == 1) {
        got.push_back(c);
        if (got.size() >= 4 && got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) {
            return got;
        }
    }
    return "";
}

size_t content_length_of(const std::string &head) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        // Steps past the line end, so the search begins after the request line and compares at the
        // start of each line.
        at += 2;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) {
            return strtoull(head.c_str() + at + 15, nullptr, 10);
        }
    }
    return 0;
}

std::string read_exactly(int fd, size_t n) {
    std::string got;
    char buf[65536];
    while (got.size() < n && readable(fd, 10000)) {
        size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
        ssize_t r = read(fd, buf, want);
        if (r <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool send_all(int fd, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process.
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

void reset_on_close(int fd) {
    // Linger switched on with a time of 0 makes close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}
