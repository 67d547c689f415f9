/*
 * Lists the sockets curl opens, so that a connection can be found by its two ports and polled
 * before it is used again. attach points curl's socket callbacks at open and close, which add and
 * remove entries; find_locked fills in the ports at a later lookup. note_protocol marks
 * connections that unread_bytes then leaves alone. lock_ guards the list, and the registry has to
 * outlive the connections, since curl calls back into it to close them.
 */
#include "tavrik_curl_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace tavrik_curl_detail {

namespace {

extern "C" curl_socket_t on_open_socket(void *u, curlsocktype purpose, curl_sockaddr *address)
{
    // Refusing any other purpose makes curl fail that connection, so only outgoing ones are
    // listed.
    if (purpose != CURLSOCKTYPE_IPCXN) {
        return CURL_SOCKET_BAD;
    }
    return static_cast<SocketRegistry *>(u)->open(address);
}

extern "C" int on_close_socket(void *u, curl_socket_t fd)
{
    return static_cast<SocketRegistry *>(u)->close(fd);
}

int port_of(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    }
    if (a.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    }
    // An entry with port 0 still looks unresolved to find_locked, which asks for its ports again
    // at the next lookup.
    return 0;
}

}  // namespace

CURLcode SocketRegistry::attach(CURL *easy)
{
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    }
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    }
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    }
    return rc;
}

curl_socket_t SocketRegistry::open(curl_sockaddr *address)
{
    int type = address->socktype;
#ifdef SOCK_CLOEXEC
    // A host that starts programs does not hand them its connections.
    type |= SOCK_CLOEXEC;
#endif
    curl_socket_t fd = socket(address->family, type, address->protocol);
    if (fd == CURL_SOCKET_BAD) {
        return fd;
    }
    std::lock_guard<std::mutex> g(lock_);
    try {
        entries_.push_back(Entry{fd});
    } catch (const std::bad_alloc &) {
        // Unlisted, the connection is only never looked at.
    }
    return fd;
}

int SocketRegistry::close(curl_socket_t fd)
{
    {
        // The entry goes before the descriptor is closed: afterwards the system may give the same
        // number to a socket opened on another thread, and a late removal would drop that new
        // entry.
        std::lock_guard<std::mutex> g(lock_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [fd](const Entry &e) { return e.fd == fd; }),
                       entries_.end());
    }
    return ::close(fd);
}

// The pointer is good only while lock_ is held, since adding or removing entries can move them.
SocketRegistry::Entry *SocketRegistry::find_locked(int local_port, int peer_port)
{
    for (Entry &e : entries_) {
        if (e.local_port == 0) {
            sockaddr_storage local{}, peer{};
            socklen_t n = sizeof local, m = sizeof peer;
            if (getsockname(e.fd, reinterpret_cast<sockaddr *>(&local), &n) != 0 ||
                getpeername(e.fd, reinterpret_cast<sockaddr *>(&peer), &m) != 0) {
                continue;  // not connected yet
            }
            e.local_port = port_of(local);
            e.peer_port = port_of(peer);
        }
        if (e.local_port == local_port && e.peer_port == peer_port) {
            return &e;
        }
    }
    return nullptr;
}

bool SocketRegistry::unread_bytes(int local_port, int peer_port)
{
    curl_socket_t fd;
    {
        std::lock_guard<std::mutex> g(lock_);
        Entry *e = find_locked(local_port, peer_port);
        if (!e || e->multiplexed) {
            return false;
        }
        // Copied out so that the poll runs without the lock.
        fd = e->fd;
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 returns at once. Hang-ups and errors are reported even though only POLLIN is
    // asked for, so they count too; a failed poll gives false.
    return poll(&p, 1, 0) > 0;
}

void SocketRegistry::note_protocol(CURL *easy)
{
    long version = 0, local = 0, peer = 0;
    // Curl's version constants rise with the protocol, so HTTP/3 passes this test as well as
    // HTTP/2. The mark stays until the socket's entry is removed.
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peer) != CURLE_OK ||
        version < CURL_HTTP_VERSION_2_0) {
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (Entry *e = find_locked(static_cast<int>(local), static_cast<int>(peer))) {
        e->multiplexed = true;
    }
}

}  // namespace tavrik_curl_detail
