// The TLS options against Apache over https with a private CA: the CA from
// --cacert or the variables curl reads, --insecure with its warning, and a
// refused certificate that names the options which fix it.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "tool_run.h"

namespace {

// Lists a directory over https from two Apache servers, one whose certificate comes from a private
// CA and one that signed its own. Both are started once for the suite, kept in static pointers and
// stopped and freed at its end; SetUp skips each test if either of them reported an error. The
// tests go through list, which puts their options before the command and their variables into the
// environment.
class CliTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ServerOptions trusted, self_signed;
        trusted.script = self_signed.script = "start-apache.sh";
        trusted.name = "cli-tls";
        self_signed.name = "cli-tls-self";
        trusted.tls = self_signed.tls = true;
        self_signed.cert = "self-signed";
        // start_servers takes both at once and gives them back in the order asked for, which the
        // two indexes below rely on.
        std::vector<LoopbackServer> s = start_servers({trusted, self_signed});
        trusted_ = new LoopbackServer(s[0]);
        self_signed_ = new LoopbackServer(s[1]);
    }
    static void TearDownTestSuite()
    {
        for (LoopbackServer *s : {trusted_, self_signed_}) {
            stop_server(s);
            delete s;
        }
    }
    void SetUp() override
    {
        for (LoopbackServer *s : {trusted_, self_signed_})
            if (!s->error.empty())
                GTEST_SKIP() << s->error;
    }

    static ToolResult list(const LoopbackServer &s, std::vector<std::string> args,
                           std::vector<std::string> env = {})
    {
        ToolRun run;
        run.args = {"--server", s.url};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.args.push_back("list");
        run.env = env;
        return run_tool(run);
    }

    static LoopbackServer *trusted_, *self_signed_;
};

LoopbackServer *CliTls::trusted_ = nullptr;
LoopbackServer *CliTls::self_signed_ = nullptr;

TEST_F(CliTls, ThePrivateCaComesFromTheOptionOrTheEnvironment)
{
    const std::string ca = trusted_->ca_file;
    // With no CA given the private one is unknown, so the handshake must fail, and the message
    // must offer both ways out.
    ToolResult untrusted = list(*trusted_, {});
    EXPECT_EQ(untrusted.status, 2) << untrusted.err;  // KOLV_ERR_TRANSPORT
    EXPECT_NE(untrusted.err.find("--cacert FILE"), std::string::npos) << untrusted.err;
    EXPECT_NE(untrusted.err.find("--insecure"), std::string::npos) << untrusted.err;

    // The same CA file by three routes, each used alone, so that none can hide the failure of
    // another.
    for (const auto &run :
         {std::make_pair(std::vector<std::string>{"--cacert", ca}, std::vector<std::string>{}),
          std::make_pair(std::vector<std::string>{},
                         std::vector<std::string>{"CURL_CA_BUNDLE=" + ca}),
          std::make_pair(std::vector<std::string>{},
                         std::vector<std::string>{"SSL_CERT_FILE=" + ca})}) {
        ToolResult r = list(*trusted_, run.first, run.second);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // A CA file that cannot be found is an error in the options, status 1, not a failed transport,
    // status 2.
    ToolResult missing = list(*trusted_, {"--cacert", ca + ".none"});
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_NE(missing.err.find("CA bundle"), std::string::npos) << missing.err;
}

TEST_F(CliTls, InsecureAcceptsASelfSignedServerAndSaysSo)
{
    // Naming this server's ca_file does not get it accepted, so the success below is due to
    // --insecure alone.
    ToolResult refused = list(*self_signed_, {"--cacert", self_signed_->ca_file});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("--cacert FILE"), std::string::npos) << refused.err;

    ToolResult r = list(*self_signed_, {"--insecure"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --insecure"), std::string::npos) << r.err;
    // The short form must work like the long one.
    EXPECT_EQ(list(*self_signed_, {"-k"}).status, 0);
}

}  // namespace
