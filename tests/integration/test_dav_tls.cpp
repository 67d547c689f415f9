// https through the curl engine with the tests' private CA: what a user who
// gets the address or the certificate wrong is told. The https set-ups run
// every other operation through the suite's common tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dav_fixture.h"
#include "kolv.h"
#include "loopback_server.h"
#include "tavrik_curl.h"

namespace {

std::string last_error() { return kolv_last_error(); }

}  // namespace

// Plain http to the https port gets a 400 page that says so from nginx,
// and from Apache for a GET; the library names the cure rather than a bare
// status. Apache's mod_ssl drops a PROPFIND without an answer.
TEST_P(Dav, PlainHttpToTheHttpsPortSaysSo)
{
    if (setup().tls == Tls::kOff)
        GTEST_SKIP() << "plain http set-up";
    const std::string file = in_home("a.bin");
    upload(file, "0123456789");
    const std::string plain = "http://" + server().url.substr(8);
    ASSERT_EQ(kolv_set_server(plain.c_str()), KOLV_OK) << kolv_last_error();
    const std::string cure = ": HTTP 400: the port speaks https, not plain http; use an https:// "
                             "server URL";

    EXPECT_EQ(kolv_download_range(file.c_str(), 0, 3), KOLV_ERR_HTTP);
    EXPECT_EQ(kolv_last_http_code(), 400);
    EXPECT_EQ(last_error(), "GET " + file + cure);

    const bool apache = std::string(setup().script) == "start-apache.sh";
    EXPECT_EQ(kolv_list(home().c_str(), 1), apache ? KOLV_ERR_TRANSPORT : KOLV_ERR_HTTP);
    if (apache)
        EXPECT_NE(last_error().find("Empty reply from server"), std::string::npos)
            << last_error();
    else
        EXPECT_EQ(last_error(), "PROPFIND " + home() + cure);

    if (setup().tls == Tls::kHttp2) {
        // The engine took the HTTP/2 that nginx offers.
        EXPECT_NE(file_bytes(server().dir + "/access.log").find("HTTP/2.0"), std::string::npos);
    }
}

// Servers whose certificates the engine must refuse, and one that moved to
// https; started once for the suite.
class TlsRefusals : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        std::vector<ServerOptions> options;
        for (const char *cert : {"wrong-name", "expired", "self-signed"}) {
            ServerOptions o;
            o.script = "start-nginx.sh";
            o.name = cert;
            o.tls = true;
            o.cert = cert;
            options.push_back(o);
        }
        ServerOptions moved;
        moved.script = "start-apache.sh";
        moved.name = "moved";
        moved.apache_include = [](const std::string &) {
            return std::string("Redirect 301 /old https://127.0.0.1:9/dav\n");
        };
        options.push_back(moved);
        servers_ = new std::vector<LoopbackServer>(start_servers(options));

        tavrik_curl_config cfg;
        tavrik_curl_config_init(&cfg);
        cfg.timeout_ms = 20000;
        cfg.connect_timeout_ms = 5000;
        ca_file_ = new std::string(test_certificates() + "/ca.pem");
        cfg.ca_file = ca_file_->c_str();
        engine_ = tavrik_curl_create(&cfg);
    }
    static void TearDownTestSuite()
    {
        kolv_use_fake();
        tavrik_curl_destroy(engine_);
        for (LoopbackServer &s : *servers_)
            stop_server(&s);
        delete servers_;
        delete ca_file_;
    }
    void SetUp() override
    {
        for (const LoopbackServer &s : *servers_)
            ASSERT_EQ(s.error, "");
        ASSERT_EQ(kolv_set_http(tavrik_curl_http(engine_)), KOLV_OK);
        ASSERT_EQ(kolv_set_credentials(nullptr, nullptr), KOLV_OK);
    }

    static std::vector<LoopbackServer> *servers_;
    static std::string *ca_file_;
    static tavrik_curl *engine_;
};

std::vector<LoopbackServer> *TlsRefusals::servers_ = nullptr;
std::string *TlsRefusals::ca_file_ = nullptr;
tavrik_curl *TlsRefusals::engine_ = nullptr;

// Each refusal names the certificate's fault, and no answer is taken.
TEST_F(TlsRefusals, FaultyCertificatesAreRefusedWithTheirReason)
{
    const char *reasons[] = {
        "no alternative certificate subject name matches target host name '127.0.0.1'",
        "certificate has expired",
        "self-signed certificate",
    };
    for (size_t i = 0; i < 3; ++i) {
        const LoopbackServer &s = (*servers_)[i];
        SCOPED_TRACE(s.url);
        ASSERT_EQ(kolv_set_server(s.url.c_str()), KOLV_OK) << kolv_last_error();
        EXPECT_EQ(kolv_list("/", 1), KOLV_ERR_TRANSPORT);
        EXPECT_EQ(kolv_last_http_code(), 0);
        EXPECT_NE(last_error().find(reasons[i]), std::string::npos) << last_error();
    }
}

TEST_F(TlsRefusals, RedirectToHttpsNamesTheUrl)
{
    const LoopbackServer &moved = servers_->back();
    ASSERT_EQ(kolv_set_server((moved.origin() + "/old/").c_str()), KOLV_OK);
    EXPECT_EQ(kolv_list("/", 1), KOLV_ERR_HTTP);
    EXPECT_EQ(kolv_last_http_code(), 301);
    EXPECT_EQ(last_error(), "PROPFIND /: HTTP 301 (redirect to https://127.0.0.1:9/dav/, not "
                            "followed: the server wants https, use an https:// server URL)");
}
