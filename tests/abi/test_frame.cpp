// The frame and result accessors through the built shared object.
#include <gtest/gtest.h>

#include <string>

#include "kolv.h"
#include "kolv_version.h"

// Checks the accessors' defaults, the code names and the version, and calls a probe with C linkage
// to show the headers also work from C.
extern "C" int kolv_c_api_probe(void);

TEST(Frame, AccessorsBeforeAnyCall)
{
    EXPECT_EQ(kolv_last_http_code(), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    EXPECT_STREQ(kolv_result_json(), "{}");
    EXPECT_EQ(kolv_warning_count(), 0);
    EXPECT_STREQ(kolv_warning(0), "");
}

TEST(Frame, StrerrorAndVersion)
{
    EXPECT_STREQ(kolv_strerror(0), "OK");
    EXPECT_STREQ(kolv_strerror(-1), "ERR_TRANSPORT");
    EXPECT_STREQ(kolv_strerror(-8), "ERR_UNSAFE_PATH");
    EXPECT_STREQ(kolv_strerror(-11), "ERR_OOM");
    EXPECT_STREQ(kolv_strerror(-12), "ERR_CANCELLED");
    // Codes on either side of the known range, such as -13 below it and 1 above it, share one
    // fallback name.
    EXPECT_STREQ(kolv_strerror(-13), "ERR_UNKNOWN");
    EXPECT_STREQ(kolv_strerror(1), "ERR_UNKNOWN");
    EXPECT_STREQ(kolv_version(), KOLV_VERSION_TEXT);
}

TEST(Frame, HeadersCompileAsC)
{
    EXPECT_EQ(kolv_c_api_probe(), -11 - 9 + (int)sizeof(tavrik_io));
}
