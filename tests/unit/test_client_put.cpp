// Whole and ranged uploads against a scripted extension: the guard order,
// the exact PUT, and the measurement before and after a ranged PUT that
// catches a server which replaced the file with the range.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fail_alloc.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_transfer.h"
#include "script_http.h"

using namespace kolv;

namespace {

// Kept without a trailing slash, while SetUp hands the client U + "/", so an expected URL such as
// U + "/a.bin" also shows that the slash is not doubled.
const std::string U = "http://dav.local:8080/dav";
using Warnings = std::vector<std::string>;
using Lines = std::vector<std::string>;
const std::string UA = "User-Agent: WebDAVClient/1.0.0.0";
const char *const k_range_msg = "upload_range needs n == end - start + 1 (end inclusive)";

// Every test starts with writes armed and a server set. Answers queued on script are used up in
// order, so a test must queue them in the order in which the client sends its requests.
struct Put : testing::Test {
    ScriptHttp script;
    kolv_client c;
    // Zeroed because kolv_c_set_server gets it in SetUp before any kolv_result_reset has run.
    kolv_result r = {};
    // Must stay declared before d: members are initialised in declaration order, and d points into
    // this string. Being const, the string never moves its buffer.
    const std::string bytes = pattern(0, 100);
    const unsigned char *d = (const unsigned char *)bytes.data();

    void SetUp() override
    {
        kolv_client_init(&c);
        c.http = &script.x;
        ASSERT_EQ(kolv_c_set_server(&c, (U + "/").c_str(), &r), 0);
        kolv_c_arm_writes(&c, 1);
    }
    void TearDown() override
    {
        kolv_client_free(&c);
        kolv_result_free(&r);
    }
    // A whole upload passes 0 as the last argument, with start and end left at 0; put_range passes
    // 1 there. The reset before each call keeps the error text and warnings of an earlier call out
    // of the checks.
    int put(const char *path, const unsigned char *data, size_t n)
    {
        kolv_result_reset(&r, "upload");
        return kolv_c_put(&c, &r, path, data, n, 0, 0, 0);
    }
    int put_range(const char *path, const unsigned char *data, size_t n, long long s,
                  long long e)
    {
        kolv_result_reset(&r, "upload_range");
        return kolv_c_put(&c, &r, path, data, n, s, e, 1);
    }
    // The next measurement of /a.bin finds this length (-1: none given).
    void length(long long n)
    {
        script.then(207, {}, multistatus("/dav/a.bin", n)).method = "PROPFIND";
    }
    // Copies the first kept messages into strings, so the list stays valid when r is reset for the
    // next call.
    Warnings warnings() const { return Warnings(r.diag.msg, r.diag.msg + r.diag.kept); }
    Lines methods() const
    {
        Lines v;
        for (const auto &q : script.seen)
            v.push_back(q.method);
        return v;
    }
};

// Everything else is wrong as well: no transport, no server, no path, no data and, in the second
// call, a backwards range. Only a check for arming that runs first can give this error.
TEST_F(Put, DisarmedRefusesBeforeAnyOtherCheck)
{
    kolv_c_arm_writes(&c, 0);
    c.http = nullptr;
    c.has_server = 0;
    EXPECT_EQ(put(nullptr, nullptr, 5), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(r.err, "PUT refused: writes are not armed (kolv_arm_writes)");
    EXPECT_EQ(put_range("/a.bin", nullptr, 5, 9, 1), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(r.err, "PUT refused: writes are not armed (kolv_arm_writes)");
}

// Each call mends one fault and leaves the later ones in place, so the error returned shows which
// check comes next: transport, server, data, range, path, unsafe path, collection path. A new
// guard needs its place in this chain.
TEST_F(Put, GuardOrder)
{
    c.http = nullptr;
    EXPECT_EQ(put(nullptr, nullptr, 5), KOLV_ERR_NO_IO);
    c.http = &script.x;
    c.has_server = 0;
    EXPECT_EQ(put(nullptr, nullptr, 5), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "no server set");
    c.has_server = 1;
    EXPECT_EQ(put_range(nullptr, nullptr, 5, 9, 1), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "data is NULL");
    EXPECT_EQ(put_range(nullptr, d, 5, 9, 1), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, k_range_msg);
    EXPECT_EQ(put(nullptr, d, 5), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path is NULL");
    EXPECT_EQ(put("/a/../b", d, 5), KOLV_ERR_UNSAFE_PATH);
    // The range 0 to 4 matches the 5 bytes given, so the ranged call gets past the range check and
    // fails on the path alone. "Music/" shows that the trailing slash decides, with or without a
    // leading one.
    for (const char *p : {"/Music/", "/", "Music/"}) {
        EXPECT_EQ(put(p, d, 5), KOLV_ERR_INVALID_ARG) << p;
        EXPECT_STREQ(r.err, "PUT target is a collection path");
        EXPECT_EQ(put_range(p, d, 5, 0, 4), KOLV_ERR_INVALID_ARG) << p;
        EXPECT_STREQ(r.err, "PUT target is a collection path");
    }
    EXPECT_TRUE(script.seen.empty());
}

// Some rows fit the formula and must still be refused. For n 0 with 5 to 4 the length is 4 - 5 + 1
// = 0, but the range is empty; -1 to -1 gives 1, but the start is negative. An end of LLONG_MAX is
// refused even with the right n, as end + 1, the least size the file must have afterwards, would
// not fit.
TEST_F(Put, RangeArguments)
{
    struct {
        size_t n;
        long long s, e;
    } bad[] = {{10, 100, 110},       {0, 5, 4},          {1, -1, -1},
               {0, 0, 0},            {11, 100, 109},     {1, LLONG_MAX, LLONG_MAX},
               {0, 0, LLONG_MAX},    {SIZE_MAX, 0, LLONG_MAX - 1},
               {2, LLONG_MAX - 1, LLONG_MAX}, {1, LLONG_MIN, LLONG_MIN}};
    for (auto b : bad) {
        // The buffer holds 100 bytes and one row claims SIZE_MAX, so the refusal has to come
        // before any byte is read.
        EXPECT_EQ(put_range("/a.bin", d, b.n, b.s, b.e), KOLV_ERR_INVALID_ARG)
            << b.n << " " << b.s << " " << b.e;
        EXPECT_STREQ(r.err, k_range_msg);
    }
    EXPECT_TRUE(script.seen.empty());
}

TEST_F(Put, WholeUpload)
{
    script.then(201);
    ASSERT_EQ(put("Music/a b.mp3", d, 100), 0);
    // One request only: a whole upload is not measured before or after, unlike a ranged one.
    ASSERT_EQ(script.seen.size(), 1u);
    const auto &q = script.seen[0];
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.url, U + "/Music/a%20b.mp3");
    EXPECT_EQ(q.headers, (Lines{"Content-Type: application/octet-stream", UA}));
    EXPECT_EQ(q.body, bytes);
    EXPECT_EQ(r.http, 201);

    // Null data is fine as long as n is 0; with n 5 the same pointer gives "data is NULL" in
    // GuardOrder.
    script.then(204);
    EXPECT_EQ(put("/empty", nullptr, 0), 0);
    EXPECT_EQ(script.seen.back().body, "");
}

// What a PUT accepts (MapStatus.Table has what the other statuses mean).
TEST_F(Put, Verdicts)
{
    // 207 is in the 2xx class but counts as an error here, because a multistatus answer to a PUT
    // reports a partial failure. Accepting every 2xx would hide that.
    struct {
        long status;
        int rc;
        const char *err;
    } cases[] = {
        {200, KOLV_OK, ""},
        {201, KOLV_OK, ""},
        {204, KOLV_OK, ""},
        {207, KOLV_ERR_HTTP, "PUT /a.bin: HTTP 207 partial failure"},
        {409, KOLV_ERR_CONFLICT, "PUT /a.bin: HTTP 409"},
    };
    for (auto k : cases) {
        script.then(k.status);
        EXPECT_EQ(put("/a.bin", d, 10), k.rc) << k.status;
        if (k.rc)
            EXPECT_STREQ(r.err, k.err);
    }
    // A transport failure outweighs the status 200 scripted with it. Its message names the full
    // URL where the HTTP errors name only the path, and it says "unknown" as the script gives no
    // error text.
    script.then(200).fail = -1;
    EXPECT_EQ(put("/a.bin", d, 10), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(std::string(r.err), "PUT " + U + "/a.bin: transport failure: unknown");
}

TEST_F(Put, RangedUploadThatTheServerApplies)
{
    // The window ends at byte 199, inside the 1000 bytes, so a server that applies it leaves the
    // size unchanged.
    length(1000);
    script.then(204);
    length(1000);
    ASSERT_EQ(put_range("/a.bin", d, 100, 100, 199), 0) << r.err;
    EXPECT_EQ(methods(), (Lines{"PROPFIND", "PUT", "PROPFIND"}));
    // Indexes 0 and 2 are the two measurements; both must ask for the file itself with Depth 0.
    for (size_t i : {0, 2}) {
        EXPECT_EQ(script.seen[i].url, U + "/a.bin");
        EXPECT_EQ(script.seen[i].header("Depth"), "0");
    }
    const auto &q = script.seen[1];
    EXPECT_EQ(q.url, U + "/a.bin");
    EXPECT_EQ(q.headers, (Lines{"Content-Type: application/octet-stream",
                                "Content-Range: bytes 100-199/*", UA}));
    EXPECT_EQ(q.body, bytes);
    EXPECT_EQ(r.http, 204);  // the PUT's, not the measurement's
    EXPECT_EQ(warnings(), Warnings{});
}

// The size afterwards must be at least the larger of the old size and end + 1, here max(1000, 200)
// = 1000. Finding 100, just the length of the range, gives the replacement away although the PUT
// itself was answered with 201.
TEST_F(Put, RangedUploadThatReplacedTheFile)
{
    length(1000);
    script.then(201);
    length(100);
    EXPECT_EQ(put_range("/a.bin", d, 100, 100, 199), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err,
                 "PUT /a.bin: the server ignored Content-Range and replaced the file (size 1000 "
                 "before, 100 after, expected at least 1000)");
    // The verdict comes from the measurement, yet http keeps the status of the PUT.
    EXPECT_EQ(r.http, 201);
    EXPECT_EQ(r.code, KOLV_ERR_HTTP);
}

TEST_F(Put, RangedUploadOfANewFile)
{
    // A 404 before the PUT is a usable answer: the file is absent, its size is taken as -1, and
    // only end + 1 counts. For 0 to 99 that asks for 100 bytes, which is what the second
    // measurement finds.
    script.then(404);
    script.then(201);
    length(100);
    EXPECT_EQ(put_range("/a.bin", d, 100, 0, 99), 0) << r.err;

    // Only the range's own bytes are there: the window ended short of its end.
    script.then(404);
    script.then(201);
    length(100);
    EXPECT_EQ(put_range("/a.bin", d, 100, 100, 199), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err,
                 "PUT /a.bin: the server ignored Content-Range and replaced the file (size -1 "
                 "before, 100 after, expected at least 200)");
}

// A write whose outcome cannot be checked is no success: the size must be
// known before (or the file known absent), or the PUT is not sent; and known
// after, or the result says the write is unverified.
TEST_F(Put, UnverifiableRangedUploadFails)
{
    // Both prefixes end in an open bracket; the why text of each case supplies the reason and
    // closes it.
    const std::string not_sent = "PUT /a.bin not sent: a ranged PUT could not be verified, "
                                 "since the size before it is unknown (";
    const std::string unverified =
        "PUT /a.bin: the write is unverified: the size after the ranged PUT is unknown (";
    // The return code follows the query that failed, so a 401 gives the auth error. http is that
    // query's status if nothing was sent, but stays at the PUT's 204 if the PUT went out. A 404 or
    // 410 fails only after the PUT, when the file ought to exist.
    struct {
        bool before;  // the failing query is the one before the PUT
        long status;  // its answer; 207 without a length, 0 a transport failure
        int rc;
        long http;
        std::string why;
    } cases[] = {
        {true, 500, KOLV_ERR_HTTP, 500, "PROPFIND /a.bin: HTTP 500)"},
        {true, 405, KOLV_ERR_HTTP, 405, "PROPFIND /a.bin: HTTP 405)"},
        {true, 401, KOLV_ERR_AUTH, 401, "PROPFIND /a.bin: HTTP 401)"},
        {true, 207, KOLV_ERR_HTTP, 207, "the answer gives no size)"},
        {true, 0, KOLV_ERR_TRANSPORT, 0,
         "PROPFIND " + U + "/a.bin: transport failure: unknown)"},
        {false, 404, KOLV_ERR_HTTP, 204, "PROPFIND /a.bin: HTTP 404)"},
        {false, 410, KOLV_ERR_HTTP, 204, "PROPFIND /a.bin: HTTP 410)"},
        {false, 500, KOLV_ERR_HTTP, 204, "PROPFIND /a.bin: HTTP 500)"},
        {false, 207, KOLV_ERR_HTTP, 204, "the answer gives no size)"},
        {false, 0, KOLV_ERR_TRANSPORT, 204,
         "PROPFIND " + U + "/a.bin: transport failure: unknown)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.before) + " " + std::to_string(k.status));
        // Requests pile up across cases, so they are dropped here to let methods() show this case
        // alone.
        script.seen.clear();
        // Queues the bad answer for either position: 207 becomes a multistatus without a length,
        // and 0 becomes a 200 whose transport fails.
        auto failing_query = [&] {
            if (k.status == 207)
                length(-1);
            else
                script.then(k.status ? k.status : 200).fail = k.status ? 0 : -1;
        };
        if (k.before) {
            failing_query();
        } else {
            length(1000);
            script.then(204);
            failing_query();
        }
        EXPECT_EQ(put_range("/a.bin", d, 100, 100, 199), k.rc);
        EXPECT_EQ(std::string(r.err), (k.before ? not_sent : unverified) + k.why);
        EXPECT_EQ(r.http, k.http);
        EXPECT_EQ(methods(), k.before ? Lines{"PROPFIND"} : (Lines{"PROPFIND", "PUT", "PROPFIND"}));
        EXPECT_EQ(warnings(), Warnings{});
    }
}

// The PUT already reports its own error, so there is nothing to verify; a second PROPFIND would
// add a third entry to the list.
TEST_F(Put, FailedRangedPutIsNotMeasuredAgain)
{
    length(1000);
    script.then(501);
    EXPECT_EQ(put_range("/a.bin", d, 100, 100, 199), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "PUT /a.bin: HTTP 501");
    EXPECT_EQ(methods(), (Lines{"PROPFIND", "PUT"}));
}

TEST_F(Put, ExhaustedMemory)
{
    fail_each_alloc(
        [&] {
            // A round that ran out of memory may stop before using all its answers. Leftovers
            // would be served to the next round and shift its sequence.
            script.script.clear();
            length(1000);
            script.then(204).method = "PUT";
            length(1000);
            return put_range("/a.bin", d, 100, 100, 199);
        },
        [&](int rc, bool hit) {
            // Running out of memory must come back as such, even during the second measurement,
            // and not as an HTTP error or an unverified write.
            EXPECT_TRUE(rc == 0 || rc == KOLV_ERR_OOM) << rc << " " << r.err;
            if (rc)
                EXPECT_TRUE(hit);
        });
}

}  // namespace
