// A client on the library's fake transport with its server set, for the
// tests of the client's internal routines; script stands ready for the
// tests that answer by hand.
#ifndef KOLV_TEST_FAKE_CLIENT_TEST_H
#define KOLV_TEST_FAKE_CLIENT_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "kolv_client.h"
#include "kolv_client_config.h"
#include "script_http.h"
#include "tavrik_http_fake.h"

// The server every such test talks to, without the trailing slash.
const std::string U = "http://dav.local:8080/dav";

struct FakeClientTest : testing::Test {
    ScriptHttp script;
    kolv::kolv_client c;
    kolv::kolv_result r = {};

    void SetUp() override
    {
        kolv::tavrik_fake_reset();
        kolv::kolv_client_init(&c);
        c.http = kolv::tavrik_http_fake();
        ASSERT_EQ(kolv::kolv_c_set_server(&c, (U + "/").c_str(), &r), 0);
    }
    void TearDown() override
    {
        kolv::kolv_client_free(&c);
        kolv::kolv_result_free(&r);
        kolv::tavrik_fake_reset();
    }
    // From here on the client talks to script instead of the fake.
    void scripted() { c.http = &script.x; }
};

#endif
