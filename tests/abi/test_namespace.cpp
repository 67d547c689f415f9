// MKCOL, DELETE, MOVE and COPY through the shared object against the fake
// transport: the exact requests on the wire, the results a host reads, and
// refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kolv.h"

namespace {

const std::string U = "http://dav.local:8080/dav";

// Builds the entire record that kolv_fake_last_request is compared with, so an extra header or a
// changed header order fails the test. The headers argument is pasted in unescaped and must
// already be quoted and comma-separated. A zero body length and credentials set to true are fixed
// here, which fits only bodyless requests sent after SetUp has set a user.
std::string wire(const char *method, const std::string &url, const std::string &headers)
{
    return std::string("{\"method\":\"") + method + "\",\"url\":\"" + url +
           "\",\"headers\":[" + headers + "],\"body_len\":0,\"credentials\":true}";
}

// These calls take no session, so the settings belong to the library and outlast a test. SetUp
// therefore puts each one back itself: CustomHeadersAndUserAgent, for instance, leaves an agent
// and two headers behind, while TearDown resets only the fake.
struct Namespace : testing::Test {
    void SetUp() override
    {
        kolv_fake_reset();
        ASSERT_EQ(kolv_use_fake(), 0);
        ASSERT_EQ(kolv_set_server((U + "/").c_str()), 0);
        ASSERT_EQ(kolv_set_credentials("alice", "pw"), 0);
        ASSERT_EQ(kolv_set_user_agent(nullptr), 0);
        kolv_clear_headers();
        // Writes have to be armed or the four operations return KOLV_ERR_NOT_ARMED without
        // reaching the fake. DisarmedWritesSendNothing switches this off again.
        ASSERT_EQ(kolv_arm_writes(1), 0);
    }
    void TearDown() override { kolv_fake_reset(); }
    // The path has to be the one that goes on the wire, after the library has tidied it, not the
    // one the test passes in. A request without a matching route gets 404. A failed ASSERT in here
    // leaves only this helper, and the test goes on.
    static void route(const char *method, const std::string &path, int status,
                      const char *headers = "")
    {
        ASSERT_EQ(kolv_fake_set(method, (U + path).c_str(), status, headers, ""), 0);
    }
};

TEST_F(Namespace, EndToEnd)
{
    route("MKCOL", "/new/", 201);
    route("DELETE", "/old.txt", 204);
    route("MOVE", "/a.txt", 201);
    route("COPY", "/dir/", 204);
    const std::string ua = "\"User-Agent: WebDAVClient/1.0.0.0\"";

    // The bare name gains a leading slash and, being a collection, a trailing one, so "new" is
    // requested as /new/.
    EXPECT_EQ(kolv_mkcol("new"), 0);
    EXPECT_EQ(kolv_last_http_code(), 201);
    EXPECT_STREQ(kolv_last_error(), "");
    EXPECT_EQ(kolv_fake_last_request(), wire("MKCOL", U + "/new/", ua));

    EXPECT_EQ(kolv_delete("/old.txt"), 0);
    EXPECT_EQ(kolv_last_http_code(), 204);
    EXPECT_EQ(kolv_fake_last_request(), wire("DELETE", U + "/old.txt", ua));

    // Destination is a full URL built from the server base, not the path the caller gave.
    // "Overwrite: F" tells the server to refuse when the target already exists.
    EXPECT_EQ(kolv_move("/a.txt", "/b.txt"), 0);
    EXPECT_EQ(kolv_last_http_code(), 201);
    EXPECT_EQ(kolv_fake_last_request(),
              wire("MOVE", U + "/a.txt",
                   "\"Destination: " + U + "/b.txt\",\"Overwrite: F\"," + ua));
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"move\",\"code\":0,\"http\":201,\"warnings\":[],\"warning_count\":0}");

    // The trailing slash on the source marks a collection, so "/copy" goes out as /copy/ to match
    // it, and Depth: infinity is sent as well.
    EXPECT_EQ(kolv_copy("/dir/", "/copy"), 0);
    EXPECT_EQ(kolv_fake_last_request(),
              wire("COPY", U + "/dir/",
                   "\"Destination: " + U + "/copy/\",\"Overwrite: F\",\"Depth: infinity\"," + ua));

    // Two nulls count the requests of every method and URL: one each of MKCOL, DELETE, MOVE and
    // COPY makes 4.
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 4);
    EXPECT_EQ(kolv_fake_writes_sent(), 4);
    EXPECT_EQ(kolv_fake_calls("MOVE", (U + "/a.txt").c_str()), 1);
}

TEST_F(Namespace, DisarmedWritesSendNothing)
{
    ASSERT_EQ(kolv_arm_writes(0), 0);
    EXPECT_EQ(kolv_writes_armed(), 0);
    EXPECT_EQ(kolv_mkcol("/x"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "MKCOL refused: writes are not armed (kolv_arm_writes)");
    EXPECT_EQ(kolv_delete("/x"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "DELETE refused: writes are not armed (kolv_arm_writes)");
    // A null source here and "/../x" in the COPY below would be refused for their own sake if
    // writes were armed. Getting KOLV_ERR_NOT_ARMED for both pins the order: the arming check runs
    // before the paths are looked at.
    EXPECT_EQ(kolv_move(nullptr, "/y"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "MOVE refused: writes are not armed (kolv_arm_writes)");
    EXPECT_EQ(kolv_copy("/../x", "/y"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "COPY refused: writes are not armed (kolv_arm_writes)");
    // No answer was received, so the status is 0 and not one left over from an earlier request.
    EXPECT_EQ(kolv_last_http_code(), 0);
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 0);
    EXPECT_EQ(kolv_fake_writes_sent(), 0);
}

TEST_F(Namespace, RefusalsSendNothing)
{
    // The doubled backslash is C++ escaping; the message itself holds a single one. Rows for all
    // four kinds of bad path share this text.
    const char *unsafe = "unsafe path: '..', '.', '\\' or a control byte";
    // Each row is one call with the code and exact error it must give. "//" and "///" are refused
    // just like "/", so repeated slashes can't be used to reach the base path. Paths with ".." are
    // refused outright and not resolved, even "/b/../..", and on MOVE and COPY both the source and
    // the destination are checked.
    const struct {
        std::function<int()> call;
        int code;
        const char *err;
    } cases[] = {
        {[] { return kolv_mkcol("/"); }, KOLV_ERR_UNSAFE_PATH,
         "MKCOL of the base path itself refused"},
        {[] { return kolv_delete("//"); }, KOLV_ERR_UNSAFE_PATH,
         "DELETE of the base path itself refused"},
        {[] { return kolv_move("/", "/b"); }, KOLV_ERR_UNSAFE_PATH,
         "MOVE from or onto the base path itself refused"},
        {[] { return kolv_copy("/a", "///"); }, KOLV_ERR_UNSAFE_PATH,
         "COPY from or onto the base path itself refused"},
        {[] { return kolv_delete("/a/../../etc"); }, KOLV_ERR_UNSAFE_PATH, unsafe},
        {[] { return kolv_move("/a", "/b\r\nX: y"); }, KOLV_ERR_UNSAFE_PATH, unsafe},
        {[] { return kolv_copy("/a\\b", "/c"); }, KOLV_ERR_UNSAFE_PATH, unsafe},
        {[] { return kolv_copy("/a", "/b/../.."); }, KOLV_ERR_UNSAFE_PATH, unsafe},
        {[] { return kolv_mkcol(nullptr); }, KOLV_ERR_INVALID_ARG, "path is NULL"},
        {[] { return kolv_copy("/a", nullptr); }, KOLV_ERR_INVALID_ARG, "path is NULL"},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(t.call(), t.code) << t.err;
        EXPECT_STREQ(kolv_last_error(), t.err);
        // The code must also appear in the result document, so a host that reads only the JSON
        // sees the same refusal as one that reads the return value.
        EXPECT_NE(std::string(kolv_result_json()).find(",\"code\":" + std::to_string(t.code)),
                  std::string::npos);
    }
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 0);
    EXPECT_EQ(kolv_fake_writes_sent(), 0);
}

TEST_F(Namespace, Verdicts)
{
    // The route has the slash that MKCOL adds, while the error text names the path without it. A
    // 405 counts as a conflict, the answer WebDAV servers give when the collection already exists.
    route("MKCOL", "/x/", 405);
    EXPECT_EQ(kolv_mkcol("/x"), KOLV_ERR_CONFLICT);
    EXPECT_STREQ(kolv_last_error(), "MKCOL /x: HTTP 405");
    EXPECT_EQ(kolv_last_http_code(), 405);

    // "x//y" is tidied to /x/y both on the wire and in the message. A 412 is what "Overwrite: F"
    // leads to when the target exists.
    route("MOVE", "/x/y", 412);
    EXPECT_EQ(kolv_move("x//y", "/z"), KOLV_ERR_CONFLICT);
    EXPECT_STREQ(kolv_last_error(), "MOVE /x/y: HTTP 412");

    route("COPY", "/p", 403);
    EXPECT_EQ(kolv_copy("/p", "/q"), KOLV_ERR_AUTH);
    EXPECT_STREQ(kolv_last_error(), "COPY /p: HTTP 403");

    // 207 lies in the success range, but for DELETE it reports that some members could not be
    // removed, so it has to come back as an error. The request keeps the trailing slash and the
    // message drops it.
    route("DELETE", "/multi/", 207);
    EXPECT_EQ(kolv_delete("/multi/"), KOLV_ERR_HTTP);
    EXPECT_STREQ(kolv_last_error(), "DELETE /multi: HTTP 207 partial failure");

    // A redirect is reported with its target and not followed; the final count in this test would
    // be higher if it were.
    route("MKCOL", "/moved/", 301, "Location: http://elsewhere/moved/\n");
    EXPECT_EQ(kolv_mkcol("/moved/"), KOLV_ERR_HTTP);
    EXPECT_STREQ(kolv_last_error(),
                 "MKCOL /moved: HTTP 301 (redirect to http://elsewhere/moved/, not followed)");

    // No route was set for this path, so the 404 is the fake's default answer.
    EXPECT_EQ(kolv_delete("/nothing"), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "DELETE /nothing: HTTP 404");
    // Five routed requests and the unrouted DELETE make 6.
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 6);
}

TEST_F(Namespace, TransportFailureNamesTheUrl)
{
    // With no HTTP answer to quote, the message gives the full URL instead of the bare path,
    // followed by the transport's own text, and the status stays 0.
    ASSERT_EQ(kolv_fake_fail("DELETE", (U + "/f").c_str(), "connection reset"), 0);
    EXPECT_EQ(kolv_delete("/f"), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(std::string(kolv_last_error()),
              "DELETE " + U + "/f: transport failure: connection reset");
    EXPECT_EQ(kolv_last_http_code(), 0);
}

TEST_F(Namespace, CustomHeadersAndUserAgent)
{
    ASSERT_EQ(kolv_set_user_agent("Player/3"), 0);
    // The name differs only in case from the Overwrite header the library sends itself, and it
    // must still be recognised. The library's F goes out, the caller's T is dropped, and a warning
    // names the header as the caller wrote it. X-Trace clashes with nothing and is sent last.
    ASSERT_EQ(kolv_add_header("OVERWRITE", "T"), 0);
    ASSERT_EQ(kolv_add_header("X-Trace", "1"), 0);
    route("MOVE", "/a", 201);
    EXPECT_EQ(kolv_move("/a", "/b"), 0);
    EXPECT_EQ(kolv_fake_last_request(),
              wire("MOVE", U + "/a",
                   "\"Destination: " + U +
                       "/b\",\"Overwrite: F\",\"User-Agent: Player/3\",\"X-Trace: 1\""));
    EXPECT_EQ(kolv_warning_count(), 1);
    EXPECT_STREQ(kolv_warning(0), "custom header OVERWRITE overridden by the engine");
}

TEST_F(Namespace, PasswordNeverInTheErrorText)
{
    ASSERT_EQ(kolv_set_credentials("alice", "se"), 0);
    EXPECT_EQ(kolv_delete("/secret"), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "DELETE /**cret: HTTP 404");
}

}  // namespace
