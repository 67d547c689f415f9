// MKCOL, DELETE, MOVE and COPY on a configured client: the exact requests,
// the verdicts, and every refusal, which must send nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fail_alloc.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_ns.h"
#include "recording_http.h"

using namespace kolv;

namespace {

using Lines = std::vector<std::string>;
// Header lists in this file are compared whole and in order, so the place of this line counts:
// after the lines the engine sets itself and before the custom headers.
const std::string UA = "User-Agent: WebDAVClient/1.0.0.0";

// The client talks to a recorder instead of a network: rec keeps the last request and counts the
// calls, and c.http points into it, so rec must outlive c. The one result r is shared by the
// helpers and read by the tests after a call.
struct Ns : testing::Test {
    RecordingHttp rec;
    kolv_client c;
    kolv_result r = {};

    void SetUp() override
    {
        kolv_client_init(&c);
        c.http = &rec.x;
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown.
        ASSERT_EQ(kolv_c_set_server(&c, "http://dav.local:8080/dav/", &r), 0);
        kolv_c_arm_writes(&c, 1);
        // 201 is a success for MKCOL, MOVE and COPY but not for DELETE, so a test that needs a
        // successful DELETE sets its own status.
        rec.status = 201;
    }
    void TearDown() override
    {
        kolv_client_free(&c);
        kolv_result_free(&r);
    }
    int simple(const char *method, const char *path)
    {
        // The reset keeps the error text and diagnostics of an earlier call out of this one, so
        // the tests can compare exact texts and counts after each call.
        kolv_result_reset(&r, "op");
        return kolv_c_simple(&c, &r, method, path);
    }
    int mc(const char *method, const char *src, const char *dst)
    {
        kolv_result_reset(&r, "op");
        return kolv_c_move_copy(&c, &r, method, src, dst);
    }
    // Runs every one of the four operations on the same paths.
    template <class Check>
    void each_op(const char *a, const char *b, Check check)
    {
        // MKCOL and DELETE see only a, while b reaches MOVE and COPY alone. Each check runs before
        // the next operation resets r, so it may read r as well as the return code.
        check("MKCOL", simple("MKCOL", a));
        check("DELETE", simple("DELETE", a));
        check("MOVE", mc("MOVE", a, b));
        check("COPY", mc("COPY", a, b));
    }
};

// Everything is wrong at once here: no transport, no server, a null source and an unsafe
// destination. The arming error must win over them all.
TEST_F(Ns, DisarmedRefusesBeforeAnyOtherCheck)
{
    kolv_c_arm_writes(&c, 0);
    c.http = nullptr;
    c.has_server = 0;
    each_op(nullptr, "/../x", [&](const char *m, int rc) {
        EXPECT_EQ(rc, KOLV_ERR_NOT_ARMED) << m;
        EXPECT_EQ(std::string(r.err),
                  std::string(m) + " refused: writes are not armed (kolv_arm_writes)");
    });
}

// One precondition is broken at a time and restored before the next, so each message has a single
// possible cause.
TEST_F(Ns, GuardOrderAfterArming)
{
    RecordingHttp *saved = &rec;
    c.http = nullptr;
    each_op("/a", "/b", [&](const char *m, int rc) {
        EXPECT_EQ(rc, KOLV_ERR_NO_IO) << m;
        EXPECT_STREQ(r.err, "no transport: the tavrik_io has no tavrik_http extension");
    });
    c.http = &saved->x;
    // Clearing the flag leaves the address from SetUp in place, so setting it back to 1 is enough
    // to restore the server.
    c.has_server = 0;
    each_op("/a", "/b", [&](const char *m, int rc) {
        EXPECT_EQ(rc, KOLV_ERR_INVALID_ARG) << m;
        EXPECT_STREQ(r.err, "no server set");
    });
    c.has_server = 1;
    each_op(nullptr, "/b", [&](const char *m, int rc) {
        EXPECT_EQ(rc, KOLV_ERR_INVALID_ARG) << m;
        EXPECT_STREQ(r.err, "path is NULL");
    });
    // each_op passed the null as the source; a null destination gives the same code and text.
    EXPECT_EQ(mc("MOVE", "/a", nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path is NULL");
    EXPECT_EQ(rec.calls, 0);
}

TEST_F(Ns, UnsafePathsAreRefused)
{
    // The parent step is tried inside a path and alone, and 0x7f shows that control bytes are not
    // just those below 0x20.
    for (const char *bad : {"/a/../b", "/./a", "..", "/a\\b", "/a\nb", "/a\x7f"}) {
        each_op(bad, "/b", [&](const char *m, int rc) {
            EXPECT_EQ(rc, KOLV_ERR_UNSAFE_PATH) << m << " " << bad;
            EXPECT_STREQ(r.err, "unsafe path: '..', '.', '\\' or a control byte");
        });
        // The loop above tried the bad path as the first argument; this puts it in the
        // destination, with a good source.
        EXPECT_EQ(mc("COPY", "/a", bad), KOLV_ERR_UNSAFE_PATH);
    }
    // Nothing but plain letters, so length alone causes the refusal, and the code is INVALID_ARG
    // rather than UNSAFE_PATH.
    std::string huge(5000, 'x');
    EXPECT_EQ(simple("DELETE", huge.c_str()), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path too long");
    EXPECT_EQ(rec.calls, 0);
}

TEST_F(Ns, BasePathItselfIsNeverATarget)
{
    // All three spellings leave nothing after the base, so a DELETE of one would address the whole
    // /dav/ tree.
    for (const char *root : {"/", "", "///"}) {
        EXPECT_EQ(simple("MKCOL", root), KOLV_ERR_UNSAFE_PATH);
        EXPECT_STREQ(r.err, "MKCOL of the base path itself refused");
        EXPECT_EQ(simple("DELETE", root), KOLV_ERR_UNSAFE_PATH);
        EXPECT_STREQ(r.err, "DELETE of the base path itself refused");
        // MOVE gets the base as its source and COPY as its destination; one wording serves both
        // sides.
        EXPECT_EQ(mc("MOVE", root, "/b"), KOLV_ERR_UNSAFE_PATH);
        EXPECT_STREQ(r.err, "MOVE from or onto the base path itself refused");
        EXPECT_EQ(mc("COPY", "/a", root), KOLV_ERR_UNSAFE_PATH);
        EXPECT_STREQ(r.err, "COPY from or onto the base path itself refused");
    }
    EXPECT_EQ(rec.calls, 0);
}

TEST_F(Ns, MkcolAlwaysAddressesACollection)
{
    // A missing final slash is added and empty segments collapse, so //new// gives the same URL as
    // /new.
    for (const char *p : {"/new", "new/", "//new//"}) {
        EXPECT_EQ(simple("MKCOL", p), 0);
        EXPECT_EQ(rec.method, "MKCOL");
        EXPECT_EQ(rec.url, "http://dav.local:8080/dav/new/");
        EXPECT_EQ(rec.headers, Lines{UA});
        EXPECT_EQ(rec.body, "");
    }
}

TEST_F(Ns, DeleteKeepsTheHostsTrailingSlash)
{
    // The 201 from SetUp would count as a failed DELETE.
    rec.status = 204;
    // The space becomes %20 while the slash stays a separator, and no slash is added after f.txt.
    EXPECT_EQ(simple("DELETE", "/a b/f.txt"), 0);
    EXPECT_EQ(rec.url, "http://dav.local:8080/dav/a%20b/f.txt");
    EXPECT_EQ(simple("DELETE", "/old/"), 0);
    EXPECT_EQ(rec.url, "http://dav.local:8080/dav/old/");
    EXPECT_EQ(rec.headers, Lines{UA});
}

TEST_F(Ns, PercentSignIsNotDecoded)
{
    // Host paths are plain text, not URLs: the percent sign becomes %25, giving 100%2541. Decoding
    // %41 first would address a different name, 100A.
    EXPECT_EQ(simple("MKCOL", "/100%41"), 0);
    EXPECT_EQ(rec.url, "http://dav.local:8080/dav/100%2541/");
}

TEST_F(Ns, MoveCopyLines)
{
    // A final slash on either side marks a collection: both URLs then end in a slash and Depth is
    // sent. In the last row ü becomes its two UTF-8 bytes, and # is escaped because it would
    // otherwise start a fragment.
    const struct {
        const char *src, *dst, *src_url, *dst_url;
        bool depth;
    } cases[] = {
        {"/a/", "/b", "/dav/a/", "/dav/b/", true},
        {"/a", "/b/", "/dav/a/", "/dav/b/", true},
        {"/a", "/b", "/dav/a", "/dav/b", false},
        {"/x y/ü", "/z#1", "/dav/x%20y/%C3%BC", "/dav/z%231", false},
    };
    for (const char *m : {"MOVE", "COPY"}) {
        for (const auto &t : cases) {
            EXPECT_EQ(mc(m, t.src, t.dst), 0) << m << " " << t.src;
            std::string origin = "http://dav.local:8080";
            EXPECT_EQ(rec.method, m);
            EXPECT_EQ(rec.url, origin + t.src_url);
            // Destination is an absolute URL, and Overwrite: F tells the server to refuse an
            // existing target, which it reports as 412.
            Lines want = {"Destination: " + origin + t.dst_url, "Overwrite: F"};
            if (t.depth)
                want.push_back("Depth: infinity");
            want.push_back(UA);
            EXPECT_EQ(rec.headers, want) << m << " " << t.src;
            EXPECT_EQ(rec.body, "");
        }
    }
}

TEST_F(Ns, DestinationKeepsTheConfiguredOrigin)
{
    // The new address has no path, and the /dav base from SetUp stays in force. The brackets of
    // the IPv6 host are kept and no port is added.
    ASSERT_EQ(kolv_c_set_server(&c, "https://[::1]", &r), 0);
    EXPECT_EQ(mc("COPY", "/a", "/b"), 0);
    EXPECT_EQ(rec.url, "https://[::1]/dav/a");
    EXPECT_EQ(rec.header("Destination"), "https://[::1]/dav/b");
}

TEST_F(Ns, EngineLinesOverrideCustomHeaders)
{
    // The lower-case name checks that matching against the engine's own lines ignores case.
    ASSERT_EQ(kolv_c_add_header(&c, "overwrite", "T", &r), 0);
    ASSERT_EQ(kolv_c_add_header(&c, "Depth", "1", &r), 0);
    ASSERT_EQ(kolv_c_add_header(&c, "X-Trace", "t", &r), 0);

    // The slash makes the engine send Depth, so both custom lines clash and are dropped, with one
    // diagnostic each. X-Trace clashes with nothing and goes last.
    EXPECT_EQ(mc("MOVE", "/a/", "/b"), 0);
    EXPECT_EQ(rec.headers, (Lines{"Destination: http://dav.local:8080/dav/b/", "Overwrite: F",
                                  "Depth: infinity", UA, "X-Trace: t"}));
    ASSERT_EQ(r.diag.total, 2);
    EXPECT_STREQ(r.diag.msg[0], "custom header overwrite overridden by the engine");
    EXPECT_STREQ(r.diag.msg[1], "custom header Depth overridden by the engine");

    // Without a slash the engine sends no Depth, so the custom one passes and only overwrite is
    // reported.
    EXPECT_EQ(mc("MOVE", "/a", "/b"), 0);
    EXPECT_EQ(rec.header("Depth"), "1");
    EXPECT_EQ(r.diag.total, 1);

    // MKCOL sets neither line itself, so all custom headers go out in the order they were added.
    EXPECT_EQ(simple("MKCOL", "/c"), 0);
    EXPECT_EQ(rec.headers, (Lines{UA, "overwrite: T", "Depth: 1", "X-Trace: t"}));
    EXPECT_EQ(r.diag.total, 0);
}

// What each operation accepts, and the statuses it judges itself (MKCOL's
// 405, a 207); MapStatus.Table has what the others mean.
TEST_F(Ns, Verdicts)
{
    // The same status can mean different things: 202 is accepted from DELETE alone, 201 from the
    // others, and 405 is a conflict only for MKCOL. A 207 is a failure although it is in the 2xx
    // range.
    const struct {
        const char *method;
        long st;
        int rc;
        const char *err;
    } cases[] = {
        {"MKCOL", 200, KOLV_OK, ""},
        {"MKCOL", 201, KOLV_OK, ""},
        {"MKCOL", 204, KOLV_OK, ""},
        {"MKCOL", 405, KOLV_ERR_CONFLICT, "MKCOL /d/e: HTTP 405"},
        {"MKCOL", 207, KOLV_ERR_HTTP, "MKCOL /d/e: HTTP 207 partial failure"},
        {"DELETE", 200, KOLV_OK, ""},
        {"DELETE", 202, KOLV_OK, ""},
        {"DELETE", 204, KOLV_OK, ""},
        {"DELETE", 201, KOLV_ERR_HTTP, "DELETE /d/e: HTTP 201"},
        {"DELETE", 405, KOLV_ERR_HTTP, "DELETE /d/e: HTTP 405"},
        {"DELETE", 207, KOLV_ERR_HTTP, "DELETE /d/e: HTTP 207 partial failure"},
        {"COPY", 200, KOLV_OK, ""},
        {"COPY", 201, KOLV_OK, ""},
        {"COPY", 204, KOLV_OK, ""},
        {"COPY", 202, KOLV_ERR_HTTP, "COPY /d/e: HTTP 202"},
        {"MOVE", 200, KOLV_OK, ""},
        {"MOVE", 201, KOLV_OK, ""},
        {"MOVE", 204, KOLV_OK, ""},
        {"MOVE", 202, KOLV_ERR_HTTP, "MOVE /d/e: HTTP 202"},
        {"MOVE", 412, KOLV_ERR_CONFLICT, "MOVE /d/e: HTTP 412"},
    };
    for (const auto &t : cases) {
        rec.status = t.st;
        bool two = !strcmp(t.method, "MOVE") || !strcmp(t.method, "COPY");
        // The doubled slash shows that error texts carry the cleaned path, /d/e.
        int rc = two ? mc(t.method, "d//e", "/f") : simple(t.method, "d//e");
        EXPECT_EQ(rc, t.rc) << t.method << " " << t.st;
        EXPECT_EQ(r.code, t.rc);
        // The status is kept on success as well as on failure.
        EXPECT_EQ(r.http, t.st);
        if (t.rc)
            EXPECT_STREQ(r.err, t.err);
    }
}

TEST_F(Ns, RedirectIsReportedNotFollowed)
{
    rec.status = 301;
    rec.resp_headers = {{"Location", "http://dav.local:8080/dav/x/"}};
    EXPECT_EQ(simple("MKCOL", "/x"), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err,
                 "MKCOL /x: HTTP 301 (redirect to http://dav.local:8080/dav/x/, not followed)");
    // One call proves that the Location was reported but not requested.
    EXPECT_EQ(rec.calls, 1);
}

TEST_F(Ns, ErrorTextMasksThePassword)
{
    ASSERT_EQ(kolv_c_set_credentials(&c, "me", "pw", &r), 0);
    rec.status = 404;
    EXPECT_EQ(simple("DELETE", "/pwd"), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(r.err, "DELETE /**d: HTTP 404");
    EXPECT_EQ(rec.user, "me");
    EXPECT_EQ(rec.pass, "pw");
}

TEST_F(Ns, ExhaustedMemorySendsNothingHalfBuilt)
{
    ASSERT_EQ(kolv_c_add_header(&c, "X-A", "1", &r), 0);
    fail_each_alloc(
        [&] {
            // Cleared per round, so the check for zero calls concerns this round alone.
            rec.calls = 0;
            return mc("MOVE", "/a/", "/b");
        },
        [&](int rc, bool hit) {
            // OOM needs a failed allocation, but a failed allocation need not end in OOM. What is
            // ruled out is a request that lacks lines: a success must carry all five, namely
            // Destination, Overwrite, Depth, User-Agent and X-A.
            if (rc == KOLV_ERR_OOM) {
                EXPECT_TRUE(hit);
                EXPECT_EQ(rec.calls, 0);
                EXPECT_STREQ(r.err, "out of memory");
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(rec.headers.size(), 5u);
            }
        });
}

}  // namespace
