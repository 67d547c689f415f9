// The sockets of an engine's connections, so that a kept connection can be
// looked at before curl sends a request on it again.
//
// An HTTP/1.x connection that became readable while it sat idle holds an
// answer nobody asked for (or the start of one): curl would take it for the
// answer to the next request. Curl tells a pre-request callback only the
// ports of the connection it picked, so the engine opens and closes the
// sockets itself (curl's open and close socket callbacks) and finds the
// socket by its ports.
#ifndef TAVRIK_CURL_SOCKETS_H
#define TAVRIK_CURL_SOCKETS_H

#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace tavrik_curl_detail {

class SocketRegistry {
public:
    // Sets the open and close socket callbacks on easy.
    CURLcode attach(CURL *easy);

    // True when the connection between local_port and peer_port is known to
    // carry HTTP/1.x (or not known at all) and has bytes waiting (or an
    // error) before its request went out.
    bool unread_bytes(int local_port, int peer_port);

    // After a transfer on easy: whether its connection multiplexes streams
    // (HTTP/2), where bytes the server sends between requests are normal.
    void note_protocol(CURL *easy);

    curl_socket_t open(curl_sockaddr *address);
    int close(curl_socket_t fd);

private:
    struct Entry {
        curl_socket_t fd;
        int local_port = 0;  // 0 until first looked up
        int peer_port = 0;
        bool multiplexed = false;
    };
    Entry *find_locked(int local_port, int peer_port);  // lock_ held

    std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace tavrik_curl_detail

#endif
