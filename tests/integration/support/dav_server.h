// The servers of the integration set-ups: loopback servers (started and
// watched as tests/support/servers/loopback_server.h says), one per
// set-up, all with the same user and the set-up's password.
#ifndef KOLV_INTEGRATION_DAV_SERVER_H
#define KOLV_INTEGRATION_DAV_SERVER_H

#include <vector>

#include "dav_setups.h"
#include "loopback_server.h"

struct DavServer : LoopbackServer {
    static constexpr const char *kUser = "kolv-it";

    const DavSetup *setup = nullptr;
};

// Starts the servers of the given set-ups at once and waits for all of them;
// a server that did not start has its error set. stop_server stops one.
std::vector<DavServer> start_dav_servers(const std::vector<const DavSetup *> &setups);

#endif
