#include "delay_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "loopback_port.h"

namespace {

using Clock = std::chrono::steady_clock;

int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The proxy must add the delay and nothing else: no coalescing of its own.
void no_delay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Bytes read from one side, held until due, then written to the other.
struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender closed its side
};

}  // namespace

// One accepted connection and its connection to the target: per direction a
// reader that stamps what arrives and a writer that sends it when due.
struct DelayProxy::Link {
    struct Direction {
        int from = -1, to = -1;
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Chunk> queue;
        std::thread reader, writer;
    };
    int client = -1, server = -1;
    const std::atomic<bool> *held = nullptr;  // the proxy's hold on the down direction
    std::atomic<bool> dead{false};
    std::atomic<int> ended{0};  // threads of the link that returned, of four
    Direction up, down;         // client to server, server to client

    // Either side failed or the proxy stops: wake every thread of the link.
    void kill()
    {
        dead = true;
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        for (Direction *d : {&up, &down}) {
            std::lock_guard<std::mutex> lock(d->mu);
            d->cv.notify_all();
        }
    }

    // What d.from sends is due delay after it arrived, and never before
    // not_before (the end of the handshake the client would have waited for).
    void read_side(Direction &d, Clock::duration delay, Clock::time_point not_before)
    {
        std::string buf(256 * 1024, '\0');
        for (;;) {
            ssize_t n = recv(d.from, &buf[0], buf.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                kill();
                return;
            }
            std::lock_guard<std::mutex> lock(d.mu);
            Clock::time_point due = std::max(Clock::now(), not_before) + delay;
            d.queue.push_back({due, std::string(buf.data(), static_cast<size_t>(n))});
            d.cv.notify_all();
            if (n == 0)
                return;
        }
    }

    void write_side(Direction &d)
    {
        for (;;) {
            Chunk c;
            {
                std::unique_lock<std::mutex> lock(d.mu);
                d.cv.wait(lock, [&] { return dead || !d.queue.empty(); });
                while (!dead && Clock::now() < d.queue.front().due)
                    d.cv.wait_until(lock, d.queue.front().due);
                while (!dead && &d == &down && held->load())
                    d.cv.wait_for(lock, std::chrono::milliseconds(5));
                if (dead)
                    return;
                c = std::move(d.queue.front());
                d.queue.pop_front();
            }
            if (c.bytes.empty()) {
                shutdown(d.to, SHUT_WR);
                return;
            }
            for (size_t at = 0; at < c.bytes.size();) {
                ssize_t n = send(d.to, c.bytes.data() + at, c.bytes.size() - at, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    kill();
                    return;
                }
                at += static_cast<size_t>(n);
            }
        }
    }

    void start(Clock::duration rtt)
    {
        up.from = down.to = client;
        up.to = down.from = server;
        Clock::time_point opened = Clock::now();
        for (Direction *d : {&up, &down}) {
            Clock::time_point not_before = d == &up ? opened + rtt : opened;
            d->reader = std::thread([this, d, rtt, not_before] {
                read_side(*d, rtt / 2, not_before);
                ++ended;
            });
            d->writer = std::thread([this, d] {
                write_side(*d);
                ++ended;
            });
        }
    }

    ~Link()
    {
        kill();
        for (Direction *d : {&up, &down}) {
            if (d->reader.joinable())
                d->reader.join();
            if (d->writer.joinable())
                d->writer.join();
        }
        close(client);
        close(server);
    }
};

DelayProxy::DelayProxy(int target_port, double rtt_ms, int port_low, int port_high)
    : target_port_(target_port), rtt_us_(static_cast<long long>(rtt_ms * 1000.0))
{
    int port = port_low;
    do {
        int p = port;
        listen_fd_ = loopback_socket(64, &p);
        if (listen_fd_ >= 0)
            port = p;
    } while (listen_fd_ < 0 && ++port <= port_high);
    if (listen_fd_ < 0 || pipe2(wake_fd_, O_CLOEXEC) != 0) {
        const int err = errno;
        error_ = std::string("cannot listen on 127.0.0.1");
        if (port_high > 0)
            error_ += " at a port of " + std::to_string(port_low) + "-" + std::to_string(port_high);
        error_ += std::string(": ") + strerror(err);
        return;
    }
    port_ = port;
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy()
{
    if (acceptor_.joinable()) {
        char end = 0;
        (void)!write(wake_fd_[1], &end, 1);
        acceptor_.join();
    }
    {
        std::lock_guard<std::mutex> lock(links_mu_);
        links_.clear();
    }
    for (int fd : {listen_fd_, wake_fd_[0], wake_fd_[1]})
        if (fd >= 0)
            close(fd);
}

void DelayProxy::accept_loop()
{
    const auto rtt = std::chrono::microseconds(rtt_us_);
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno == EINTR)
            continue;
        if (p[1].revents)
            return;
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++accepted_;
        int server = connect_loopback(target_port_);
        if (server < 0) {
            close(client);
            continue;
        }
        no_delay(client);
        no_delay(server);
        std::unique_ptr<Link> link(new Link);
        link->client = client;
        link->server = server;
        link->held = &held_;
        link->start(rtt);
        std::lock_guard<std::mutex> lock(links_mu_);
        // Closed links go, so that a client opening a connection per request
        // does not pile up threads.
        links_.erase(std::remove_if(links_.begin(), links_.end(),
                                    [](const std::unique_ptr<Link> &l) { return l->ended == 4; }),
                     links_.end());
        links_.push_back(std::move(link));
    }
}
