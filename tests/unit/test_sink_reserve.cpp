// The buffer sink takes room for an announced body at once: a listing of
// tens of megabytes lands without regrowth. The announcement is trusted
// only within the sink's limit, and a server that announces too little
// still has its whole body kept.
#include <gtest/gtest.h>

#include <string>

#include "kolv_client_run.h"

using namespace kolv;

namespace {

struct Case {
    const char *content_length;  // null: none announced
    size_t body;                 // bytes sent, in pieces of 1000
    size_t cap_after_first;      // the buffer's room after the first piece
};

TEST(SinkReserve, AnnouncedLengthWithinTheLimitIsReservedOnce)
{
    const Case cases[] = {
        {"50000", 50000, 50001},  // exactly the body and its terminator
        {nullptr, 50000, 1024},   // no announcement: ordinary doubling
        {"1500", 5000, 1501},     // too little announced: grows on past it
    };
    for (const Case &k : cases) {
        sink s = {};
        s.mode = SINK_BUFFER;
        s.limit = 100000;
        s.content_length = -1;
        sink_header(&s, ":status", "207");
        if (k.content_length)
            sink_header(&s, "Content-Length", k.content_length);
        std::string body(k.body, 'x');
        for (size_t at = 0; at < k.body; at += 1000) {
            ASSERT_EQ(sink_body(&s, body.data() + at, 1000), 0);
            if (at == 0)
                EXPECT_EQ(s.body.cap, k.cap_after_first) << k.body;
        }
        EXPECT_EQ(std::string(s.body.p, s.body.n), body);
        EXPECT_EQ(s.body.p[s.body.n], '\0');
        EXPECT_EQ(s.overflow, 0);
        kolv_buf_free(&s.body);
    }
}

// An announcement beyond the limit is not trusted either way: the answer is
// refused at that header, before any of its body.
TEST(SinkReserve, AnnouncedLengthBeyondTheLimitStopsAtTheHeader)
{
    sink s = {};
    s.mode = SINK_BUFFER;
    s.limit = 100000;
    s.content_length = -1;
    EXPECT_EQ(sink_header(&s, ":status", "207"), 0);
    EXPECT_NE(sink_header(&s, "Content-Length", "100001"), 0);
    EXPECT_EQ(s.overflow, 1);
    EXPECT_EQ(s.body.p, nullptr);
}

}  // namespace
