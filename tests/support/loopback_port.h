// TCP sockets on 127.0.0.1 for the tests' own servers and for the failure
// cases of clients. The port is the kernel's choice and stays taken for as
// long as the socket is open, so no other test can get it meanwhile.
#ifndef KOLV_TEST_LOOPBACK_PORT_H
#define KOLV_TEST_LOOPBACK_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A close-on-exec socket bound to 127.0.0.1 on port *port (0: one of the
// kernel's choice), listening with a queue of backlog connections; bound
// only (connections are refused) when backlog is negative. -1 when that
// failed; else *port holds the port.
inline int loopback_socket(int backlog, int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(*port));
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// "http://127.0.0.1:PORT" followed by path.
inline std::string loopback_url(int port, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A port on 127.0.0.1 that never answers. listening: connections complete
// (into the queue) but nothing reads or writes them; otherwise they are
// refused.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(loopback_socket(listening ? 16 : -1, &port_)) {}
    ~LoopbackPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;

    int port() const { return port_; }
    std::string url(const std::string &path = "/dav/x") const { return loopback_url(port_, path); }
    // Listening: whether a connection is waiting in the queue, or arrives
    // within wait_ms.
    bool has_connection(int wait_ms = 0) const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, wait_ms) == 1;
    }

private:
    int port_ = 0;
    int fd_;
};

#endif
