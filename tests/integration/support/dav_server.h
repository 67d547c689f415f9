// WebDAV servers on 127.0.0.1 for the integration tests, started and stopped
// through the scripts of tests/integration/servers.
//
// All servers of a test process live in directories under one temporary
// root. The first start also launches a watchdog outside the process tree
// (it survives the test process and is not found by a kill of its children):
// it waits until the test process is gone, however it ended (a failed
// assertion, a crash, SIGKILL from a ctest timeout), then stops every server
// still running under the root and removes the root.
#ifndef KOLV_INTEGRATION_DAV_SERVER_H
#define KOLV_INTEGRATION_DAV_SERVER_H

#include <string>
#include <vector>

#include "dav_setups.h"

struct DavServer {
    static constexpr const char *kUser = "kolv-it";
    static constexpr const char *kPassword = "it pass:7&x";

    const DavSetup *setup = nullptr;
    std::string dir;    // the server's directory
    std::string url;    // "http://127.0.0.1:PORT/dav/"
    std::string error;  // empty when the server runs

    // The WebDAV tree on disk, served as url.
    std::string tree() const { return dir + "/www/dav"; }
};

// Starts the servers of the given set-ups at once and waits for all of them;
// a server that did not start has its error set.
std::vector<DavServer> start_dav_servers(const std::vector<const DavSetup *> &setups);

// Stops the server and removes its directory.
void stop_dav_server(DavServer *s);

#endif
