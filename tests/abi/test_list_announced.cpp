// A PROPFIND answer whose Content-Length passes the cap on a kept answer is
// refused at its header, before its body is read.
#include <gtest/gtest.h>

#include <string>

#include "../support/script_http.h"
#include "kolv.h"

namespace {

TEST(ListAnnounced, AnswerAboveTheCapIsRefusedBeforeItsBody)
{
    const size_t announced = 417u << 20;
    struct op {
        const char *name;
        int (*run)();
        const char *error;
    };
    const op ops[] = {
        {"list", [] { return kolv_list("/", 1); },
         "PROPFIND /: response larger than 67108864 bytes"},
        {"stat", [] { return kolv_stat("/big.bin"); },
         "PROPFIND /big.bin: response larger than 67108864 bytes"},
    };
    for (const op &o : ops) {
        ScriptHttp engine;
        ScriptHttp::Answer &a = engine.then(207, {{"Content-Type", "application/xml"},
                                                  {"Content-Length", std::to_string(announced)}});
        a.generated = announced;
        ASSERT_EQ(kolv_set_http(&engine.x), 0);
        ASSERT_EQ(kolv_set_server("http://127.0.0.1:8080/dav/"), 0);
        EXPECT_EQ(o.run(), KOLV_ERR_XML) << o.name;
        EXPECT_STREQ(kolv_last_error(), o.error);
        EXPECT_LE(engine.delivered, (size_t)1 << 20) << o.name;
        EXPECT_TRUE(engine.stopped) << o.name;
        kolv_use_fake();
    }
}

// At the cap itself the body is read (and here found malformed), and an
// error page's length is no reason to stop.
TEST(ListAnnounced, LengthAtTheCapOrOnAnErrorPageIsRead)
{
    ScriptHttp engine;
    ScriptHttp::Answer &a = engine.then(207, {{"Content-Length", std::to_string(64u << 20)}});
    a.generated = 64u << 20;
    a.piece = 4u << 20;
    ScriptHttp::Answer &b = engine.then(404, {{"Content-Length", "100000000"}});
    b.generated = 100000;
    ASSERT_EQ(kolv_set_http(&engine.x), 0);
    ASSERT_EQ(kolv_set_server("http://127.0.0.1:8080/dav/"), 0);
    EXPECT_EQ(kolv_list("/", 1), KOLV_ERR_XML);
    EXPECT_EQ(engine.delivered, (size_t)64 << 20);
    EXPECT_EQ(kolv_list("/", 1), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "PROPFIND /: HTTP 404");
    kolv_use_fake();
}

}  // namespace
