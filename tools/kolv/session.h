// The library configured from the global options: the transport (the
// built-in sample or the curl engine), the server, the credentials, the
// request headers and the write guard.
#ifndef KOLV_TOOL_SESSION_H
#define KOLV_TOOL_SESSION_H

#include <string>

#include "args.h"
#include "curl_io.h"
#include "tavrik_curl.h"

namespace kolv_tool {

// Text that must not outlive its use in memory (passwords, settings that
// carry one): overwritten when it goes.
struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret();
};

struct Session {
    bool demo = false;
    std::string server;  // the server URL in use; the sample's in demo mode
    std::string user;
    Secret password;
    tavrik_curl *engine = nullptr;
    HttpIo hio;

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

// Reads a whole file, or standard input for "-", into out. Returns false
// with the reason on stderr.
bool read_text_file(const std::string &path, std::string *out);

}  // namespace kolv_tool

#endif
