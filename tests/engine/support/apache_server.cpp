#include "apache_server.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace {

std::string run_capture(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    *status = pclose(p);
    return out;
}

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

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
        c << "  SetEnvIf " << h << " \"^(.*)$\" got" << n << "=[$1]\n"
          << "  Header always set X-Got-" << h << " \"%{got" << n << "}e\"\n";
        ++n;
    }
    c << "</Location>\n";
    return c.str();
}

}  // namespace

ApacheServer::ApacheServer() {
    char tmpl[] = "/tmp/tavrik-engine-test.XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    std::ofstream(dir_ + "/engine.conf") << extra_config(dir_);
    std::string cmd = "DAV_USER=" + quoted(kUser) + " DAV_PASSWORD=" + quoted(kPassword) +
                      " DAV_REALM=dav sh " + quoted(std::string(TAVRIK_SERVERS_DIR) + "/start-apache.sh") +
                      " " + quoted(dir_) + " --include " + quoted(dir_ + "/engine.conf") + " 2>&1";
    int status = 0;
    std::string out = run_capture(cmd, &status);
    const std::string tail = "/dav/\n";
    if (status != 0 || out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        error_ = "Apache did not start: " + out;
        return;
    }
    origin_ = out.substr(0, out.size() - tail.size());
}

ApacheServer::~ApacheServer() {
    if (dir_.empty()) {
        return;
    }
    int status = 0;
    run_capture("sh " + quoted(std::string(TAVRIK_SERVERS_DIR) + "/stop.sh") + " " + quoted(dir_) + " 2>&1",
                &status);
    run_capture("rm -rf " + quoted(dir_), &status);
}

std::string ApacheServer::access_log() const {
    std::ifstream f(dir_ + "/access.log");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
