// A suite of engine tests over real servers on loopback, one per set-up,
// each serving the same media.bin: every test gets an engine that trusts
// its server's CA, and reads the server's access log from where it began.
#ifndef TAVRIK_ENGINE_TEST_MEDIA_SERVERS_H
#define TAVRIK_ENGINE_TEST_MEDIA_SERVERS_H

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "tavrik_curl.h"

struct ServerSetup {
    const char *name;
    const char *script;
    bool tls;
    bool http2 = false;
};

// For test names and failure messages.
void PrintTo(const ServerSetup &s, std::ostream *os);

class MediaServerTest : public ::testing::TestWithParam<ServerSetup> {
protected:
    // From the suite's SetUpTestSuite: the servers, named prefix + set-up.
    static void start_media_servers(const std::vector<ServerSetup> &setups,
                                    const std::string &prefix, const std::string &content);
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    const tavrik_http *http() const { return tavrik_curl_http(engine_); }
    std::string url() const { return server_->url + "media.bin"; }

    // The access log lines of this test that match pick, once there are n
    // of them: the first group of each, or the whole line without one.
    std::vector<std::string> logged(size_t n, const std::regex &pick) const;

    static std::vector<ServerSetup> *setups_;
    static std::vector<LoopbackServer> *servers_;
    static std::string *content_;
    const LoopbackServer *server_ = nullptr;
    tavrik_curl *engine_ = nullptr;
    size_t log_start_ = 0;
};

#endif
