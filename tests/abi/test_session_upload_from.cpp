// Uploads whose body comes from the host's read callback: the exact bytes
// go out whatever the pieces, a callback that fails, ends early or has more
// abandons the upload before its last byte, and an engine that cannot take
// a streamed body is never handed one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

#include "../support/http_extension.h"
#include "../support/script_http.h"
#include "kolv.h"

namespace {

const char *const kServer = "http://dav.local/dav/";

// An engine that sends streamed bodies: it pulls each body in pieces of its
// own size, keeps what it got, and answers from its script.
struct StreamEngine {
    tavrik_http x;
    std::deque<std::pair<long, std::string>> answers;  // status, body
    std::vector<std::string> bodies;                   // what each request sent
    std::vector<std::string> methods;
    std::vector<bool> complete;  // the body reached its announced size
    size_t piece = 7777;

    StreamEngine()
    {
        x = http_extension(this, request, [](void *, void *p) { free(p); });
        x.caps = TAVRIK_HTTP_CAP_BODY_READER;
    }

    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        StreamEngine *e = static_cast<StreamEngine *>(ctx);
        *code = 0;
        *err = nullptr;
        e->methods.push_back(rq->method);
        std::string got(rq->body ? (const char *)rq->body : "", rq->body ? rq->body_len : 0);
        bool whole = true;
        if (rq->read_body) {
            std::string buf(e->piece, '\0');
            while ((int64_t)got.size() < rq->body_size) {
                size_t want = std::min(e->piece, (size_t)(rq->body_size - (int64_t)got.size()));
                int64_t k = rq->read_body(rq->body_user, &buf[0], want);
                if (k <= 0 || (size_t)k > want) {
                    whole = false;
                    break;
                }
                got.append(buf.data(), (size_t)k);
            }
        }
        e->bodies.push_back(got);
        e->complete.push_back(whole);
        if (!whole) {
            *err = strdup("body source abandoned");
            return -1;
        }
        if (e->answers.empty()) {
            *err = strdup("unscripted request");
            return -1;
        }
        auto a = e->answers.front();
        e->answers.pop_front();
        rq->on_header(rq->user, ":status", std::to_string(a.first).c_str());
        if (!a.second.empty())
            rq->on_body(rq->user, a.second.data(), a.second.size());
        *code = a.first;
        return 0;
    }
};

// A source of the pattern bytes: gives at most step bytes a call, and ends
// after have bytes (or fails there when fail_at_end is set).
struct Source {
    size_t have, at = 0, step = 4096;
    bool fail_at_end = false;
    static long long read(void *user, void *buf, size_t n)
    {
        Source *s = static_cast<Source *>(user);
        if (s->at == s->have)
            return s->fail_at_end ? -1 : 0;
        size_t k = std::min({n, s->step, s->have - s->at});
        std::string p = pattern(s->at, k);
        memcpy(buf, p.data(), k);
        s->at += k;
        return (long long)k;
    }
};

struct UploadFrom : testing::Test {
    StreamEngine engine;
    kolv_session *s = nullptr;
    void SetUp() override
    {
        s = kolv_session_new(&engine.x);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(kolv_session_set_server(s, kServer), KOLV_OK);
        ASSERT_EQ(kolv_session_arm_writes(s, 1), KOLV_OK);
    }
    void TearDown() override { kolv_session_free(s); }
};

TEST_F(UploadFrom, TheExactBytesGoOutWhateverThePieces)
{
    for (size_t step : {(size_t)1, (size_t)1000, (size_t)65536}) {
        for (size_t size : {(size_t)0, (size_t)1, (size_t)7777, (size_t)300001}) {
            if (step == 1 && size > 10000)
                continue;
            engine.answers.push_back({201, ""});
            Source src{size};
            src.step = step;
            ASSERT_EQ(kolv_session_upload_from(s, "/up.bin", (long long)size, Source::read, &src),
                      KOLV_OK)
                << kolv_session_error(s);
            ASSERT_EQ(engine.methods.back(), "PUT");
            EXPECT_EQ(engine.bodies.back(), pattern(0, size)) << size << " in " << step;
        }
    }
}

TEST_F(UploadFrom, AWrongSourceAbandonsTheUploadBeforeItsEnd)
{
    struct Case {
        size_t have;
        bool fail;
        const char *error;
    } cases[] = {
        {1000, false,
         "PUT /up.bin: the read callback ended after 1000 of "
         "50000 bytes; the upload was abandoned before its end"},
        {1000, true,
         "PUT /up.bin: the read callback failed after 1000 of "
         "50000 bytes; the upload was abandoned before its end"},
        {50001, false,
         "PUT /up.bin: the read callback gave more than the "
         "50000 bytes announced; the upload was abandoned before its end"},
    };
    for (const Case &c : cases) {
        engine.answers.push_back({201, ""});
        Source src{c.have};
        src.fail_at_end = c.fail;
        EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", 50000, Source::read, &src),
                  KOLV_ERR_INVALID_ARG);
        EXPECT_EQ(std::string(kolv_session_error(s)), c.error);
        EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_NONE);
        // The server never received the whole announced body.
        EXPECT_FALSE(engine.complete.back());
        EXPECT_LT(engine.bodies.back().size(), 50000u);
        engine.answers.clear();
    }
    // A source announced empty that is not: nothing is sent.
    size_t sent = engine.bodies.size();
    Source more{1};
    EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", 0, Source::read, &more), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(std::string(kolv_session_error(s)),
              "PUT /up.bin: the read callback gave more than the 0 bytes announced; the upload "
              "was abandoned before its end");
    EXPECT_EQ(engine.bodies.size(), sent);
    EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", -1, Source::read, &more),
              KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", 10, nullptr, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(engine.bodies.size(), sent);
}

// The ranged twin measures the file before and after as upload_range does.
TEST_F(UploadFrom, RangedTwinChecksTheRangeAndVerifies)
{
    engine.answers.push_back({207, multistatus("/dav/up.bin", 100)});
    engine.answers.push_back({204, ""});
    engine.answers.push_back({207, multistatus("/dav/up.bin", 150)});
    Source src{50};
    EXPECT_EQ(kolv_session_upload_range_from(s, "/up.bin", 50, Source::read, &src, 100, 149),
              KOLV_OK)
        << kolv_session_error(s);
    EXPECT_EQ(engine.methods, (std::vector<std::string>{"PROPFIND", "PUT", "PROPFIND"}));
    EXPECT_EQ(engine.bodies[1], pattern(0, 50));
    Source other{50};
    EXPECT_EQ(kolv_session_upload_range_from(s, "/up.bin", 50, Source::read, &other, 100, 150),
              KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(engine.methods.size(), 3u);
}

// An engine built before streamed bodies is never handed one.
TEST(UploadFromEngine, WithoutTheCapabilityNothingIsSent)
{
    ScriptHttp old;
    kolv_session *s = kolv_session_new(&old.x);
    ASSERT_EQ(kolv_session_set_server(s, kServer), KOLV_OK);
    ASSERT_EQ(kolv_session_arm_writes(s, 1), KOLV_OK);
    Source src{10};
    EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", 10, Source::read, &src), KOLV_ERR_NO_IO);
    EXPECT_EQ(std::string(kolv_session_error(s)),
              "PUT not sent: the HTTP engine cannot send a body from a read callback (no "
              "TAVRIK_HTTP_CAP_BODY_READER)");
    EXPECT_TRUE(old.seen.empty());
    EXPECT_EQ(src.at, 0u);
    kolv_session_free(s);
}

// The fake transport pulls a streamed body as an engine would.
TEST(UploadFromEngine, TheFakePullsTheBody)
{
    kolv_fake_reset();
    kolv_session *s = kolv_session_new(kolv_fake_http());
    ASSERT_EQ(kolv_session_set_server(s, kServer), KOLV_OK);
    ASSERT_EQ(kolv_session_arm_writes(s, 1), KOLV_OK);
    ASSERT_EQ(kolv_fake_set("PUT", "http://dav.local/dav/up.bin", 201, nullptr, ""), KOLV_OK);
    Source src{100000};
    EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", 100000, Source::read, &src), KOLV_OK)
        << kolv_session_error(s);
    EXPECT_EQ(src.at, 100000u);
    EXPECT_NE(std::string(kolv_fake_last_request()).find("\"body_len\":100000"), std::string::npos);
    Source short_src{10};
    EXPECT_EQ(kolv_session_upload_from(s, "/up.bin", 100000, Source::read, &short_src),
              KOLV_ERR_INVALID_ARG);
    kolv_session_free(s);
    kolv_fake_reset();
}

}  // namespace
