/*
 * Turns set-ups into start options, launches them in one call and ties each result back to its
 * set-up.
 */
#include "dav_server.h"

std::vector<DavServer> start_dav_servers(const std::vector<const DavSetup *> &setups)
{
    std::vector<ServerOptions> options;
    for (const DavSetup *setup : setups) {
        ServerOptions o;
        o.script = setup->script;
        o.name = setup->name;
        o.auth = auth_option(setup->auth);
        o.tls = setup->tls != Tls::kOff;
        o.http2 = setup->tls == Tls::kHttp2;
        o.user = DavServer::kUser;
        o.password = setup->password;
        options.push_back(o);
    }
    std::vector<LoopbackServer> started = start_servers(options);
    std::vector<DavServer> servers(setups.size());
    for (size_t i = 0; i < setups.size(); ++i) {
        // Results are matched by position, so start_servers must return one per option, in order.
        // The cast assigns the base part alone.
        static_cast<LoopbackServer &>(servers[i]) = started[i];
        servers[i].setup = setups[i];
    }
    return servers;
}
