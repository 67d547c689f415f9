/*
 * Accepts connections one at a time on a background thread, sends each the fixed head, and then
 * uses a poll on the client both as the delay between body bytes and as the check for its
 * departure. The destructor sets the stop flag, wakes the thread and joins it.
 */
#include "trickle_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_port.h"

TrickleServer::TrickleServer(std::string head, std::string body, int gap_ms)
    : head_(std::move(head)), body_(std::move(body)), gap_ms_(gap_ms)
{
    listen_fd_ = loopback_socket(8, &port_);
    if (listen_fd_ >= 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

TrickleServer::~TrickleServer()
{
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    // Closed only after the join, so the thread never polls a descriptor number that has been
    // reused.
    close(listen_fd_);
}

std::string TrickleServer::url(const std::string &path) const
{
    return loopback_url(port_, path);
}

void TrickleServer::serve()
{
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 200 ms limit brings the loop back to look at stop_ even when nobody connects.
        if (poll(&p, 1, 200) <= 0)
            continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char rq[65536];
        pollfd r{fd, POLLIN, 0};
        if (poll(&r, 1, 5000) == 1)
            (void)!read(fd, rq, sizeof rq);
        bool alive = send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) == (ssize_t)head_.size();
        // One byte per gap; without a body the connection just stays open,
        // until the client closes it (readable with 0 bytes) or the test ends.
        for (size_t i = 0; alive && !stop_; i++) {
            pollfd c{fd, POLLIN, 0};
            // A timeout means the gap has passed; data from the client is discarded and ends the
            // gap early.
            if (poll(&c, 1, gap_ms_) == 1 && read(fd, rq, sizeof rq) <= 0)
                break;
            if (i < body_.size())
                alive = send(fd, body_.data() + i, 1, MSG_NOSIGNAL) == 1;
            else if (!body_.empty())
                break;
        }
        close(fd);
    }
}
