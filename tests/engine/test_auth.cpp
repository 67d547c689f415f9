// Authentication without wasted round trips or bodies, against real servers
// on loopback: an upload never goes whole into a 401 (nginx over HTTP/2 with
// Basic, where libcurl on its own would also hang), and once an origin has
// challenged with Digest, later requests answer at once (Apache).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apache_server.h"
#include "exchange.h"
#include "log_poll.h"
#include "loopback_server.h"
#include "read_file.h"
#include "tavrik_curl.h"

namespace {

// "METHOD PATH STATUS" of each access log line that holds part, once at
// least n of them are there (servers log a request after answering it).
std::vector<std::string> logged(const std::function<std::string()> &log, const std::string &part,
                                size_t n) {
    std::vector<std::string> out;
    wait_for_log(log, [&](const std::string &text) {
        out.clear();
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            size_t q = line.find('"'), q2 = line.find('"', q + 1);
            std::string rq = line.substr(q + 1, q2 - q - 1);
            if (rq.find(part) != std::string::npos) {
                out.push_back(rq.substr(0, rq.rfind(' ')) + " " + line.substr(q2 + 2, 3));
            }
        }
        return out.size() >= n;
    });
    return out;
}

using Lines = std::vector<std::string>;

TEST(EngineAuth, AnUploadOverHttp2WithBasicNeverGoesIntoA401) {
    ServerOptions o;
    o.script = "start-nginx.sh";
    o.name = "auth-h2";
    o.auth = "basic";
    o.tls = o.http2 = true;
    LoopbackServer s = start_server(o);
    ASSERT_EQ(s.error, "");
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    cfg.ca_file = s.ca_file.c_str();
    cfg.stall_ms = 10000;
    tavrik_curl *engine = tavrik_curl_create(&cfg);
    ASSERT_NE(engine, nullptr);

    Request up{"PUT", s.url + "up.bin"};
    up.body = std::string(5 << 20, 'u');
    up.username = "dav";
    up.password = "dav-secret";
    Exchange ex = perform(tavrik_curl_http(engine), up);
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(read_file(s.tree() + "/up.bin"), up.body);
    // A second upload goes out with the credentials at once.
    up.url = s.url + "up2.bin";
    EXPECT_EQ(perform(tavrik_curl_http(engine), up).code, 201);

    EXPECT_EQ(logged([&] { return read_file(s.dir + "/access.log"); }, "/dav/", 3),
              (Lines{"HEAD /dav/up.bin 401", "PUT /dav/up.bin 201", "PUT /dav/up2.bin 201"}));
    tavrik_curl_destroy(engine);
    stop_server(&s);
}

TEST(EngineAuth, DigestAnswersAtOnceAfterTheFirstChallenge) {
    ApacheServer server;
    ASSERT_EQ(server.error(), "");
    tavrik_curl *engine = tavrik_curl_create(nullptr);
    ASSERT_NE(engine, nullptr);
    const tavrik_http *http = tavrik_curl_http(engine);
    auto with_user = [](Request rq) {
        rq.username = ApacheServer::kUser;
        rq.password = ApacheServer::kPassword;
        return rq;
    };
    std::string base = server.origin() + "/digest/";
    Request up = with_user({"PUT", base + "big.bin"});
    up.body = std::string(1 << 20, 'd');
    EXPECT_EQ(perform(http, up).code, 201);
    for (int i = 0; i < 3; ++i) {
        Exchange ex = perform(http, with_user({"GET", base + "big.bin"}));
        EXPECT_EQ(ex.code, 200);
        EXPECT_EQ(ex.body.size(), up.body.size());
    }
    Request list = with_user({"PROPFIND", base});
    list.headers = {"Depth: 1"};
    EXPECT_EQ(perform(http, list).code, 207);
    EXPECT_EQ(perform(http, up).code, 204);

    // A wrong password is still reported as the server's 401.
    Request wrong = with_user({"GET", base + "big.bin"});
    wrong.password = "wrong";
    EXPECT_EQ(perform(http, wrong).code, 401);

    Lines got = logged([&] { return server.access_log(); }, "/digest/", 9);
    EXPECT_EQ(got, (Lines{"HEAD /digest/big.bin 401", "PUT /digest/big.bin 201", "GET /digest/big.bin 200",
                          "GET /digest/big.bin 200", "GET /digest/big.bin 200", "PROPFIND /digest/ 207",
                          "PUT /digest/big.bin 204", "GET /digest/big.bin 401", "GET /digest/big.bin 401"}));
    tavrik_curl_destroy(engine);
}

}  // namespace
