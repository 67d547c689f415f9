// The two clients the streaming benchmark compares, doing the same work:
// the library through the project's curl engine, and libcurl used directly
// with one easy handle (which keeps its connection, as a player built on
// curl would).
#ifndef KOLV_BENCH_STREAMING_CLIENTS_H
#define KOLV_BENCH_STREAMING_CLIENTS_H

#include <curl/curl.h>

#include <string>
#include <vector>

#include "tavrik_curl.h"

// Where a client talks to: the base URL of the WebDAV tree ("http(s)://
// 127.0.0.1:PORT/dav/", the server's own port or a delaying proxy's) and
// the CA to trust for https, and the user for a server that asks for
// Digest authentication (none when empty).
struct Target {
    std::string base_url;
    std::string ca_file;
    std::string user, password;
};

class StreamClient {
public:
    virtual ~StreamClient() = default;
    // Reads bytes start..end (inclusive) of the file at path (relative to
    // the base URL, no leading slash) into the client's buffer; false on
    // any failure, with error() set. bytes() is what arrived.
    virtual bool range(const std::string &path, long long start, long long end) = 0;
    // The whole file into local (replaced), false on failure.
    virtual bool download(const std::string &path, const std::string &local) = 0;
    size_t bytes() const { return bytes_; }
    const std::string &error() const { return error_; }

protected:
    size_t bytes_ = 0;
    std::string error_;
};

// The library's global client on a fresh engine of its own: kolv_set_http,
// kolv_set_server, then kolv_download_range, kolv_download_to_file and
// kolv_list. Only one may exist at a time (the library has one client).
class LibraryClient : public StreamClient {
public:
    explicit LibraryClient(const Target &t);
    ~LibraryClient() override;
    bool ok() const { return engine_ != nullptr && error_.empty(); }
    bool range(const std::string &path, long long start, long long end) override;
    bool download(const std::string &path, const std::string &local) override;
    // A Depth 1 listing of the folder; safe from any thread (the library
    // runs one operation at a time).
    bool list(const std::string &folder);

private:
    tavrik_curl *engine_ = nullptr;
};

// libcurl with one easy handle for all requests, its defaults otherwise.
class CurlClient : public StreamClient {
public:
    explicit CurlClient(const Target &t);
    ~CurlClient() override;
    bool range(const std::string &path, long long start, long long end) override;
    bool download(const std::string &path, const std::string &local) override;

private:
    static size_t to_buffer(char *data, size_t size, size_t n, void *self);
    static size_t to_file(char *data, size_t size, size_t n, void *file);
    bool perform(const std::string &path, const char *range);

    Target target_;
    CURL *curl_ = nullptr;
    std::vector<char> buffer_;
};

#endif
