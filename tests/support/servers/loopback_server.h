// WebDAV servers on 127.0.0.1 for tests, started and stopped through the
// scripts of tests/integration/servers (SERVERS.md there tells what each
// set-up serves).
//
// All servers of a test process live in directories under one temporary
// root. The first start also launches a watchdog outside the process tree
// (it survives the test process and is not found by a kill of its children):
// it waits until the test process is gone, however it ended (a failed
// assertion, a crash, SIGKILL from a ctest timeout), then stops every server
// still running under the root and removes the root.
#ifndef KOLV_TEST_LOOPBACK_SERVER_H
#define KOLV_TEST_LOOPBACK_SERVER_H

#include <functional>
#include <string>
#include <vector>

struct ServerOptions {
    std::string script;    // start script in tests/integration/servers
    std::string name;      // prefix of the server's directory under the root
    std::string auth;      // what /dav/ asks for: "" (nothing), "basic" or "digest"
    // DAV_USER and DAV_PASSWORD of the script; its defaults when user is empty.
    std::string user, password;
    // start-apache.sh only: configuration appended to Apache's, made from the
    // server's directory (which holds the password files htpasswd and
    // htdigest, realm "dav"); none when empty.
    std::function<std::string(const std::string &dir)> apache_include;
    // start-apache.sh and start-nginx.sh only: serve https with the
    // certificate cert of test_certificates() ("server", for 127.0.0.1, ::1
    // and localhost, when empty; or "wrong-name", "expired", "self-signed"),
    // and offer HTTP/2 as well when http2 is set.
    bool tls = false;
    std::string cert;
    bool http2 = false;
    // start-apache.sh and start-nginx.sh only: the server's worker processes
    // (1 to 64; see their --workers).
    int workers = 1;
};

struct LoopbackServer {
    std::string dir;    // the server's directory
    std::string url;      // "http://127.0.0.1:PORT/dav/" (https with tls)
    std::string error;    // empty when the server runs
    std::string ca_file;  // with tls: the CA certificate a client trusts

    // The WebDAV tree on disk, served as url.
    std::string tree() const { return dir + "/www/dav"; }
    // "http://127.0.0.1:PORT" (or https), no trailing slash; empty while not
    // running.
    std::string origin() const { return url.empty() ? url : url.substr(0, url.size() - 5); }
    int port() const;
};

// The directory of a private CA and its certificates (ca.pem, server.pem,
// wrong-name.pem, expired.pem, self-signed.pem, each with its .key; see
// tests/support/servers/make-certs.sh), made once for the whole test process
// under the servers' root; empty when that failed.
const std::string &test_certificates();

// Starts the servers at once and waits for all of them; a server that did not
// start has its error set.
std::vector<LoopbackServer> start_servers(const std::vector<ServerOptions> &options);
LoopbackServer start_server(const ServerOptions &options);

// Stops the server and removes its directory; nothing when it never got one.
void stop_server(LoopbackServer *s);

#endif
