// The transport kit's utilities and the I/O adapter over an extension.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "fail_alloc.h"
#include "kolv_alloc.h"
#include "recording_http.h"
#include "tavrik_http_curl.h"
#include "tavrik_http_fake.h"
#include "tavrik_http_util.h"
#include "tavrik_http_winhttp.h"
#include "tavrik_io_over_http.h"

using namespace kolv;

namespace {

TEST(KitBuf, GrowsFrom64ByDoublingAndStaysTerminated)
{
    tavrik_buf b = {};
    // Adding nothing still allocates, so the buffer turns from null into a valid empty string.
    ASSERT_EQ(tavrik_buf_add(&b, "", 0), 0);
    EXPECT_NE(b.p, nullptr);
    EXPECT_EQ(b.n, 0u);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_EQ(b.p[0], '\0');
    tavrik_buf_free(&b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.cap, 0u);

    std::string x(64, 'x');
    ASSERT_EQ(tavrik_buf_add(&b, x.data(), x.size()), 0);
    // 64 bytes need 65 with the terminator, so the first size of 64 is not enough and doubles to
    // 128.
    EXPECT_EQ(b.cap, 128u);
    ASSERT_EQ(tavrik_buf_addc(&b, '\0'), 0);  // a NUL byte counts
    ASSERT_EQ(tavrik_buf_adds(&b, "yz"), 0);
    EXPECT_EQ(b.n, 67u);
    // Compared by length, because the NUL in the middle would end a C string comparison after the
    // 64 x's.
    EXPECT_EQ(std::string((char *)b.p, b.n), x + std::string(1, '\0') + "yz");
    EXPECT_EQ(b.p[b.n], '\0');
    tavrik_buf_free(&b);
}

TEST(KitBuf, OverflowAndExhaustedMemoryLeaveTheBufferUnchanged)
{
    tavrik_buf b = {};
    ASSERT_EQ(tavrik_buf_adds(&b, "abc"), 0);
    // With 3 bytes stored, the sum is exactly SIZE_MAX and the terminator would wrap it to 0. The
    // one-byte source is not read, because the size is refused first.
    EXPECT_EQ(tavrik_buf_add(&b, "x", SIZE_MAX - 3), -1);
    EXPECT_EQ(tavrik_buf_add(&b, "x", SIZE_MAX / 2), -1);  // capacity would turn negative
    std::string big(100, 'b');
    {
        // 3 + 100 bytes do not fit in 64, so the add has to allocate and meets the failure. The
        // block ends the forced failure before the checks.
        FailAlloc fa(0);
        EXPECT_EQ(tavrik_buf_add(&b, big.data(), big.size()), -1);
    }
    EXPECT_EQ(b.n, 3u);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_STREQ((char *)b.p, "abc");
    tavrik_buf_free(&b);
}

TEST(KitStrings, CopiesExactlyAndReportsExhaustedMemory)
{
    char *p = tavrik_strndup("a\0bcd", 3);
    ASSERT_NE(p, nullptr);
    // Comparing four bytes covers the NUL inside the copy and the terminator after its three
    // bytes.
    EXPECT_EQ(memcmp(p, "a\0b\0", 4), 0);
    kolv_free(p);
    EXPECT_EQ(tavrik_strdup(nullptr), nullptr);
    p = tavrik_strdup("hello");
    EXPECT_STREQ(p, "hello");
    kolv_free(p);
    FailAlloc fa(0);
    EXPECT_EQ(tavrik_strdup("x"), nullptr);
}

TEST(KitMethod, TokensOfOneTo32Characters)
{
    const std::string t32(32, 'A');
    // The last entry holds the punctuation allowed in a token, and t32 is the longest accepted
    // length.
    for (const char *m : {"GET", "PROPFIND", "M-SEARCH", t32.c_str(), "X!#$%&'*+-.^_`|~9"})
        EXPECT_EQ(tavrik_method_ok(m), 1) << m;
    const std::string t33(33, 'A');
    for (const char *m : {t33.c_str(), "", "GE T", "GET\r", "G\xC3\xA9T", "GET:", "G(ET"})
        EXPECT_EQ(tavrik_method_ok(m), 0) << m;
    EXPECT_EQ(tavrik_method_ok(nullptr), 0);
}

TEST(KitHeaderLine, WritesWholeLinesOnly)
{
    char out[16];
    memset(out, '#', sizeof out);
    // "X-Test: a" is 9 characters and a terminator, so 10 bytes just fit and 9 in the next call
    // are one too few.
    EXPECT_EQ(tavrik_header_line("X-Test", "a", out, 10), 0);
    EXPECT_STREQ(out, "X-Test: a");
    EXPECT_EQ(tavrik_header_line("X-Test", "a", out, 9), -1);
    EXPECT_STREQ(out, "X-Test: ");  // cut, but terminated
    // A null value is written like an empty one.
    EXPECT_EQ(tavrik_header_line("X-Test", nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "X-Test: ");
    // Bytes above 0x7F are allowed in a value, unlike the control characters and DEL refused
    // below.
    EXPECT_EQ(tavrik_header_line("X-Test", "caf\xC3\xA9", out, sizeof out), 0);

    // Apart from the row with size 3, these lines would fit in 16 bytes, so the refusal comes from
    // the name or the value and not from lack of room. The CRLF row needs exactly 15 characters
    // and the terminator.
    struct {
        const char *name, *value;
        size_t n;
    } refused[] = {
        {"X-Test", "a\tb", 16}, {"X-Test", "a\r\nB: c", 16}, {"X-Test", "del\x7F", 16},
        {"X-Test", "a", 3},     {"X Test", "a", 16},         {"", "a", 16},
        {nullptr, "a", 16},     {"X:Y", "a", 16},
    };
    for (const auto &c : refused) {
        memset(out, '#', sizeof out);
        EXPECT_EQ(tavrik_header_line(c.name, c.value, out, c.n), -1) << (c.value ? c.value : "");
        // The row with 3 bytes is left out, since its refusal is about room and the test makes no
        // promise about what is written then.
        if (c.n >= 4)
            EXPECT_EQ(out[0], '#') << "nothing is written for a refused line";
    }
    EXPECT_EQ(tavrik_header_line("X", "a", nullptr, 16), -1);
}

TEST(KitBackends, PlatformEntryPointsHaveNoEngine)
{
    EXPECT_EQ(tavrik_http_curl(), nullptr);
    EXPECT_EQ(tavrik_http_winhttp(), nullptr);
}

// An extension record with one field spoiled.
tavrik_http spoiled(const tavrik_http &good, int which)
{
    // Works on a copy, so the good record can be used again for the next fault.
    tavrik_http h = good;
    if (which == 0)
        h.abi = 2;
    else if (which == 1)
        h.struct_size = TAVRIK_HTTP_SIZE_V1 - 1;
    else
        h.request = nullptr;
    return h;
}

// An extension needs the right abi, a large enough struct_size and a request function. The adapter
// returns a record even without them, and the fault shows only when a call is made.
TEST(KitAdapter, RecognisesOnlyAcceptableExtensionsBehindItsOwnContext)
{
    RecordingHttp rec;
    EXPECT_EQ(tavrik_io_over_http(nullptr, nullptr), nullptr);
    const tavrik_io *io = tavrik_io_over_http(&rec.x, nullptr);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(tavrik_http_of(io), &rec.x);
    EXPECT_EQ(tavrik_http_of(nullptr), nullptr);

    tavrik_http h = rec.x;
    h.struct_size = sizeof(tavrik_http);
    h.free_buf = nullptr;  // not checked
    EXPECT_EQ(tavrik_http_of(tavrik_io_over_http(&h, nullptr)), &h);

    for (int which = 0; which < 3; which++) {
        tavrik_http bad = spoiled(rec.x, which);
        io = tavrik_io_over_http(&bad, nullptr);
        EXPECT_EQ(tavrik_http_of(io), nullptr) << which;
        char *body = (char *)"untouched", *err = nullptr;
        long code = -7;
        EXPECT_EQ(io->http_get(io->ctx, "http://h/", &body, &code, &err), -1);
        EXPECT_STREQ(err, "io_over_http: no transport installed");
        EXPECT_STREQ(body, "untouched");
        // body and code keep the values set above: without a transport only err is written.
        EXPECT_EQ(code, -7);
        // The adapter's own error text is released through the adapter, as no usable engine stands
        // behind it.
        io->free_buf(io->ctx, err);
    }
    EXPECT_EQ(rec.calls, 0);

    // Host interfaces: no context, a context of two foreign words, a
    // context with the tag but too small a size.
    tavrik_io own = {};
    EXPECT_EQ(tavrik_http_of(&own), nullptr);
    // Neither word matches the adapter's tag. A host context can be smaller than the adapter's, so
    // the tag and size have to be checked before the fields behind them are read.
    uint32_t words[2] = {1, 2};
    own.ctx = words;
    EXPECT_EQ(tavrik_http_of(&own), nullptr);
    tavrik_io_http_ctx small = {TAVRIK_IO_HTTP_MAGIC, sizeof(tavrik_io_http_ctx) - 1,
                                &rec.x, nullptr};
    own.ctx = &small;
    EXPECT_EQ(tavrik_http_of(&own), nullptr);
    // With the full size the same context is accepted, so the size alone was the reason for the
    // refusal above.
    small.struct_size = sizeof(tavrik_io_http_ctx);
    EXPECT_EQ(tavrik_http_of(&own), &rec.x);  // a copied adapter context is recognised
    EXPECT_EQ(tavrik_http_from_ctx(nullptr), nullptr);
}

TEST(KitAdapter, OneSharedRecordFollowsTheLastExtension)
{
    RecordingHttp a, b;
    const tavrik_io *first = tavrik_io_over_http(&a.x, nullptr);
    int user = 0;
    const tavrik_io *second = tavrik_io_over_http(&b.x, &user);
    // Both calls return the same record, so the second one redirects whoever still holds the first
    // pointer; two extensions cannot be used side by side through it.
    ASSERT_EQ(first, second);
    EXPECT_EQ(((const tavrik_io_http_ctx *)first->ctx)->user, &user);
    char *body = nullptr, *err = nullptr;
    long code = 0;
    ASSERT_EQ(first->http_get(first->ctx, "http://h/x", &body, &code, &err), 0);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 1);
    first->free_buf(first->ctx, body);
}

// Keeps the outputs of the last call and frees them at the end. A test that makes a second call
// must free the first output itself, because the call overwrites the pointer.
struct Adapter : testing::Test {
    RecordingHttp rec;
    const tavrik_io *io = nullptr;
    char *body = nullptr;
    char *err = nullptr;
    long code = -1;

    void SetUp() override { io = tavrik_io_over_http(&rec.x, nullptr); }
    // Either pointer may still be null here, as after a successful GET, which leaves err unset.
    void TearDown() override
    {
        io->free_buf(io->ctx, body);
        io->free_buf(io->ctx, err);
    }
    int get() { return io->http_get(io->ctx, "http://h/a", &body, &code, &err); }
    int post(const char *b, const char *ctype)
    {
        return io->http_post(io->ctx, "http://h/p", b, ctype, &body, &code, &err);
    }
};

TEST_F(Adapter, GetSendsNoHeadersAndNoBody)
{
    rec.resp_body = "hello";
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(rec.method, "GET");
    EXPECT_EQ(rec.url, "http://h/a");
    EXPECT_EQ(rec.struct_size, sizeof(tavrik_http_request));
    EXPECT_TRUE(rec.headers.empty());
    EXPECT_EQ(rec.body, "");
    EXPECT_FALSE(rec.has_user);
    EXPECT_EQ(code, 200);
    EXPECT_STREQ(body, "hello");
    EXPECT_EQ(err, nullptr);
}

TEST_F(Adapter, PostAlwaysCarriesAContentType)
{
    // A null body is sent as an empty one, and a null content type becomes the form type.
    ASSERT_EQ(post(nullptr, nullptr), 0);
    EXPECT_EQ(rec.method, "POST");
    EXPECT_EQ(rec.body, "");
    EXPECT_EQ(rec.headers,
              std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"});
    io->free_buf(io->ctx, body);
    body = nullptr;
    ASSERT_EQ(post("{\"a\":1}", "application/json"), 0);
    EXPECT_EQ(rec.body, "{\"a\":1}");
    EXPECT_EQ(rec.headers, std::vector<std::string>{"Content-Type: application/json"});
}

TEST_F(Adapter, RefusesAContentTypeThatCouldSplitTheHeader)
{
    EXPECT_EQ(post("x", "text/plain\r\nX-Evil: 1"), -1);
    EXPECT_STREQ(err, "bad content type");
    io->free_buf(io->ctx, err);
    err = nullptr;
    // "Content-Type: " takes 14 characters, so 241 more and the terminator make 256 in all; 242 is
    // one too many.
    std::string longest(241, 't'), too_long(242, 't');
    EXPECT_EQ(post("x", too_long.c_str()), -1);
    EXPECT_STREQ(err, "bad content type");
    // Both refusals happen before the engine is called.
    EXPECT_EQ(rec.calls, 0);
    io->free_buf(io->ctx, err);
    err = nullptr;
    EXPECT_EQ(post("x", longest.c_str()), 0);
}

TEST_F(Adapter, AnyStatusIsAnAnswerAndAnEmptyBodyIsAnEmptyText)
{
    rec.status = 204;
    ASSERT_EQ(get(), 0);
    // A 204 without content still gives an allocated empty string, so callers can tell success by
    // rc and need no null check on body.
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "");
    io->free_buf(io->ctx, body);
    rec.status = 404;
    rec.resp_body = "<h1>gone</h1>";
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(code, 404);
    EXPECT_STREQ(body, "<h1>gone</h1>");
}

TEST_F(Adapter, EngineFailurePassesThroughUnchanged)
{
    rec.fail = 7;
    rec.err_text = "connection refused";
    // The engine's own code comes back as 7 and is not flattened to -1.
    EXPECT_EQ(get(), 7);
    EXPECT_EQ(body, nullptr);
    EXPECT_STREQ(err, "connection refused");
    // The engine's text is handed on rather than released, so the caller now owns it and frees it
    // through the adapter, as TearDown does.
    EXPECT_EQ(rec.freed, 0);
}

TEST_F(Adapter, EngineTextLeftOnSuccessIsReleasedNotLeaked)
{
    rec.err_text = "note";
    ASSERT_EQ(get(), 0);
    // On success the caller is not expected to look at err, so the adapter releases the engine's
    // text itself and leaves err null.
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(rec.freed, 1);
}

TEST_F(Adapter, JoinsPiecesInOrder)
{
    rec.resp_body = std::string(1000, 'q') + "end";
    // 1003 bytes in sevens are 143 full pieces and a last one of 2 bytes, so the buffer has to
    // grow several times and end on a short piece.
    rec.piece = 7;
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(std::string(body), rec.resp_body);
}

// Exhausted memory anywhere on the way (the fake's record of the request,
// the body buffer, the closing terminator) fails the call; it never yields
// a cut body.
TEST(KitAdapterMemory, NeverHandsOutAPartialBody)
{
    tavrik_fake_reset();
    std::string file(5000, 'f');
    ASSERT_EQ(tavrik_fake_file("http://h/f", (const unsigned char *)file.data(), file.size(), 0),
              0);
    // The real fake is used instead of the recording one, so its allocations can fail as well as
    // the adapter's.
    const tavrik_io *io = tavrik_io_over_http(tavrik_http_fake(), nullptr);
    long runs = fail_each_alloc(
        [&] {
            char *body = nullptr, *err = nullptr;
            long code = 0;
            int rc = io->http_get(io->ctx, "http://h/f", &body, &code, &err);
            // Compared with the whole file, so a null, empty or cut body all count as not whole.
            bool whole = rc == 0 && body && std::string(body) == file;
            io->free_buf(io->ctx, body);
            io->free_buf(io->ctx, err);
            // 1 is a complete body, 0 a reported failure, and -100 the forbidden case of success
            // with a body that is missing or cut.
            return rc == 0 ? (whole ? 1 : -100) : 0;
        },
        [](int outcome, bool) { EXPECT_NE(outcome, -100); });
    EXPECT_GE(runs, 3);
    tavrik_fake_reset();
}

}  // namespace
