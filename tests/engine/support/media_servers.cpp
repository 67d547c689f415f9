/*
 * Starts one server per set-up for the whole suite, puts the same media.bin into each tree, and
 * gives each test a new engine for the server its parameter names. The static pointers are filled
 * by start_media_servers, which has to run before the first SetUp, and are freed in
 * TearDownTestSuite. SetUp notes the length of the access log, and logged reads from that offset
 * on.
 */
#include "media_servers.h"

#include <fstream>
#include <sstream>

#include "log_poll.h"
#include "read_file.h"

void PrintTo(const ServerSetup &s, std::ostream *os)
{
    *os << s.name;
}

std::vector<ServerSetup> *MediaServerTest::setups_ = nullptr;
std::vector<LoopbackServer> *MediaServerTest::servers_ = nullptr;
std::string *MediaServerTest::content_ = nullptr;

void MediaServerTest::start_media_servers(const std::vector<ServerSetup> &setups,
                                          const std::string &prefix, const std::string &content)
{
    std::vector<ServerOptions> options;
    for (const ServerSetup &s : setups) {
        ServerOptions o;
        o.script = s.script;
        o.name = prefix + s.name;
        o.tls = s.tls;
        o.http2 = s.http2;
        options.push_back(o);
    }
    setups_ = new std::vector<ServerSetup>(setups);
    servers_ = new std::vector<LoopbackServer>(start_servers(options));
    content_ = new std::string(content);
    for (const LoopbackServer &s : *servers_) {
        std::ofstream(s.tree() + "/media.bin", std::ios::binary) << *content_;
    }
}

void MediaServerTest::TearDownTestSuite()
{
    for (LoopbackServer &s : *servers_) {
        stop_server(&s);
    }
    delete setups_;
    delete servers_;
    delete content_;
}

void MediaServerTest::SetUp()
{
    // The two vectors are matched by index, so servers_ has to keep the order of setups_. Names
    // must differ between set-ups, as the last match wins.
    for (size_t i = 0; i < servers_->size(); ++i) {
        if (std::string((*setups_)[i].name) == GetParam().name) {
            server_ = &(*servers_)[i];
        }
    }
    ASSERT_NE(server_, nullptr) << GetParam().name;
    ASSERT_EQ(server_->error, "");
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    cfg.ca_file = server_->ca_file.empty() ? nullptr : server_->ca_file.c_str();
    engine_ = tavrik_curl_create(&cfg);
    ASSERT_NE(engine_, nullptr);
    // Lines of earlier tests lie before this offset and are skipped by logged.
    log_start_ = read_file(server_->dir + "/access.log").size();
}

void MediaServerTest::TearDown()
{
    tavrik_curl_destroy(engine_);
}

std::vector<std::string> MediaServerTest::logged(size_t n, const std::regex &pick) const
{
    std::vector<std::string> found;
    wait_for_log([&] { return read_file(server_->dir + "/access.log").substr(log_start_); },
                 [&](const std::string &text) {
                     // The condition gets the text from log_start_ on at each poll, not just what
                     // is new, so matches of the previous poll would be counted twice without
                     // this.
                     found.clear();
                     std::istringstream in(text);
                     for (std::string line; std::getline(in, line);) {
                         std::smatch m;
                         if (std::regex_search(line, m, pick)) {
                             found.push_back(m.size() > 1 ? m[1] : m[0]);
                         }
                     }
                     return found.size() >= n;
                 });
    return found;
}
