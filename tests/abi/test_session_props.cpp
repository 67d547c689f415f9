// Named properties, quota and locks through the shared object over the
// fake transport: what a host reads back, the If header that writes to a
// locked file carry, and the refusals, which send nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kolv.h"

namespace {

// Drives a session over the library's fake transport: a test sets an answer for a method and URL,
// makes the session call, then checks the returned values and the text or number of the requests
// sent. The fake's answers and counts live outside the session, so the fixture resets them before
// and after each test. It also arms writes, without which property changes are refused. The base
// URL has no trailing slash, so that tests can append a path starting with one.
const std::string U = "http://dav.local/dav";

struct Prop {
    std::string name;
    int status;
    std::string value;
};

// Copies name and value into the vector. Returning 0 asks for the next property; a nonzero value
// ends the call with KOLV_ERR_CANCELLED.
int collect(void *user, const char *name, int status, const char *value)
{
    static_cast<std::vector<Prop> *>(user)->push_back({name, status, value});
    return 0;
}

struct SessionProps : testing::Test {
    kolv_session *s = nullptr;

    void SetUp() override
    {
        kolv_fake_reset();
        s = kolv_session_new(kolv_fake_http());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(kolv_session_set_server(s, (U + "/").c_str()), KOLV_OK);
        ASSERT_EQ(kolv_session_arm_writes(s, 1), KOLV_OK);
    }
    void TearDown() override
    {
        // The session goes first, while the fake transport it was built on is still as the test
        // left it.
        kolv_session_free(s);
        kolv_fake_reset();
    }
};

TEST_F(SessionProps, PropgetCallsBackForEveryName)
{
    ASSERT_EQ(kolv_fake_set("PROPFIND", (U + "/a.mkv").c_str(), 207, nullptr,
                            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/a.mkv"
                            "</d:href><d:propstat><d:prop><x:rating xmlns:x=\"urn:m\">4</x:rating>"
                            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "<d:propstat><d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 404 "
                            "Not Found</d:status></d:propstat></d:response></d:multistatus>"),
              KOLV_OK);
    // A name is written {namespace}local, and a bare one matches the DAV: property. The answer's
    // x: prefix plays no part, only its namespace urn:m does.
    const char *names[] = {"{urn:m}rating", "displayname", "{urn:m}other"};
    std::vector<Prop> got;
    ASSERT_EQ(kolv_session_propget(s, "/a.mkv", names, 3, collect, &got), KOLV_OK)
        << kolv_session_error(s);
    // Three names give three callbacks in the order asked. The first has its value, the second the
    // 404 of its propstat, and the third, which the answer never mentions, comes with status 0.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "{urn:m}rating");
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[0].value, "4");
    EXPECT_EQ(got[1].status, 404);
    EXPECT_EQ(got[1].value, "");
    EXPECT_EQ(got[2].status, 0);
    EXPECT_EQ(kolv_session_propget(
                  s, "/a.mkv", names, 1, [](void *, const char *, int, const char *) { return 1; },
                  nullptr),
              KOLV_ERR_CANCELLED);

    // Taken before the refused calls and compared after them: a name with a space, a count of 0
    // and a null callback must each fail before any request goes out.
    int calls = kolv_fake_calls("PROPFIND", (U + "/a.mkv").c_str());
    const char *bad[] = {"a b"};
    EXPECT_EQ(kolv_session_propget(s, "/a.mkv", bad, 1, collect, &got), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_propget(s, "/a.mkv", names, 0, collect, &got), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_propget(s, "/a.mkv", names, 1, nullptr, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_fake_calls("PROPFIND", (U + "/a.mkv").c_str()), calls);
}

TEST_F(SessionProps, PropsetPropdelAndQuota)
{
    // The 207 on the outside is not success. The 403 in the propstat decides, and it is what the
    // HTTP code and the error text report.
    ASSERT_EQ(kolv_fake_set("PROPPATCH", (U + "/a.mkv").c_str(), 207, nullptr,
                            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop>"
                            "<rating xmlns=\"urn:m\"/></d:prop><d:status>HTTP/1.1 403 Forbidden"
                            "</d:status></d:propstat></d:response></d:multistatus>"),
              KOLV_OK);
    EXPECT_EQ(kolv_session_propset(s, "/a.mkv", "{urn:m}rating", "5"), KOLV_ERR_HTTP);
    EXPECT_EQ(kolv_session_http_code(s), 403);
    EXPECT_STREQ(kolv_session_error(s), "PROPPATCH /a.mkv: {urn:m}rating: HTTP 403");
    // A plain 200 without a body does count as success.
    ASSERT_EQ(kolv_fake_set("PROPPATCH", (U + "/a.mkv").c_str(), 200, nullptr, nullptr), KOLV_OK);
    EXPECT_EQ(kolv_session_propdel(s, "/a.mkv", "{urn:m}rating"), KOLV_OK);
    // A null value is refused and does not mean removal; kolv_session_propdel is the call for
    // that.
    EXPECT_EQ(kolv_session_propset(s, "/a.mkv", "{urn:m}rating", nullptr), KOLV_ERR_INVALID_ARG);
    // Writes stay disarmed for the rest of the test, so the quota calls below also show that
    // reading needs no arming.
    kolv_session_arm_writes(s, 0);
    EXPECT_EQ(kolv_session_propset(s, "/a.mkv", "{urn:m}rating", "5"), KOLV_ERR_NOT_ARMED);

    ASSERT_EQ(kolv_fake_set("PROPFIND", (U + "/").c_str(), 207, nullptr,
                            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop>"
                            "<d:quota-available-bytes>100</d:quota-available-bytes>"
                            "<d:quota-used-bytes>23</d:quota-used-bytes></d:prop>"
                            "</d:propstat></d:response></d:multistatus>"),
              KOLV_OK);
    long long avail = 0, used = 0;
    ASSERT_EQ(kolv_session_quota(s, "/", &avail, &used), KOLV_OK) << kolv_session_error(s);
    EXPECT_EQ(avail, 100);
    EXPECT_EQ(used, 23);
    // Both results are optional, and a caller may pass null for them.
    EXPECT_EQ(kolv_session_quota(s, "/", nullptr, nullptr), KOLV_OK);
}

TEST_F(SessionProps, LockWritesUnderTheTokenAndUnlock)
{
    const std::string f = U + "/doc.txt";
    ASSERT_EQ(kolv_fake_set("LOCK", f.c_str(), 200, "Lock-Token: <opaquelocktoken:77>\n",
                            "<d:prop xmlns:d=\"DAV:\"><d:lockdiscovery/></d:prop>"),
              KOLV_OK);
    char token[KOLV_LOCK_TOKEN_SIZE];
    // The token here has 18 characters and needs 19 bytes with its terminator, so 16 cannot hold
    // it. A buffer of KOLV_LOCK_TOKEN_SIZE is accepted.
    EXPECT_EQ(kolv_session_lock(s, "/doc.txt", 30, token, 16), KOLV_ERR_INVALID_ARG);
    ASSERT_EQ(kolv_session_lock(s, "/doc.txt", 30, token, sizeof token), KOLV_OK)
        << kolv_session_error(s);
    // The angle brackets belong to the header and are taken off. The session puts them back when
    // it sends the token in If and Lock-Token.
    EXPECT_STREQ(token, "opaquelocktoken:77");
    EXPECT_NE(std::string(kolv_fake_last_request()).find("Timeout: Second-30"), std::string::npos);

    ASSERT_EQ(kolv_session_set_lock_token(s, token), KOLV_OK);
    ASSERT_EQ(kolv_fake_set("PUT", f.c_str(), 204, nullptr, nullptr), KOLV_OK);
    ASSERT_EQ(kolv_session_upload(s, "/doc.txt", "x", 1), KOLV_OK);
    EXPECT_NE(std::string(kolv_fake_last_request()).find("If: (<opaquelocktoken:77>)"),
              std::string::npos)
        << kolv_fake_last_request();
    kolv_entry e;
    // The result does not matter, as no answer was set for it. Only the request is checked: a read
    // carries no If header even while a token is set.
    kolv_session_stat(s, "/doc.txt", &e);
    EXPECT_EQ(std::string(kolv_fake_last_request()).find("If:"), std::string::npos);
    // A line break in the token would end the header early and start another, so it is refused.
    EXPECT_EQ(kolv_session_set_lock_token(s, "a\r\nb"), KOLV_ERR_INVALID_ARG);
    // Null clears the token, and the next upload goes without the If header. The unlock below
    // still works because it is given the token directly.
    ASSERT_EQ(kolv_session_set_lock_token(s, nullptr), KOLV_OK);
    ASSERT_EQ(kolv_session_upload(s, "/doc.txt", "x", 1), KOLV_OK);
    EXPECT_EQ(std::string(kolv_fake_last_request()).find("If:"), std::string::npos);

    ASSERT_EQ(kolv_fake_set("UNLOCK", f.c_str(), 204, nullptr, nullptr), KOLV_OK);
    ASSERT_EQ(kolv_session_unlock(s, "/doc.txt", token), KOLV_OK);
    EXPECT_NE(std::string(kolv_fake_last_request()).find("Lock-Token: <opaquelocktoken:77>"),
              std::string::npos);
    EXPECT_EQ(kolv_session_unlock(s, "/doc.txt", "<x>"), KOLV_ERR_INVALID_ARG);

    // Replaces the earlier answer for LOCK, so the same call now meets a locked file; 423 comes
    // back as KOLV_ERR_CONFLICT.
    ASSERT_EQ(kolv_fake_set("LOCK", f.c_str(), 423, nullptr, nullptr), KOLV_OK);
    EXPECT_EQ(kolv_session_lock(s, "/doc.txt", 0, token, sizeof token), KOLV_ERR_CONFLICT);
    // The buffer still held the first token before this call, so a failed lock has to empty it, or
    // a host might go on using a stale one.
    EXPECT_STREQ(token, "");
}

}  // namespace
