// A plain GET with libcurl, the way a player or a browser would fetch a URL
// the library handed out.
#ifndef KOLV_INTEGRATION_HTTP_FETCH_H
#define KOLV_INTEGRATION_HTTP_FETCH_H

#include <map>
#include <string>

struct Fetched {
    long status = 0;  // 0 when no answer arrived
    std::string body;
};

// headers: sent as given. user: "name:password" for whatever authentication
// the server asks for (Basic or Digest), or empty.
// ca_file: the CA to trust for https, or empty for the system's.
Fetched fetch(const std::string &url, const std::map<std::string, std::string> &headers,
              const std::string &user = "", const std::string &ca_file = "");

#endif
