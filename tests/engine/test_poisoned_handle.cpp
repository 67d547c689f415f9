// One failed transfer must not poison the engine: after libcurl ran out of
// memory in the middle of a transfer (its receive buffer already made), the
// handle it ran on holds state that curl_easy_reset does not clear, and curl
// refuses a receive buffer size on it from then on. Such a handle is never
// pooled again, so the next request on the engine succeeds.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "canned_server.h"
#include "exchange.h"
#include "tavrik_curl.h"

namespace {

// The engine's receive buffer, as curl allocates it (one byte more).
constexpr size_t kReceiveBuffer = 256 * 1024 + 1;

// Armed: every libcurl allocation after the next receive buffer fails.
std::atomic<bool> g_armed{false};
std::atomic<bool> g_failing{false};

bool fail_now(size_t size) {
    if (g_armed && size == kReceiveBuffer) {
        g_failing = true;
        return false;
    }
    return g_failing;
}

void *test_malloc(size_t n) {
    return fail_now(n) ? nullptr : malloc(n);
}
void test_free(void *p) {
    free(p);
}
void *test_realloc(void *p, size_t n) {
    return fail_now(n) ? nullptr : realloc(p, n);
}
char *test_strdup(const char *s) {
    return fail_now(strlen(s) + 1) ? nullptr : strdup(s);
}
void *test_calloc(size_t n, size_t size) {
    return fail_now(n * size) ? nullptr : calloc(n, size);
}

TEST(EnginePoisonedHandle, ARequestAfterAnOutOfMemoryTransferSucceeds) {
    // Before the engine's own curl_global_init, which then finds curl set up.
    ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_DEFAULT, test_malloc, test_free, test_realloc, test_strdup,
                                   test_calloc),
              CURLE_OK);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    CannedServer server({ok, ok, ok, ok});
    tavrik_curl *engine = tavrik_curl_create(nullptr);
    ASSERT_NE(engine, nullptr);
    const tavrik_http *http = tavrik_curl_http(engine);
    ASSERT_EQ(perform(http, {"GET", server.url("/warm")}).rc, 0);

    g_armed = true;
    Exchange failed = perform(http, {"GET", server.url("/oom")});
    g_armed = false;
    g_failing = false;
    EXPECT_NE(failed.rc, 0) << "the allocation failure did not hit the transfer";

    for (int i = 0; i < 2; ++i) {
        Exchange after = perform(http, {"GET", server.url("/after")});
        EXPECT_EQ(after.rc, 0) << after.err;
        EXPECT_EQ(after.body, "ok");
    }
    tavrik_curl_destroy(engine);
    curl_global_cleanup();
}

}  // namespace
