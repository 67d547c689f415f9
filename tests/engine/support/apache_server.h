// Apache httpd with mod_dav on 127.0.0.1, started for a test through the
// loopback servers of the tests (watched, so that a crashed test leaves no
// server behind). Besides the open tree at /dav/ it serves the same tree at
// /basic/ (Basic authentication) and /digest/ (Digest), redirects /moved to
// /dav/, and echoes some request headers of every /dav/ request back as
// X-Got-* response headers, as "[value]" (Apache shows an absent header as
// "[]" too).
#ifndef TAVRIK_ENGINE_TEST_APACHE_SERVER_H
#define TAVRIK_ENGINE_TEST_APACHE_SERVER_H

#include <string>

#include "loopback_server.h"

class ApacheServer {
public:
    static constexpr const char *kUser = "engine-user";
    static constexpr const char *kPassword = "engine-pass-4711";

    // Empty error() when the server runs.
    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer &) = delete;
    ApacheServer &operator=(const ApacheServer &) = delete;

    const std::string &error() const { return server_.error; }
    // "http://127.0.0.1:PORT", no trailing slash.
    const std::string &origin() const { return origin_; }
    // The server's files behind /dav/, /basic/ and /digest/.
    std::string tree() const { return server_.tree(); }
    // Lines of the access log so far: client "request line" status bytes.
    std::string access_log() const;

private:
    LoopbackServer server_;
    std::string origin_;
};

#endif
