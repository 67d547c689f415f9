// The fixture of the integration tests: one instance per set-up of
// dav_setups.h. The servers of the set-ups whose tests are about to run are
// started once for the suite; every test configures the library's global
// connection for its set-up (the curl engine, the server, the credentials,
// writes armed) and works in a collection of its own, named after the test.
#ifndef KOLV_INTEGRATION_DAV_FIXTURE_H
#define KOLV_INTEGRATION_DAV_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dav_server.h"
#include "kolv.h"
#include "local_files.h"
#include "tavrik_curl.h"

class Dav : public ::testing::TestWithParam<const DavSetup *> {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    const DavSetup &setup() const { return *GetParam(); }
    const DavServer &server() const { return *server_; }
    static const tavrik_http *http() { return tavrik_curl_http(engine_); }

    // The test's own collection ("/CaseName") and paths inside it.
    const std::string &home() const { return home_; }
    std::string in_home(const std::string &leaf) const { return home_ + "/" + leaf; }
    // "http://127.0.0.1:PORT", for the hrefs of a listing.
    std::string origin() const { return server_->url.substr(0, server_->url.size() - 5); }
    // "user:password" where the set-up wants credentials, else "".
    std::string user() const;
    // Where a library path lies on the server's disk.
    std::string on_disk(const std::string &path) const { return server_->tree() + path; }
    // What a listing of folder should show: its directory on disk, without
    // the names a server keeps out of listings.
    std::map<std::string, DiskEntry> listable(const std::string &folder) const;

    // Settings of the media-source handler for this set-up: the server's URL,
    // and its credentials where it wants them; extra members are appended.
    std::string handler_settings(const std::string &extra = "") const;

    // A whole upload that must succeed.
    void upload(const std::string &path, const std::string &bytes);

private:
    static std::vector<DavServer> *servers_;
    static tavrik_curl *engine_;
    const DavServer *server_ = nullptr;
    std::string home_;
};

#endif
