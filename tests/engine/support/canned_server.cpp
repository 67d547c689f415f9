/*
 * Plays a fixed list of replies from a background thread, one connection per reply and in order,
 * and records each request for the test to inspect. The destructor has two ways to wake the
 * thread: shutting down the listening socket ends a wait for a client, and a byte in the stop_
 * pipe ends a held connection. The functions at the end take recorded requests apart.
 */
#include "canned_server.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include "loopback_port.h"

namespace {

// Waits at most ms (10 s by default) for fd to become readable.
bool readable(int fd, int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Searching from the first line break skips the request line. The name matches in any case, and a
// missing header counts as length 0.
size_t content_length(const std::string &head) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) {
            return strtoul(head.c_str() + at + 15, nullptr, 10);
        }
    }
    return 0;
}

// Returns whatever has arrived when the client closes or stays silent for 10 seconds, so the
// result may be incomplete.
std::string read_request(int fd, bool head_only) {
    std::string got;
    char buf[8192];
    size_t end = std::string::npos;
    while (end == std::string::npos && readable(fd)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return got;
        }
        got.append(buf, static_cast<size_t>(n));
        end = got.find("\r\n\r\n");
    }
    if (end == std::string::npos || head_only) {
        return got;
    }
    // The first reads may already hold part of the body, so the total is what counts. With the
    // blank line found at 33 and a length of 5, want is 33 + 4 + 5 = 42. The end + 2 keeps the
    // line break of the last header.
    size_t want = end + 4 + content_length(got.substr(0, end + 2));
    while (got.size() < want && readable(fd)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::vector<CannedReply> plain(std::vector<std::string> replies) {
    std::vector<CannedReply> out;
    for (std::string &r : replies) {
        out.push_back({std::move(r)});
    }
    return out;
}

}  // namespace

CannedServer::CannedServer(std::vector<std::string> replies) : CannedServer(plain(std::move(replies))) {}

CannedServer::CannedServer(std::vector<CannedReply> replies) : replies_(std::move(replies)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        return;
    }
    listen_fd_ = loopback_socket(8, &port_);
    if (listen_fd_ >= 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

CannedServer::~CannedServer() {
    shutdown(listen_fd_, SHUT_RDWR);
    // The byte is never read, so stop_[0] stays readable and every later hold returns at once too.
    if (stop_[1] >= 0) {
        (void)!write(stop_[1], "x", 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    close(listen_fd_);
    for (int fd : stop_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void CannedServer::serve() {
    for (const CannedReply &canned : replies_) {
        const std::string &reply = canned.bytes;
        // Ten seconds without a client end the whole run, leaving the remaining replies unused.
        if (!readable(listen_fd_)) {
            return;
        }
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::string rq = read_request(fd, canned.after_head);
        {
            // Stored before the reply goes out, so a client that has its answer will find its
            // request in requests().
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(rq);
        }
        size_t off = 0;
        while (off < reply.size()) {
            // send may take only part of the bytes, hence the loop over off.
            ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            off += static_cast<size_t>(n);
        }
        if (canned.hold_open) {
            hold(fd);
        }
        shutdown(fd, SHUT_WR);
        // Whatever the client still sends must not turn the close into a
        // reset that could cut off the reply.
        char sink[4096];
        while (readable(fd, 100) && read(fd, sink, sizeof sink) > 0) {
        }
        close(fd);
    }
}

void CannedServer::hold(int fd) {
    char sink[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // The order matters: with no stop event, the wakeup came from fd, so the read does not
        // block. It returns 0 once the client closes.
        if (poll(p, 2, -1) < 0 || p[1].revents != 0 || read(fd, sink, sizeof sink) <= 0) {
            return;
        }
    }
}

std::string CannedServer::url(const std::string &path) const {
    return loopback_url(port_, path);
}

std::vector<std::string> CannedServer::requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

// Gives the header lines without the request line. Without a blank line end is npos and end + 2
// wraps to 1, which at is never below, so the result is empty.
std::vector<std::string> head_lines(const std::string &rq) {
    std::vector<std::string> lines;
    size_t end = rq.find("\r\n\r\n");
    size_t at = rq.find("\r\n") + 2;
    while (at < end + 2) {
        size_t next = rq.find("\r\n", at);
        lines.push_back(rq.substr(at, next - at));
        at = next + 2;
    }
    return lines;
}

bool has_line(const std::string &rq, const std::string &prefix) {
    for (const std::string &l : head_lines(rq)) {
        // Searching backwards from position 0 tests only the start of the line; case counts.
        if (l.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string body_of(const std::string &rq) {
    size_t end = rq.find("\r\n\r\n");
    return end == std::string::npos ? "" : rq.substr(end + 4);
}
