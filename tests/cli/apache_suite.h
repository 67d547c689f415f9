// A fixture for the tool's tests against Apache: one server for the whole
// suite, its tests skipped when it cannot start.
#ifndef KOLV_CLI_APACHE_SUITE_H
#define KOLV_CLI_APACHE_SUITE_H

#include <gtest/gtest.h>

#include "apache_server.h"

class ApacheSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ApacheServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!server_->error().empty())
            GTEST_SKIP() << server_->error();
    }

    static inline ApacheServer *server_ = nullptr;
};

#endif
