// Listing and stat through the shared object against the fake transport:
// the request on the wire, the items through the accessors, the result
// document, and hostile answers that are refused or dropped.
#include <gtest/gtest.h>

#include <string>

#include "kolv.h"

namespace {

// Scripts PROPFIND answers for the fake and checks what kolv_list() and kolv_stat() make of them.
// response() and multistatus() build the XML, List::route() registers it under a path below U, and
// the test then runs an operation and reads its outcome through the accessors. Those read library
// state that lasts from one test to the next, so the fixture puts the server, account, headers and
// mode back before each test. A route answers only the exact URL: a listing asks with a trailing
// slash, a stat without one at first.
const std::string U = "http://dav.local:8080/dav";

// Declares the D prefix that the responses use, so the output of response() is valid only inside
// this wrapper.
std::string multistatus(const std::string &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<D:multistatus xmlns:D=\"DAV:\">" +
           responses + "</D:multistatus>";
}

// The href is pasted in unchanged, which lets the tests send escaped, relative or foreign ones.
// All the properties share one propstat with status 200.
std::string response(const std::string &href, const std::string &props)
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

const std::string k_col = "<D:resourcetype><D:collection/></D:resourcetype>";

// Built when the program starts from response() and k_col, so it has to stay below k_col: globals
// in one source file are set up in the order they are written. The first entry is the folder
// itself, which is why the tests see two items at depth 1 and three at depth 0.
const std::string k_music =
    response("/dav/Music/", k_col) +
    response("/dav/Music/Live/",
             k_col +
             "<D:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</D:getlastmodified>") +
    response("/dav/Music/a.mp3",
             "<D:resourcetype/><D:getcontentlength>5120000</D:getcontentlength>"
             "<D:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</D:getlastmodified>"
             "<D:getcontenttype>audio/mpeg</D:getcontenttype>"
             "<D:getetag>\"abc\"</D:getetag>");

// Sets every client option the tests depend on, as one test may leave the mode or the account
// changed. The reset comes first, so call counts start at zero.
struct List : testing::Test {
    void SetUp() override
    {
        kolv_fake_reset();
        ASSERT_EQ(kolv_use_fake(), 0);
        ASSERT_EQ(kolv_set_server((U + "/").c_str()), 0);
        ASSERT_EQ(kolv_set_credentials(nullptr, nullptr), 0);
        ASSERT_EQ(kolv_set_user_agent(nullptr), 0);
        ASSERT_EQ(kolv_set_propfind_mode(0), 0);
        kolv_clear_headers();
    }
    void TearDown() override { kolv_fake_reset(); }
    // The path must begin with a slash, since U has none at its end. Headers are given as lines
    // ending in a newline, and routing a URL again replaces its earlier answer.
    static void route(const std::string &path, int status, const std::string &body,
                      const char *headers = "")
    {
        ASSERT_EQ(kolv_fake_set("PROPFIND", (U + path).c_str(), status, headers, body.c_str()), 0);
    }
};

TEST_F(List, ListingEndToEnd)
{
    // The route has the trailing slash that kolv_list() adds to /Music; without it the request
    // would not match.
    route("/Music/", 207, multistatus(k_music));
    ASSERT_EQ(kolv_list("/Music", 1), 0) << kolv_last_error();
    EXPECT_EQ(kolv_fake_last_request(),
              "{\"method\":\"PROPFIND\",\"url\":\"" + U +
                  "/Music/\",\"headers\":[\"Depth: 1\",\"translate: f\","
                  "\"Content-Type: text/xml\",\"User-Agent: WebDAVClient/1.0.0.0\"],"
                  "\"body_len\":83,\"credentials\":false}");
    EXPECT_EQ(kolv_last_http_code(), 207);
    EXPECT_STREQ(kolv_last_error(), "");
    // Compares the whole document, so the order of its keys counts too. Properties the answer
    // lacks read -1 or an empty string, the etag keeps its quotes, and 22:13:20 GMT on 14 November
    // 2023 becomes 1700000000000 milliseconds.
    EXPECT_STREQ(
        kolv_result_json(),
        "{\"op\":\"list\",\"code\":0,\"http\":207,\"count\":2,\"items\":["
        "{\"href\":\"/dav/Music/Live/\",\"path\":\"/Music/Live\",\"name\":\"Live\","
        "\"folder\":true,\"size\":-1,\"mtime_ms\":1700000000000,\"ctime_ms\":-1,"
        "\"content_type\":\"\",\"etag\":\"\",\"hidden\":false,\"folder_signal\":\"resourcetype\","
        "\"has_getcontentlength\":false},"
        "{\"href\":\"/dav/Music/a.mp3\",\"path\":\"/Music/a.mp3\",\"name\":\"a.mp3\","
        "\"folder\":false,\"size\":5120000,\"mtime_ms\":1700000000000,\"ctime_ms\":-1,"
        "\"content_type\":\"audio/mpeg\",\"etag\":\"\\\"abc\\\"\",\"hidden\":false,"
        "\"folder_signal\":\"resourcetype\",\"has_getcontentlength\":true}],"
        "\"warnings\":[],\"warning_count\":0}");

    // The same two items again through the accessors. Indexes follow the order of the answer once
    // the folder's own entry is left out: Live is 0, a.mp3 is 1.
    ASSERT_EQ(kolv_item_count(), 2);
    EXPECT_STREQ(kolv_item_href(0), "/dav/Music/Live/");
    EXPECT_STREQ(kolv_item_path(0), "/Music/Live");
    EXPECT_STREQ(kolv_item_display_name(0), "Live");
    EXPECT_EQ(kolv_item_is_collection(0), 1);
    EXPECT_EQ(kolv_item_content_length(0), -1);
    EXPECT_EQ(kolv_item_last_modified(0), 1700000000000LL);
    EXPECT_STREQ(kolv_item_href(1), "/dav/Music/a.mp3");
    EXPECT_STREQ(kolv_item_content_type(1), "audio/mpeg");
    EXPECT_STREQ(kolv_item_etag(1), "\"abc\"");
    EXPECT_EQ(kolv_item_is_collection(1), 0);
    EXPECT_EQ(kolv_item_content_length(1), 5120000);
    EXPECT_EQ(kolv_item_creation_date(1), -1);
    EXPECT_EQ(kolv_item_is_hidden(1), 0);
}

TEST_F(List, BadIndexesReadEmpty)
{
    route("/Music/", 207, multistatus(k_music));
    ASSERT_EQ(kolv_list("/Music", 1), 0);
    // With two items, 2 is the first index past the end. The flags read -1 there, distinct from 0
    // for no. A length or date of -1 also means unknown on a real item, so only the count tells
    // the two cases apart.
    for (int i : {-1, 2, 1 << 30}) {
        EXPECT_STREQ(kolv_item_href(i), "");
        EXPECT_STREQ(kolv_item_path(i), "");
        EXPECT_STREQ(kolv_item_display_name(i), "");
        EXPECT_STREQ(kolv_item_content_type(i), "");
        EXPECT_STREQ(kolv_item_etag(i), "");
        EXPECT_EQ(kolv_item_is_collection(i), -1);
        EXPECT_EQ(kolv_item_is_hidden(i), -1);
        EXPECT_EQ(kolv_item_content_length(i), -1);
        EXPECT_EQ(kolv_item_last_modified(i), -1);
        EXPECT_EQ(kolv_item_creation_date(i), -1);
    }
    EXPECT_STREQ(kolv_item_content_type(0), "");  // absent reads "" too
}

TEST_F(List, ItemsSurviveOtherOperations)
{
    route("/Music/", 207, multistatus(k_music));
    ASSERT_EQ(kolv_list("/Music", 1), 0);
    // Disarming makes the MKCOL fail before any request. It replaces the last error but must leave
    // the items of the earlier listing in place.
    ASSERT_EQ(kolv_arm_writes(0), 0);
    EXPECT_EQ(kolv_mkcol("/x"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "MKCOL refused: writes are not armed (kolv_arm_writes)");
    EXPECT_EQ(kolv_item_count(), 2);
    EXPECT_STREQ(kolv_item_path(1), "/Music/a.mp3");
}

TEST_F(List, DepthsAndPropertyModes)
{
    route("/Music/", 207, multistatus(k_music));
    // The fake sends the same three entries whatever the depth, so the third item comes from how
    // the library treats depth 0, not from a different answer.
    ASSERT_EQ(kolv_list("/Music", 0), 0);
    EXPECT_EQ(kolv_item_count(), 3);  // the collection's own entry stays
    EXPECT_STREQ(kolv_item_path(0), "/Music");

    // The mode chooses the request body: 220 bytes here against 83 in mode 0. It stays set until
    // the next SetUp() puts it back.
    ASSERT_EQ(kolv_set_propfind_mode(1), 0);
    ASSERT_EQ(kolv_list("/Music", -1), 0);
    std::string last = kolv_fake_last_request();
    EXPECT_NE(last.find("\"Depth: infinity\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"body_len\":220"), std::string::npos) << last;

    // The depth is checked before anything is sent, hence http 0 where the call before had 207.
    EXPECT_EQ(kolv_list("/Music", 2), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "depth must be 0, 1 or -1 (infinity)");
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"list\",\"code\":-10,\"http\":0,"
                 "\"error\":\"depth must be 0, 1 or -1 (infinity)\",\"warnings\":[],"
                 "\"warning_count\":0}");
    // A refused listing empties the items, unlike the refused MKCOL in the test above.
    EXPECT_EQ(kolv_item_count(), 0);
}

TEST_F(List, HostileHrefsAreDroppedWithWarnings)
{
    // Seven entries go in: the folder itself, five to be dropped, and a relative href to be kept.
    // The last one resolves against the listed folder, and %c3%bc, %20 and %23 decode to ü, a
    // space and #, giving /Music/Müsik #1.mp3.
    route("/Music/", 207,
          multistatus(response("/dav/Music/", k_col) +
                      response("%2e%2e/%2e%2e/etc/passwd", "") +
                      response("/dav/Music/a%00b", "") +
                      response("http://evil.example/dav/Music/x", "") +
                      response("/dav/Other/y", "") + response("/elsewhere/z", "") +
                      response("M%c3%bcsik%20%231.mp3", "<D:displayname>Ü</D:displayname>")));
    ASSERT_EQ(kolv_list("/Music", 1), 0) << kolv_last_error();
    ASSERT_EQ(kolv_item_count(), 1);
    // The href stays as the server wrote it while the path is decoded. The display name comes from
    // the property when there is one, and not from the path.
    EXPECT_STREQ(kolv_item_href(0), "M%c3%bcsik%20%231.mp3");
    EXPECT_STREQ(kolv_item_path(0), "/Music/Müsik #1.mp3");
    EXPECT_STREQ(kolv_item_display_name(0), "Ü");
    // One warning for each dropped entry, in the order of the answer. Leaving out the folder's own
    // entry gives none.
    ASSERT_EQ(kolv_warning_count(), 5);
    EXPECT_STREQ(kolv_warning(0), "href %2e%2e/%2e%2e/etc/passwd dropped: decodes to an unsafe "
                                  "path ('..', '.', '\\' or a control byte)");
    EXPECT_STREQ(kolv_warning(1), "href /dav/Music/a%00b dropped: decodes to a NUL byte");
    EXPECT_STREQ(kolv_warning(2),
                 "href http://evil.example/dav/Music/x dropped: on another origin");
    // Two separate limits: /dav/Other/y is below the server's base path but not in the listed
    // folder, while /elsewhere/z is not even below the base.
    EXPECT_STREQ(kolv_warning(3), "href /dav/Other/y dropped: outside the listed collection");
    EXPECT_STREQ(kolv_warning(4), "href /elsewhere/z dropped: outside the base path");
}

TEST_F(List, ListingAFileWarnsAndFindsNothing)
{
    route("/Music/a.mp3/", 207, multistatus(response("/dav/Music/a.mp3", "<D:resourcetype/>")));
    // This counts as success with no items, so the warning is what tells a file from an empty
    // folder.
    ASSERT_EQ(kolv_list("/Music/a.mp3", 1), 0);
    EXPECT_EQ(kolv_item_count(), 0);
    EXPECT_STREQ(kolv_warning(0), "listed path /Music/a.mp3 is not a collection");
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"list\",\"code\":0,\"http\":207,\"count\":0,\"items\":[],"
                 "\"warnings\":[\"listed path /Music/a.mp3 is not a collection\"],"
                 "\"warning_count\":1}");
}

TEST_F(List, FailuresNameThePath)
{
    route("/Music/", 404, "gone");
    EXPECT_EQ(kolv_list("/Music", 1), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "PROPFIND /Music: HTTP 404");
    EXPECT_EQ(kolv_last_http_code(), 404);

    // Status 207 alone is not enough: the body is well-formed XML, but its root is not a
    // multistatus.
    route("/Music/", 207, "<D:propfind xmlns:D=\"DAV:\"/>");
    EXPECT_EQ(kolv_list("/Music", 1), KOLV_ERR_XML);
    EXPECT_STREQ(kolv_last_error(), "XML: root element is not a DAV multistatus");

    // A transport failure names the full URL, where an HTTP error names only the path.
    ASSERT_EQ(kolv_fake_fail("PROPFIND", (U + "/Music/").c_str(), "connection refused"), 0);
    EXPECT_EQ(kolv_list("/Music", 1), KOLV_ERR_TRANSPORT);
    EXPECT_STREQ(kolv_last_error(),
                 ("PROPFIND " + U + "/Music/: transport failure: connection refused").c_str());
}

TEST_F(List, StatRetriesACollectionOnce)
{
    // The redirect adds nothing but a slash to the requested URL, which marks the resource as a
    // collection and earns one retry.
    route("/Music/a.mp3", 301, "", "Location: /dav/Music/a.mp3/\n");
    route("/Music/a.mp3/", 207,
          multistatus(response("/dav/Music/a.mp3/", k_col)));
    ASSERT_EQ(kolv_stat("/Music/a.mp3"), 0) << kolv_last_error();
    // Both URLs are asked exactly once, so the retry neither repeats nor loops.
    EXPECT_EQ(kolv_fake_calls("PROPFIND", (U + "/Music/a.mp3").c_str()), 1);
    EXPECT_EQ(kolv_fake_calls("PROPFIND", (U + "/Music/a.mp3/").c_str()), 1);
    std::string last = kolv_fake_last_request();
    EXPECT_NE(last.find("\"Depth: 0\""), std::string::npos) << last;
    ASSERT_EQ(kolv_item_count(), 1);
    EXPECT_EQ(kolv_item_is_collection(0), 1);
    // The slash used for the retry does not show in the path.
    EXPECT_STREQ(kolv_item_path(0), "/Music/a.mp3");
    ASSERT_EQ(kolv_warning_count(), 1);
    EXPECT_STREQ(kolv_warning(0), "/Music/a.mp3 is a collection: retried with a trailing slash");
    std::string doc = kolv_result_json();
    // With position 0, rfind() can match only at the start, so this checks how the document begins
    // and leaves the rest open.
    EXPECT_EQ(doc.rfind("{\"op\":\"stat\",\"code\":0,\"http\":207,\"count\":1,", 0), 0u) << doc;
}

// Apache escapes in lower case; the library in upper case.
TEST_F(List, StatOfANonAsciiFolderWithoutItsSlash)
{
    // The request is escaped as %C3%BC and the Location as %c3%bc, and here it is a full URL. Both
    // forms must count as the same path, or the stat would end in a redirect error.
    route("/M%C3%BCsik", 301, "", "Location: http://dav.local:8080/dav/M%c3%bcsik/\n");
    route("/M%C3%BCsik/", 207,
          multistatus(response("/dav/M%c3%bcsik/", k_col)));
    ASSERT_EQ(kolv_stat("/Müsik"), 0) << kolv_last_error();
    ASSERT_EQ(kolv_item_count(), 1);
    EXPECT_STREQ(kolv_item_display_name(0), "Müsik");
    EXPECT_STREQ(kolv_item_href(0), "/dav/M%c3%bcsik/");
}

TEST_F(List, StatRefusesOtherRedirectsAndForeignAnswers)
{
    // The Location adds only a slash, as in the retried case, but the status is 303 and not 301,
    // so it is reported and no second request goes out.
    route("/a.mp3", 303, "", "Location: /dav/a.mp3/\n");
    EXPECT_EQ(kolv_stat("/a.mp3"), KOLV_ERR_HTTP);
    EXPECT_STREQ(kolv_last_error(),
                 "PROPFIND /a.mp3: HTTP 303 (redirect to /dav/a.mp3/, not followed)");
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 1);

    route("/b.mp3", 207,
          multistatus(response("/dav/b.mp3", "") + response("/dav/c.mp3", "") +
                      response("/dav/d.mp3", "")));
    // Extra entries do not fail a stat: the one that matches the path is kept and the other two
    // are counted in a single warning.
    ASSERT_EQ(kolv_stat("/b.mp3"), 0);
    EXPECT_EQ(kolv_item_count(), 1);
    EXPECT_STREQ(kolv_warning(0), "Depth 0 answer carried 2 other resource(s)");

    // Here no entry matches, so there is nothing to return. The item left by the stat before must
    // be gone as well.
    route("/e.mp3", 207, multistatus(response("/dav/c.mp3", "")));
    EXPECT_EQ(kolv_stat("/e.mp3"), KOLV_ERR_XML);
    EXPECT_STREQ(kolv_last_error(),
                 "PROPFIND /e.mp3: the multistatus does not describe the resource");
    EXPECT_EQ(kolv_item_count(), 0);
}

}  // namespace
