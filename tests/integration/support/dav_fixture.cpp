/*
 * Runs every Dav test once per entry of kDavSetups, with one group of servers and one curl engine
 * shared by the suite. SetUpTestSuite picks the set-ups from the names of the selected tests;
 * SetUp then finds its own set-up's server, points the library's global connection at it and makes
 * the test's collection. The other helpers read server_ or home_, so they need SetUp to have run.
 */
#include "dav_fixture.h"

#include <string.h>

#include <algorithm>

std::vector<DavServer> *Dav::servers_ = nullptr;
tavrik_curl *Dav::engine_ = nullptr;

INSTANTIATE_TEST_SUITE_P(Loopback, Dav, ::testing::ValuesIn([] {
                             std::vector<const DavSetup *> all;
                             // Parameters are addresses inside kDavSetups, and SetUp finds its
                             // server by comparing them, so copies of the entries would never
                             // match.
                             for (const DavSetup &s : kDavSetups)
                                 all.push_back(&s);
                             return all;
                         }()),
                         [](const ::testing::TestParamInfo<const DavSetup *> &i) {
                             return std::string(i.param->name);
                         });

namespace {

// The set-up a test runs on is the last part of its name.
const DavSetup *setup_of(const ::testing::TestInfo *t)
{
    // "RangedReads/nginx" gives "/nginx", compared from its second character; a name without a
    // slash or with an unknown suffix yields null.
    const char *slash = strrchr(t->name(), '/');
    for (const DavSetup &s : kDavSetups)
        if (slash && strcmp(slash + 1, s.name) == 0)
            return &s;
    return nullptr;
}

}  // namespace

// Only the servers that the selected tests need are started (ctest runs one
// set-up per process), all of them at once.
void Dav::SetUpTestSuite()
{
    const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    std::vector<const DavSetup *> wanted;
    for (int i = 0; i < suite->total_test_count(); ++i) {
        const ::testing::TestInfo *t = suite->GetTestInfo(i);
        const DavSetup *s = setup_of(t);
        if (t->should_run() && s && std::find(wanted.begin(), wanted.end(), s) == wanted.end())
            wanted.push_back(s);
    }
    servers_ = new std::vector<DavServer>(start_dav_servers(wanted));

    tavrik_curl_config cfg;
    // One engine serves all set-ups, so the last non-empty ca_file wins. The pointer borrows a
    // string owned by servers_, which is why teardown deletes the servers only after the engine.
    tavrik_curl_config_init(&cfg);
    // The https set-ups' certificates come from the tests' private CA.
    for (const DavServer &s : *servers_)
        if (!s.ca_file.empty())
            cfg.ca_file = s.ca_file.c_str();
    // A server that hangs fails its test instead of the whole run's time.
    cfg.timeout_ms = 20000;
    cfg.connect_timeout_ms = 5000;
    engine_ = tavrik_curl_create(&cfg);
}

void Dav::TearDownTestSuite()
{
    // Nothing may still point at the engine once it is gone.
    kolv_use_fake();
    tavrik_curl_destroy(engine_);
    engine_ = nullptr;
    for (DavServer &s : *servers_)
        stop_server(&s);
    delete servers_;
    servers_ = nullptr;
}

void Dav::SetUp()
{
    for (const DavServer &s : *servers_)
        if (s.setup == GetParam())
            server_ = &s;
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(server_->error, "");
    ASSERT_NE(engine_, nullptr);

    ASSERT_EQ(kolv_set_http(http()), KOLV_OK);
    ASSERT_EQ(kolv_set_server(server_->url.c_str()), KOLV_OK) << kolv_last_error();
    const bool auth = setup().auth != Auth::kNone;
    ASSERT_EQ(kolv_set_credentials(auth ? DavServer::kUser : nullptr,
                                   auth ? setup().password : nullptr),
              KOLV_OK);
    kolv_clear_headers();
    // The mode is global and outlives a test: ListingMatchesTheDisk, for one, leaves it at 1.
    ASSERT_EQ(kolv_set_propfind_mode(0), KOLV_OK);
    ASSERT_EQ(kolv_arm_writes(1), KOLV_OK);

    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // "RangedReads/nginx" becomes "/RangedReads". The collection must be new, as most set-ups
    // answer MKCOL onto an existing one with a conflict.
    home_ = "/" + name.substr(0, name.find('/'));
    ASSERT_EQ(kolv_mkcol(home_.c_str()), KOLV_OK) << kolv_last_error();
}

std::string Dav::handler_settings(const std::string &extra) const
{
    // Values are pasted in without JSON escaping, so user and password must hold no quote or
    // backslash, and extra must bring its own leading comma.
    std::string s = R"({"FullUrl":")" + server_->url + '"';
    if (setup().auth != Auth::kNone)
        s += std::string(R"(,"UserName":")") + DavServer::kUser + R"(","Password":")" +
             setup().password + '"';
    return s + extra + "}";
}

std::map<std::string, DiskEntry> Dav::listable(const std::string &folder) const
{
    std::map<std::string, DiskEntry> entries = list_dir(on_disk(folder));
    for (auto e = entries.begin(); e != entries.end();)
        e = !setup().lists_dot_files && e->first[0] == '.' ? entries.erase(e) : std::next(e);
    return entries;
}

std::string Dav::user() const
{
    // libcurl splits this at the first ":", so a password may contain one but the user name may
    // not.
    return setup().auth != Auth::kNone ? std::string(DavServer::kUser) + ":" + setup().password
                                       : "";
}

void Dav::upload(const std::string &path, const std::string &bytes)
{
    ASSERT_EQ(kolv_upload(path.c_str(), reinterpret_cast<const unsigned char *>(bytes.data()),
                          bytes.size()),
              KOLV_OK)
        << path << ": " << kolv_last_error();
}
