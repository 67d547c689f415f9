/*
 * Writes the extra Apache configuration, starts the server through start_server with it, and stops
 * that server in the destructor. A failed start does not throw; it shows in the error string of
 * the server object.
 */
#include "apache_server.h"

#include "read_file.h"

#include <fstream>
#include <sstream>

namespace {

// Takes the server's directory as an argument, because the aliases and password files are given as
// absolute paths below it.
std::string extra_config(const std::string &dir) {
    std::ostringstream c;
    c << "LoadModule headers_module /usr/lib/apache2/modules/mod_headers.so\n"
      << "Alias /basic " << dir << "/www/dav\n"
      << "Alias /digest " << dir << "/www/dav\n"
      << "<Location /basic>\n"
      << "  AuthType Basic\n  AuthName \"dav\"\n  AuthBasicProvider file\n"
      << "  AuthUserFile " << dir << "/htpasswd\n  Require valid-user\n"
      << "</Location>\n"
      << "<Location /digest>\n"
      << "  AuthType Digest\n  AuthName \"dav\"\n  AuthDigestProvider file\n"
      << "  AuthUserFile " << dir << "/htdigest\n  Require valid-user\n"
      << "</Location>\n"
      << "Redirect 301 /moved /dav/\n"
      << "LoadModule setenvif_module /usr/lib/apache2/modules/mod_setenvif.so\n"
      << "<Location /dav>\n";
    // In brackets, so that a value that did not arrive whole shows.
    int n = 0;
    for (const char *h : {"X-Test", "X-Empty", "Accept", "Expect", "Content-Type", "Content-Length",
                          "Depth", "Destination"}) {
        // Each header gets a variable of its own, numbered by n. Depth is number 6, so "Depth: 0"
        // sets got6 to "[0]" and comes back as "X-Got-Depth: [0]". With "always", error responses
        // carry the echo too.
        c << "  SetEnvIf " << h << " \"^(.*)$\" got" << n << "=[$1]\n"
          << "  Header always set X-Got-" << h << " \"%{got" << n << "}e\"\n";
        ++n;
    }
    c << "</Location>\n";
    return c.str();
}

}  // namespace

ApacheServer::ApacheServer() {
    ServerOptions o;
    o.script = "start-apache.sh";
    o.name = "engine-apache";
    o.user = kUser;
    o.password = kPassword;
    o.apache_include = extra_config;
    server_ = start_server(o);
    origin_ = server_.origin();
}

ApacheServer::~ApacheServer() {
    stop_server(&server_);
}

std::string ApacheServer::access_log() const {
    // Read afresh on each call, so a later call also sees requests logged since.
    return read_file(server_.dir + "/access.log");
}
