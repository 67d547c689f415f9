// A test with an engine of its own, made with the default settings.
#ifndef TAVRIK_ENGINE_TEST_ENGINE_TEST_H
#define TAVRIK_ENGINE_TEST_ENGINE_TEST_H

#include <gtest/gtest.h>

#include "tavrik_curl.h"

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = tavrik_curl_create(nullptr);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override { tavrik_curl_destroy(engine_); }
    const tavrik_http *http() const { return tavrik_curl_http(engine_); }

    tavrik_curl *engine_ = nullptr;
};

#endif
