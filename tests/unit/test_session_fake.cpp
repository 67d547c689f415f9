// A session over the fake transport's dripping answer: a cancel from
// another thread is seen between two chunks, so the drip ends early and
// the read reads cancelled; the session then reads on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kolv.h"
#include "tavrik_http_fake.h"

using namespace kolv;

TEST(SessionFake, ACancelEndsADrippingAnswerBetweenTwoChunks)
{
    tavrik_fake_reset();
    std::string data(64 * 400, 'd');  // 400 chunks, 4 s of dripping
    ASSERT_EQ(
        tavrik_fake_drip("http://h/d", 200, (const unsigned char *)data.data(), data.size(), 0), 0);
    kolv_session *s = kolv_session_new(kolv_fake_http());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kolv_session_set_server(s, "http://h/"), KOLV_OK);
    std::vector<char> buf(data.size());
    int rc = 1;
    std::thread t([&] {
        size_t got;
        rc = kolv_session_read(s, "/d", 0, buf.data(), buf.size(), &got, nullptr);
    });
    while (tavrik_fake_calls("GET", "http://h/d") == 0)
        std::this_thread::yield();
    kolv_session_cancel(s);
    t.join();
    EXPECT_EQ(rc, KOLV_ERR_CANCELLED);
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_CANCELLED);
    EXPECT_STREQ(kolv_session_error(s), "GET http://h/d: cancelled");

    ASSERT_EQ(tavrik_fake_drip("http://h/d", 200, (const unsigned char *)data.data(), 200, 0), 0);
    size_t got = 0;
    EXPECT_EQ(kolv_session_read(s, "/d", 0, buf.data(), 200, &got, nullptr), KOLV_OK)
        << kolv_session_error(s);
    EXPECT_EQ(got, 200u);
    kolv_session_free(s);
    tavrik_fake_reset();
}
