// The loopback starters serve https with the private test CA: a client that
// trusts only ca.pem gets the file (over HTTP/2 where offered, behind the
// authentication asked for), and refuses each of the faulty certificates.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace {

// Starts all the servers of a case table in one batch, writes a small file into the tree of each
// and fetches it with libcurl, trusting just the CA in ca_file. Cases, options and servers are
// matched by index, so the three must keep the same order. A fetch brings back the transfer code,
// status, protocol and body together; the last three are compared only in rows that expect the
// transfer to succeed.
struct Fetch {
    CURLcode code = CURLE_OK;
    long status = 0;
    long http_version = 0;
    std::string body;
};

// Returning size * n tells libcurl that the whole piece was taken; a smaller count would end the
// transfer with a write error.
size_t append(char *data, size_t size, size_t n, void *out)
{
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

// name is appended directly, so s.url has to end in a slash. The handle lives for one call, which
// keeps connections and login state from passing between servers.
Fetch fetch(const LoopbackServer &s, const std::string &name, const std::string &auth)
{
    Fetch f;
    CURL *c = curl_easy_init();
    std::string url = s.url + name;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str());
    // Null switches off the built-in CA directory, which could otherwise vouch for a certificate
    // that ca_file does not cover.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    // Offers HTTP/2 during the TLS handshake and falls back to HTTP/1.1, so the version read later
    // shows what the server agreed to. The cast matters because this variadic call reads a long.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    if (!auth.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, auth == "digest" ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERPWD, "dav:dav-secret");
    }
    f.code = curl_easy_perform(c);
    // Has to come before the cleanup, which frees the handle. After a failed handshake there was
    // no response and the status stays 0.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &f.http_version);
    curl_easy_cleanup(c);
    return f;
}

// user and password stay empty, so the script's defaults apply and the fixed pair in fetch() has
// to match them.
ServerOptions https(const char *script, const char *auth, const char *cert, bool http2)
{
    ServerOptions o;
    o.script = script;
    o.name = std::string("https-") + cert;
    o.auth = auth;
    o.tls = true;
    o.cert = cert;
    o.http2 = http2;
    return o;
}

struct Case {
    ServerOptions options;
    CURLcode expected;
    long http_version;  // when served
};

TEST(HttpsStart, ServesWithTheTestCaAndRefusesFaultyCertificates)
{
    const std::vector<Case> cases = {
        {https("start-nginx.sh", "basic", "server", true), CURLE_OK, CURL_HTTP_VERSION_2},
        {https("start-nginx.sh", "", "server", false), CURLE_OK, CURL_HTTP_VERSION_1_1},
        {https("start-apache.sh", "digest", "server", false), CURLE_OK, CURL_HTTP_VERSION_1_1},
        {https("start-apache.sh", "", "server", true), CURLE_OK, CURL_HTTP_VERSION_2},
        {https("start-nginx.sh", "", "wrong-name", false), CURLE_PEER_FAILED_VERIFICATION, 0},
        {https("start-nginx.sh", "", "expired", false), CURLE_PEER_FAILED_VERIFICATION, 0},
        {https("start-apache.sh", "", "self-signed", false), CURLE_PEER_FAILED_VERIFICATION, 0},
    };
    std::vector<ServerOptions> options;
    for (const Case &c : cases)
        options.push_back(c.options);
    std::vector<LoopbackServer> servers = start_servers(options);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        LoopbackServer &s = servers[i];
        SCOPED_TRACE(c.options.script + " --auth '" + c.options.auth + "' --cert " + c.options.cert +
                     (c.options.http2 ? " --http2" : ""));
        // A failed assertion leaves the test before the stop loop; the watchdog then ends the
        // servers.
        ASSERT_EQ(s.error, "");
        ASSERT_EQ(s.url.compare(0, 8, "https://"), 0) << s.url;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the fetch asks for it.
        std::ofstream(s.tree() + "/hello.txt") << "hello over tls\n";

        Fetch f = fetch(s, "hello.txt", c.options.auth);
        EXPECT_EQ(f.code, c.expected) << curl_easy_strerror(f.code);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(f.status, 200);
            EXPECT_EQ(f.body, "hello over tls\n");
            EXPECT_EQ(f.http_version, c.http_version);
        }
    }
    for (LoopbackServer &s : servers)
        stop_server(&s);
}

}  // namespace
