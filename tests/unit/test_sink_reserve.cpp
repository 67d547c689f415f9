// The buffer sink takes room for an announced body at once: a listing of
// tens of megabytes lands without regrowth. The announcement is trusted
// only within the sink's limit, and a server that announces too little
// still has its whole body kept.
#include <gtest/gtest.h>

#include <string>

#include "count_alloc.h"
#include "kolv_client_run.h"

using namespace kolv;

namespace {

struct Case {
    const char *content_length;  // null: none announced
    size_t body;                 // bytes sent, in pieces of 1000
    bool at_once;                // the whole body lands in one allocation
};

TEST(SinkReserve, AnnouncedLengthWithinTheLimitIsReservedOnce)
{
    const Case cases[] = {
        {"50000", 50000, true},      // the body and its terminator at once
        {nullptr, 50000, false},     // no announcement: ordinary doubling
        {"1500", 5000, false},       // too little announced: grows on past it
    };
    for (const Case &k : cases) {
        sink s = sink_buffer(100000);
        sink_header(&s, ":status", "207");
        if (k.content_length)
            sink_header(&s, "Content-Length", k.content_length);
        std::string body(k.body, 'x');
        CountAlloc heap;
        for (size_t at = 0; at < k.body; at += 1000)
            ASSERT_EQ(sink_body(&s, body.data() + at, 1000), 0);
        if (k.at_once)
            EXPECT_EQ(heap.calls(), 1u) << k.body;
        else
            EXPECT_GT(heap.calls(), 1u) << k.body;
        // Doubling asks for less than four times what it keeps; nothing of
        // an untrusted announcement is taken.
        EXPECT_LT(heap.bytes(), 4 * (k.body + 1)) << k.body;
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
    sink s = sink_buffer(100000);
    EXPECT_EQ(sink_header(&s, ":status", "207"), 0);
    EXPECT_NE(sink_header(&s, "Content-Length", "100001"), 0);
    EXPECT_EQ(s.overflow, 1);
    EXPECT_EQ(s.body.p, nullptr);
}

}  // namespace
