// A test with an engine of its own, made with the default settings and
// whatever a suite's configure adds, from an engine that has the
// capabilities the suite needs.
#ifndef TAVRIK_ENGINE_TEST_ENGINE_TEST_H
#define TAVRIK_ENGINE_TEST_ENGINE_TEST_H

#include <gtest/gtest.h>

#include "exchange.h"
#include "tavrik_curl.h"

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        tavrik_curl_config cfg;
        tavrik_curl_config_init(&cfg);
        configure(&cfg);
        engine_ = tavrik_curl_create(&cfg);
        ASSERT_NE(engine_, nullptr);
        ASSERT_EQ(http()->caps & needs(), needs());
    }
    void TearDown() override { tavrik_curl_destroy(engine_); }
    // A suite's own settings over the defaults.
    virtual void configure(tavrik_curl_config *) {}
    // TAVRIK_HTTP_CAP_* bits the suite's tests rely on.
    virtual uint32_t needs() const { return 0; }

    const tavrik_http *http() const { return tavrik_curl_http(engine_); }
    Exchange go(const Request &rq) const { return perform(http(), rq); }

    tavrik_curl *engine_ = nullptr;
};

#endif
