// Named properties, quota and locks on a configured client: the exact
// requests, answers in the shapes real servers give, and the refusals,
// which send nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fail_alloc.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_props.h"
#include "recording_http.h"

using namespace kolv;

namespace {

// Apache mod_dav: prefixed namespaces, a found block and a 404 block.
const char kApacheProps[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns1=\"urn:x-media\" xmlns:ns0=\"DAV:\">\n"
    "<D:response xmlns:lp1=\"DAV:\">\n<D:href>/dav/a%20b.mkv</D:href>\n"
    "<D:propstat>\n<D:prop>\n<ns1:rating>5 &amp; &lt;more&gt;</ns1:rating>\n"
    "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n</D:prop>\n"
    "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
    "<D:propstat>\n<D:prop>\n<ns0:displayname/>\n</D:prop>\n"
    "<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n"
    "</D:response>\n</D:multistatus>\n";

// rclone serve (golang's webdav): default namespaces on each property.
const char kRcloneQuota[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
    "<D:href>/</D:href><D:propstat><D:prop>"
    "<quota-available-bytes xmlns=\"DAV:\">1099511627776</quota-available-bytes>"
    "<quota-used-bytes xmlns=\"DAV:\"> 4096 </quota-used-bytes>"
    "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";

// Shares one client, one result and one set of property values per test. Unlike the helpers of the
// namespace tests, get() does not reset r, so a test that counts diagnostics or reads the first
// one resets r itself.
struct Props : testing::Test {
    RecordingHttp rec;
    kolv_client c;
    kolv_result r = {};
    kolv_prop_values v;

    void SetUp() override
    {
        // v has no initializer, and TearDown frees it even when the ASSERT below fails, so it must
        // be zeroed before anything can return early.
        memset(&v, 0, sizeof v);
        kolv_client_init(&c);
        c.http = &rec.x;
        ASSERT_EQ(kolv_c_set_server(&c, "http://dav.local/dav/", &r), 0);
        kolv_c_arm_writes(&c, 1);
        // PROPFIND and PROPPATCH succeed with a 207 whose body holds the real verdicts; the lock
        // tests set their own status.
        rec.status = 207;
        kolv_result_reset(&r, "op");
    }
    void TearDown() override
    {
        kolv_prop_values_free(&v);
        kolv_client_free(&c);
        kolv_result_free(&r);
    }
    // Entry i of v answers name i of the list, whatever order the server uses. The vector only
    // turns the list into the pointer and count that the call takes.
    int get(const char *path, std::initializer_list<const char *> names)
    {
        std::vector<const char *> list(names);
        return kolv_c_propget(&c, &r, path, list.data(), (int)list.size(), &v);
    }
};

TEST_F(Props, PropgetAsksForEachNameInItsOwnNamespace)
{
    rec.resp_body = kApacheProps;
    // A name is {namespace}local, and a bare name means the DAV: namespace. The canned answer uses
    // other prefixes than the request and puts resourcetype before displayname, so neither
    // prefixes nor position may decide the match.
    ASSERT_EQ(get("/a b.mkv", {"{urn:x-media}rating", "displayname", "resourcetype"}), KOLV_OK)
        << r.err;
    EXPECT_EQ(rec.method, "PROPFIND");
    EXPECT_EQ(rec.url, "http://dav.local/dav/a%20b.mkv");
    // Depth 0 asks about the resource itself and not its members.
    EXPECT_EQ(rec.header("Depth"), "0");
    EXPECT_EQ(rec.body, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">"
                        "<D:prop><rating xmlns=\"urn:x-media\"/><displayname xmlns=\"DAV:\"/>"
                        "<resourcetype xmlns=\"DAV:\"/></D:prop></D:propfind>");
    // The status comes from the propstat block that holds the property, so one answer yields 200
    // for two names and 404 for displayname, with no text. The call as a whole still succeeds.
    EXPECT_EQ(v.status[0], 200);
    // Entities are decoded in plain text.
    EXPECT_STREQ(v.text[0].p, "5 & <more>");
    EXPECT_EQ(v.status[1], 404);
    EXPECT_EQ(v.text[1].n, 0u);
    EXPECT_EQ(v.status[2], 200);
    // A nested element is returned as markup with its prefix removed, so callers can compare it
    // whatever prefix the server chose.
    EXPECT_STREQ(v.text[2].p, "<collection/>");
}

TEST_F(Props, RefusedNamesSendNothing)
{
    // Names go into the request as element names, so each entry breaks one rule: empty, a leading
    // digit, a space, no local part, an unclosed brace, markup, a colon, a control byte or a brace
    // in the namespace, and a non-ASCII letter.
    for (const char *bad :
         {"", "1abc", "a b", "{urn:x}", "{urn:x", "na<me", "{a}b:c", "{a\x01}b", "{a{b}c", "ü"}) {
        kolv_result_reset(&r, "op");
        EXPECT_EQ(get("/f", {bad}), KOLV_ERR_INVALID_ARG) << bad;
    }
    // The namespaces differ and so does the case, yet x and X count as the same local name.
    // Together in one request they would be ambiguous, so the pair is refused.
    EXPECT_EQ(get("/f", {"{urn:a}x", "{urn:b}X"}), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "two property names with the same local name in one request");
    EXPECT_EQ(rec.calls, 0);
}

TEST_F(Props, HostileAnswers)
{
    // A status of 0 means that no usable answer was found for the name. A wrong root element or a
    // DOCTYPE fails the call, while the other oddities leave it successful with a warning. The
    // 70000-byte value is over the limit of 65536, so the property is dropped and its status stays
    // 0. In the last body the first propstat has no status line and counts as 200.
    struct Case {
        std::string body;
        int code;
        int status;
        const char *warning;
    } cases[] = {
        {"<D:prop xmlns:D=\"DAV:\"/>", KOLV_ERR_XML, 0, nullptr},
        {"<!DOCTYPE x [<!ENTITY a \"b\">]><D:multistatus xmlns:D=\"DAV:\"/>", KOLV_ERR_XML, 0,
         nullptr},
        {"<D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop><x>" +
             std::string(70000, 'a') + "</x></D:prop></D:propstat></D:response></D:multistatus>",
         KOLV_OK, 0, "value of property x longer than 65536 bytes ignored"},
        {"<D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop><x>\xff</x></D:prop>"
         "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>",
         KOLV_OK, 200, "1 invalid UTF-8 sequence(s) replaced by U+FFFD"},
        {"<D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop><x>1</x></D:prop>"
         "</D:propstat></D:response><D:response><D:propstat><D:prop><x>2</x></D:prop>"
         "<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat></D:response>"
         "</D:multistatus>",
         KOLV_OK, 200, "a second response in the answer ignored"},
    };
    for (const Case &k : cases) {
        kolv_result_reset(&r, "op");
        // Freed and zeroed per case, so a status of 0 comes from this answer and not from the one
        // before.
        kolv_prop_values_free(&v);
        memset(&v, 0, sizeof v);
        rec.resp_body = k.body;
        EXPECT_EQ(get("/f", {"x"}), k.code) << k.body.substr(0, 80);
        EXPECT_EQ(v.status[0], k.status) << k.body.substr(0, 80);
        if (k.warning)
            EXPECT_STREQ(r.diag.msg[0], k.warning);
        // Text handed out must be valid UTF-8 even when the server sent a stray 0xff byte.
        if (k.status == 200)
            EXPECT_TRUE(kolv_utf8_valid(v.text[0].p, v.text[0].n));
    }
    // v still holds the last case: the first response gives 1, and the 2 with its 403 in the
    // second response changes nothing.
    EXPECT_STREQ(v.text[0].p, "1");
}

TEST_F(Props, ProppatchEscapesAndJudgesThePropertyStatus)
{
    kolv_c_arm_writes(&c, 0);
    EXPECT_EQ(kolv_c_proppatch(&c, &r, "/f", "{urn:x}tag", "v"), KOLV_ERR_NOT_ARMED);
    kolv_c_arm_writes(&c, 1);
    EXPECT_EQ(kolv_c_proppatch(&c, &r, "/f", "{urn:x}tag", "a\x01"), KOLV_ERR_INVALID_ARG);
    // One byte more than the 65536 that a value may have.
    EXPECT_EQ(kolv_c_proppatch(&c, &r, "/f", "{urn:x}tag", std::string(65537, 'a').c_str()),
              KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(rec.calls, 0);

    // The answer gives the namespace urn:x while the next request uses one with an ampersand and a
    // quote, and the call still succeeds: the local name tag is enough to match them.
    rec.resp_body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f</D:href>"
                    "<D:propstat><D:prop><ns1:tag xmlns:ns1=\"urn:x\"/></D:prop>"
                    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                    "</D:multistatus>";
    // The carriage return is written as &#13; because an XML parser turns a raw CR LF into a
    // single LF, which would change the stored value. The line feed can stay as it is.
    ASSERT_EQ(kolv_c_proppatch(&c, &r, "/f", "{urn:x&\"}tag", "<b> & \"q\"\r\n"), KOLV_OK) << r.err;
    EXPECT_EQ(rec.method, "PROPPATCH");
    EXPECT_EQ(rec.body, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propertyupdate "
                        "xmlns:D=\"DAV:\"><D:set><D:prop><tag xmlns=\"urn:x&amp;&quot;\">&lt;b&gt; "
                        "&amp; &quot;q&quot;&#13;\n</tag></D:prop></D:set></D:propertyupdate>");
    // A null value removes the property; it is not the same as setting an empty one.
    ASSERT_EQ(kolv_c_proppatch(&c, &r, "/f", "{urn:x}tag", nullptr), KOLV_OK);
    EXPECT_NE(rec.body.find("<D:remove><D:prop><tag xmlns=\"urn:x\"/></D:prop></D:remove>"),
              std::string::npos);

    // Apache refusing a live property.
    rec.resp_body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f</D:href>"
                    "<D:propstat><D:prop><D:getetag/></D:prop>"
                    "<D:status>HTTP/1.1 409 Conflict</D:status>"
                    "<D:responsedescription>The property is read-only.</D:responsedescription>"
                    "</D:propstat></D:response></D:multistatus>";
    // The transport still answers 207, so the 409 inside the body must decide. It replaces 207 in
    // r.http too, and the error text names the property.
    EXPECT_EQ(kolv_c_proppatch(&c, &r, "/f", "getetag", "x"), KOLV_ERR_CONFLICT);
    EXPECT_STREQ(r.err, "PROPPATCH /f: getetag: HTTP 409");
    EXPECT_EQ(r.http, 409);
    // A 207 that does not mention the property proves nothing about the change, so it is an error
    // and not a success.
    rec.resp_body = "<D:multistatus xmlns:D=\"DAV:\"/>";
    EXPECT_EQ(kolv_c_proppatch(&c, &r, "/f", "other", "x"), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "PROPPATCH /f: the answer says nothing of other");
    // With any status but 207 there is no verdict per property to look for: the HTTP status is
    // judged directly and the text names no property.
    rec.status = 405;
    rec.resp_body.clear();
    EXPECT_EQ(kolv_c_proppatch(&c, &r, "/f", "other", "x"), KOLV_ERR_HTTP);
    EXPECT_STREQ(r.err, "PROPPATCH /f: HTTP 405");
}

TEST_F(Props, Quota)
{
    long long avail = 0, used = 0;
    rec.resp_body = kRcloneQuota;
    // The available size is 2 to the 40th, too large for 32 bits, and the blanks around 4096 must
    // be skipped.
    ASSERT_EQ(kolv_c_quota(&c, &r, "/", &avail, &used), KOLV_OK) << r.err;
    EXPECT_EQ(avail, 1099511627776LL);
    EXPECT_EQ(used, 4096);
    // nginx: the properties are unknown to it.
    rec.resp_body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/</D:href><D:propstat>"
                    "<D:prop><D:quota-available-bytes/><D:quota-used-bytes/></D:prop>"
                    "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
                    "</D:multistatus>";
    // A server without quota support is no error: the call succeeds and -1 stands for unknown. It
    // also overwrites the numbers left by the first call.
    ASSERT_EQ(kolv_c_quota(&c, &r, "/", &avail, &used), KOLV_OK);
    EXPECT_EQ(avail, -1);
    EXPECT_EQ(used, -1);
    rec.resp_body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop>"
                    "<D:quota-available-bytes>-3</D:quota-available-bytes>"
                    "<D:quota-used-bytes>99999999999999999999</D:quota-used-bytes></D:prop>"
                    "</D:propstat></D:response></D:multistatus>";
    // The diagnostics counted below must come from this call alone.
    kolv_result_reset(&r, "op");
    // A negative size and one of twenty digits, more than a long long can hold, are both turned
    // into -1 with one diagnostic each.
    ASSERT_EQ(kolv_c_quota(&c, &r, "/", &avail, &used), KOLV_OK);
    EXPECT_EQ(avail, -1);
    EXPECT_EQ(used, -1);
    EXPECT_EQ(r.diag.total, 2);
}

TEST_F(Props, LockTakesTheTokenOfTheHeader)
{
    char token[KOLV_LOCK_TOKEN_MAX];
    kolv_c_arm_writes(&c, 0);
    EXPECT_EQ(kolv_c_lock(&c, &r, "/f", 60, token), KOLV_ERR_NOT_ARMED);
    kolv_c_arm_writes(&c, 1);
    rec.status = 200;
    // The blanks and the angle brackets are not part of the token and are stripped.
    rec.resp_headers = {{"Lock-Token", " <opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4> "}};
    rec.resp_body = std::string(10000, ' ');  // a lock discovery larger than an error page
    // The body is nothing but blanks, so the token can come from the header alone, and the size of
    // the body must not fail the lock.
    ASSERT_EQ(kolv_c_lock(&c, &r, "/f", 60, token), KOLV_OK) << r.err;
    EXPECT_STREQ(token, "opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4");
    EXPECT_EQ(rec.method, "LOCK");
    EXPECT_EQ(rec.header("Timeout"), "Second-60");
    EXPECT_EQ(rec.header("Depth"), "0");
    EXPECT_NE(rec.body.find("<D:exclusive/>"), std::string::npos);
    // A timeout of 0 asks for a lock without expiry instead of one of zero seconds.
    ASSERT_EQ(kolv_c_lock(&c, &r, "/f", 0, token), KOLV_OK);
    EXPECT_EQ(rec.header("Timeout"), "Infinite");

    // webdav-server sends the token without its angle brackets.
    rec.resp_headers = {{"Lock-Token", "urn:uuid:4f7689f0-7610"}};
    ASSERT_EQ(kolv_c_lock(&c, &r, "/f", 60, token), KOLV_OK) << r.err;
    EXPECT_STREQ(token, "urn:uuid:4f7689f0-7610");

    // Brackets must come as a pair or not at all, and what they enclose must be non-empty
    // printable ASCII without blanks or further brackets.
    for (const char *bad :
         {"", "<>", "<a b>", "a b", "<a\x1b[2J>", "<a<b>", "<a", "a>", "<\xc3\xa9>"}) {
        rec.resp_headers = {{"Lock-Token", bad}};
        EXPECT_EQ(kolv_c_lock(&c, &r, "/f", 60, token), KOLV_ERR_HTTP) << bad;
        // The buffer held a good token from the call before. It is emptied on failure, so a caller
        // cannot go on with a stale one.
        EXPECT_STREQ(token, "");
        EXPECT_STREQ(r.err, "LOCK /f: HTTP 200 without a usable Lock-Token");
    }
    // The characters are all acceptable, so the length alone makes this token unusable.
    rec.resp_headers = {{"Lock-Token", "<" + std::string(300, 'a') + ">"}};
    EXPECT_EQ(kolv_c_lock(&c, &r, "/f", 60, token), KOLV_ERR_HTTP);
    // The unusable header is still set, but the status is judged first, so the error speaks of 423
    // and not of the token.
    rec.status = 423;
    EXPECT_EQ(kolv_c_lock(&c, &r, "/f", 60, token), KOLV_ERR_CONFLICT);
    EXPECT_STREQ(r.err, "LOCK /f: HTTP 423");
}

TEST_F(Props, UnlockSendsTheCodedUrl)
{
    rec.status = 204;
    // Callers pass the bare token, as kolv_c_lock returns it, and the brackets are added here.
    ASSERT_EQ(kolv_c_unlock(&c, &r, "/f", "opaquelocktoken:abc"), KOLV_OK) << r.err;
    EXPECT_EQ(rec.method, "UNLOCK");
    EXPECT_EQ(rec.header("Lock-Token"), "<opaquelocktoken:abc>");
    int calls = rec.calls;
    // A token already in brackets is refused rather than wrapped twice, and a CR LF would end the
    // header line and begin another.
    for (const char *bad : {"", "a b", "<a>", "a\r\nX: y"})
        EXPECT_EQ(kolv_c_unlock(&c, &r, "/f", bad), KOLV_ERR_INVALID_ARG) << bad;
    EXPECT_EQ(kolv_c_unlock(&c, &r, "/f", nullptr), KOLV_ERR_INVALID_ARG);
    // Compared with the count taken after the good call, since that one did reach the transport.
    EXPECT_EQ(rec.calls, calls);
    kolv_c_arm_writes(&c, 0);
    EXPECT_EQ(kolv_c_unlock(&c, &r, "/f", "t"), KOLV_ERR_NOT_ARMED);
}

TEST_F(Props, ExhaustedMemoryIsReportedAsSuch)
{
    // The body serves PROPFIND and PROPPATCH, as both ask for rating, and the header serves LOCK,
    // so the three operations can share one setup.
    rec.resp_body = kApacheProps;
    rec.resp_headers = {{"Lock-Token", "<opaquelocktoken:a>"}};
    // The operations are plain function pointers, so their lambdas capture nothing and get the
    // fixture as an argument.
    auto each = [&](int (*op)(Props *)) {
        fail_each_alloc(
            [&] {
                // Each round starts from an empty result and empty values, so nothing left by a
                // failed round can pass for an answer.
                kolv_result_reset(&r, "op");
                kolv_prop_values_free(&v);
                memset(&v, 0, sizeof v);
                return op(this);
            },
            [&](int rc, bool hit) {
                // Stricter than the MOVE test: here a failed allocation must end in OOM, and a
                // round without one must succeed.
                EXPECT_EQ(rc, hit ? KOLV_ERR_OOM : KOLV_OK);
                if (hit)
                    EXPECT_STREQ(r.err, "out of memory");
            });
    };
    each([](Props *t) { return t->get("/f", {"{urn:x-media}rating", "resourcetype"}); });
    each([](Props *t) { return kolv_c_proppatch(&t->c, &t->r, "/f", "{urn:x-media}rating", "1"); });
    // LOCK is answered with 200, whereas the two operations above needed the 207 from SetUp.
    rec.status = 200;
    each([](Props *t) {
        // The token is thrown away; only the return code and the error text matter here.
        char token[KOLV_LOCK_TOKEN_MAX];
        return kolv_c_lock(&t->c, &t->r, "/f", 60, token);
    });
}

}  // namespace
