// The library configured from the global options: the transport (the
// built-in sample or the curl engine with its limits and TLS settings), the
// server, the credentials, the request headers and the write guard.
#ifndef KOLV_TOOL_SESSION_H
#define KOLV_TOOL_SESSION_H

#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "credentials.h"
#include "http_io.h"
#include "kolv.h"
#include "secret.h"
#include "tavrik_curl.h"
#include "traced_http.h"

namespace kolv_tool {

struct Session {
    bool demo = false;
    std::string server;  // the server URL in use; the sample's in demo mode
    std::string user;
    Secret password;
    Secret bearer;  // a bearer token in place of user and password
    tavrik_curl *engine = nullptr;
    TracedHttp traced;  // in front of the engine
    HttpIo hio;
    // The sessions' record and settings, which open_worker() applies to each.
    const tavrik_http *http = nullptr;
    std::string agent;
    std::vector<std::pair<std::string, std::string>> headers;
    bool prop_list = false, armed = false;
    std::string lock_token;        // --lock-token: sent with the writing requests
    kolv_session *main = nullptr;  // the commands' own; the calling thread's

    // A session of its own for a worker thread (its own connection), set up
    // as main is; nullptr with the reason on stderr. Free it with
    // kolv_session_free before the Session goes.
    kolv_session *open_worker() const;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session();
};

// Configures the library from args. Without --server (or KOLV_SERVER) the
// sample serves, unless the command's own settings name a server
// (settings_name_server); --demo forces the sample. Returns 0 when the
// session is ready, else the exit status, the reason already on stderr.
int open_session(const Args &args, bool settings_name_server, Session *s);

// Reads a whole file, or standard input for "-", into out: at most limit
// bytes (a netrc or settings file is small; /dev/zero never ends). Returns
// false with the reason on stderr.
bool read_text_file(const std::string &path, size_t limit, std::string *out);
// The limit of the small files the tool reads: netrc, settings.
constexpr size_t kTextFileMax = 1 << 20;

}  // namespace kolv_tool

#endif
