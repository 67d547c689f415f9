/*
 * Answers HTTP requests on loopback from files on disk, in a forked child with one detached thread
 * per connection. serve_multistatus listens, forks and accepts; serve_connection cuts requests out
 * of the byte stream and looks up the file for the first path segment; send_file streams it
 * through send_all. The threads share the route map and read it without a lock, so it must not
 * change while they run.
 */
#include "serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// send may take only part of the data, so the loop moves on by what it took. MSG_NOSIGNAL turns a
// client that hung up into a false result, where SIGPIPE would end the whole child.
bool send_all(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

bool send_file(int fd, const std::string &path, bool chunked)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fseek(f, 0, SEEK_END);
    long long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    std::string head =
        "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n"
                    : "Content-Length: " + std::to_string(size) + "\r\n";
    head += "\r\n";
    bool ok = send_all(fd, head.data(), head.size());
    static thread_local char buf[65536 + 16];
    while (ok) {
        size_t n = fread(buf + 8, 1, 65536, f);
        if (n == 0)
            break;
        if (chunked) {
            char len[16];
            // A 100000-byte file goes out as two chunks headed 10000 and 86a0, hex for 65536 and
            // 34464.
            int l = snprintf(len, sizeof len, "%zx\r\n", n);
            ok =
                send_all(fd, len, (size_t)l) && send_all(fd, buf + 8, n) && send_all(fd, "\r\n", 2);
        } else {
            ok = send_all(fd, buf + 8, n);
        }
    }
    fclose(f);
    return ok && (!chunked || send_all(fd, "0\r\n\r\n", 5));
}

// One connection: requests one after the other, each answered whole.
void serve_connection(int fd, const std::map<std::string, std::string> *routes, bool chunked)
{
    std::string in;
    char buf[8192];
    for (;;) {
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t k = recv(fd, buf, sizeof buf, 0);
            if (k <= 0) {
                close(fd);
                return;
            }
            in.append(buf, (size_t)k);
        }
        std::string head = in.substr(0, end + 4);
        size_t body = 0, cl = head.find("Content-Length:");
        if (cl == std::string::npos)
            cl = head.find("content-length:");
        if (cl != std::string::npos)
            body = strtoul(head.c_str() + cl + 15, nullptr, 10);
        while (in.size() < end + 4 + body) {
            ssize_t k = recv(fd, buf, sizeof buf, 0);
            if (k <= 0) {
                close(fd);
                return;
            }
            in.append(buf, (size_t)k);
        }
        // Bytes past this request stay in the buffer, so a pipelined request is picked up on the
        // next pass.
        in.erase(0, end + 4 + body);
        // For "PROPFIND /big/ HTTP/1.1" sp is 8 and seg is 13, so the segment is the 3 characters
        // from 10, "big".
        size_t sp = head.find(' '), seg = head.find('/', sp + 2);
        std::string first = head.substr(sp + 2, seg == std::string::npos ? 0 : seg - sp - 2);
        auto it = routes->find(first);
        if (it == routes->end()) {
            const char nf[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            if (!send_all(fd, nf, sizeof nf - 1))
                break;
            continue;
        }
        if (!send_file(fd, it->second, chunked))
            break;
    }
    close(fd);
}

}  // namespace

pid_t serve_multistatus(int port, const std::map<std::string, std::string> &routes, bool chunked)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening before the fork lets clients connect as soon as the caller has the pid.
    if (bind(ls, (sockaddr *)&a, sizeof a) != 0 || listen(ls, 64) != 0) {
        close(ls);
        return -1;
    }
    pid_t pid = fork();
    // A failed fork takes this branch too and hands its -1 to the caller.
    if (pid != 0) {
        close(ls);
        return pid;
    }
    for (;;) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The child never leaves this loop, so its copy of routes stays valid for the threads.
        std::thread(serve_connection, fd, &routes, chunked).detach();
    }
}
