// A session's listing reads the multistatus as it arrives: the same entries
// and warnings as the whole-body listing whatever the pieces, no cap on the
// answer, and a stop or a refusal ends the transfer at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/script_http.h"
#include "kolv.h"

namespace {

// Lists the same multistatus body in two ways and compares the results: whole_listing goes through
// the library-wide calls and reads items back by index, while session_listing gets entries through
// a callback as pieces of a chosen size arrive. Both turn an entry into one line of text with
// entry_line and sort their warnings, so plain vector comparison is enough. The later tests look
// at the streaming itself, with a body past the whole listing's cap, a callback that stops early,
// and answers of other statuses.
const char *const kServer = "http://dav.local/dav/";

// An answer with every kind of entry the reader keeps, repairs or drops.
const std::string kMixed =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
    "xmlns:lp1=\"DAV:\">\n"
    "<D:response><D:href>/dav/m/</D:href><D:propstat><D:prop><lp1:resourcetype>"
    "<D:collection/></lp1:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
    "</D:propstat></D:response>\n"
    "<D:response><D:href>/dav/m/caf%c3%a9%20bar.flac</D:href><D:propstat><D:prop>"
    "<lp1:getcontentlength>12345</lp1:getcontentlength><lp1:getlastmodified>Sun, 06 Nov "
    "1994 08:49:37 GMT</lp1:getlastmodified><lp1:creationdate>2024-01-02T03:04:05Z"
    "</lp1:creationdate><D:getcontenttype>audio/flac</D:getcontenttype><lp1:getetag>"
    "\"abc\"</lp1:getetag><D:displayname>Caf\xC3\xA9 &amp; bar</D:displayname>"
    "<lp1:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
    "<D:propstat><D:prop><D:ishidden/></D:prop><D:status>HTTP/1.1 404 Not Found"
    "</D:status></D:propstat></D:response>\n"
    "<D:response><D:href>http://dav.local/dav/m/sub/</D:href><D:propstat><D:prop>"
    "<D:resourcetype><D:collection/></D:resourcetype><D:ishidden>1</D:ishidden></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n"
    "<D:response><D:href>http://elsewhere.example/dav/m/x</D:href></D:response>\n"
    "<D:response><D:href>/dav/other/y</D:href></D:response>\n"
    "<D:response><D:href>/dav/m/..%2f..%2fetc</D:href></D:response>\n"
    "<D:response><D:href>/dav/m/bad%ff</D:href></D:response>\n"
    "<D:response><D:href>/dav/m/gone</D:href><D:status>HTTP/1.1 404 Not Found</D:status>"
    "</D:response>\n"
    "<D:response><D:href>/dav/m/odd\xFF.txt</D:href><D:propstat><D:prop>"
    "<D:getcontentlength>x1</D:getcontentlength><D:getlastmodified>2020-01-01T00:00:00Z"
    "</D:getlastmodified></D:prop></D:propstat></D:response>\n"
    "<D:response><D:href>/dav/m/f#1.txt</D:href></D:response>\n"
    "</D:multistatus>\n";

// Joins every field into one string, so a difference in any of them breaks equality and shows up
// in the test output. The two flags stand side by side without a bar: "10" is a collection that is
// not hidden, "01" a hidden file.
std::string entry_line(const char *href, const char *path, const char *name, const char *ctype,
                       const char *etag, int col, int hidden, long long size, long long mtime,
                       long long ctime)
{
    return std::string(href) + "|" + path + "|" + name + "|" + ctype + "|" + etag + "|" +
           std::to_string(col) + std::to_string(hidden) + "|" + std::to_string(size) + "|" +
           std::to_string(mtime) + "|" + std::to_string(ctime);
}

// Builds a string from the entry during the call, so nothing in the vector points into the entry
// afterwards. Returning 0 lets the listing go on; a nonzero value would end it with
// KOLV_ERR_CANCELLED.
int collect(void *user, const kolv_entry *e)
{
    static_cast<std::vector<std::string> *>(user)->push_back(
        entry_line(e->href, e->path, e->name, e->content_type, e->etag, e->is_collection,
                   e->is_hidden, e->size, e->mtime_ms, e->ctime_ms));
    return 0;
}

// Takes the getter as a function pointer with a context, so that the library-wide warnings, which
// need no context, and those of a session go through the same loop. Sorting leaves the order out
// of the comparison but keeps duplicates, so a warning given twice still counts twice.
std::vector<std::string> sorted_warnings(int n, const char *(*at)(const void *, int),
                                         const void *ctx)
{
    std::vector<std::string> w;
    for (int i = 0; i < n; i++)
        w.push_back(at(ctx, i));
    std::sort(w.begin(), w.end());
    return w;
}

struct Listed {
    int rc;
    std::string error;
    // Entries stay in the order they were listed, so the comparison covers their order too; only
    // the warnings are sorted.
    std::vector<std::string> entries, warnings;
};

// The whole-body listing of the library-wide session, as a host reads it.
Listed whole_listing(const std::string &body, const char *path)
{
    ScriptHttp engine;
    engine.then(207, {}, body);
    // The library-wide session keeps using this engine until another is set, though the engine is
    // a local of this function. That is why kolv_use_fake() comes before the return, and why the
    // error, items and warnings are copied out before it.
    EXPECT_EQ(kolv_set_http(&engine.x), 0);
    EXPECT_EQ(kolv_set_server(kServer), 0);
    Listed l;
    l.rc = kolv_list(path, 1);
    l.error = kolv_last_error();
    for (int i = 0; i < kolv_item_count(); i++)
        l.entries.push_back(entry_line(kolv_item_href(i), kolv_item_path(i),
                                       kolv_item_display_name(i), kolv_item_content_type(i),
                                       kolv_item_etag(i), kolv_item_is_collection(i),
                                       kolv_item_is_hidden(i), kolv_item_content_length(i),
                                       kolv_item_last_modified(i), kolv_item_creation_date(i)));
    // The lambda captures nothing, which lets it convert to the plain function pointer, and it
    // ignores the null context.
    l.warnings = sorted_warnings(
        kolv_warning_count(), [](const void *, int i) { return kolv_warning(i); }, nullptr);
    kolv_use_fake();
    return l;
}

struct Streamed : Listed {
    size_t delivered;
};

Streamed session_listing(const std::string &body, size_t piece, const char *path = "/m",
                         long status = 207)
{
    ScriptHttp engine;
    // The piece size is set on the scripted answer before the listing starts, and decides how many
    // body bytes the engine hands over at a time.
    engine.then(status, {}, body).piece = piece;
    kolv_session *s = kolv_session_new(&engine.x);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(kolv_session_set_server(s, kServer), 0);
    Streamed l;
    l.rc = kolv_session_list(s, path, 1, collect, &l.entries);
    l.error = kolv_session_error(s);
    // The session is its own context here. Warnings and error are read before the free below,
    // because they belong to the session.
    l.warnings = sorted_warnings(
        kolv_session_warning_count(s),
        [](const void *ctx, int i) { return kolv_session_warning((const kolv_session *)ctx, i); },
        s);
    l.delivered = engine.delivered;
    kolv_session_free(s);
    return l;
}

TEST(SessionListStream, SameEntriesAndWarningsAsTheWholeListing)
{
    Listed whole = whole_listing(kMixed, "/m");
    ASSERT_EQ(whole.rc, KOLV_OK) << whole.error;
    // The body holds ten responses and four become entries. The six left out include the one for
    // the folder itself, which is not listed as its own child. Pinning both counts keeps the
    // comparison below from passing on two empty results. Eight warnings for six dropped responses
    // also show that the two do not go one to one.
    ASSERT_EQ(whole.entries.size(), 4u);
    ASSERT_EQ(whole.warnings.size(), 8u);
    // Small pieces put the cuts in awkward places. With pieces of 1 every tag, the &amp; reference
    // and the two bytes of \xC3\xA9 are split, so the reader has to carry its state from one piece
    // to the next.
    for (size_t piece :
         {(size_t)1, (size_t)2, (size_t)7, (size_t)61, (size_t)4096, kMixed.size()}) {
        Streamed l = session_listing(kMixed, piece);
        EXPECT_EQ(l.rc, KOLV_OK) << l.error;
        EXPECT_EQ(l.entries, whole.entries) << "pieces of " << piece;
        EXPECT_EQ(l.warnings, whole.warnings) << "pieces of " << piece;
    }
}

TEST(SessionListStream, RefusalsAreThoseOfTheWholeListing)
{
    const std::string head = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
                             "<D:response><D:href>/dav/m/a</D:href></D:response>";
    // The first four bodies begin with a complete response for /dav/m/a and go wrong only after
    // it: a broken end tag, a DOCTYPE, an undeclared entity, a missing end. The last is well
    // formed but has the wrong root element.
    const std::string bodies[] = {
        head + "<D:response><D:href>/dav/m/b</D:href></D:respons></D:multistatus>",
        head + "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>",
        head + "<D:response><D:href>/dav/m/&e;</D:href></D:response></D:multistatus>",
        head + "<D:response><D:href>/dav/m/b</D:href></D:response>",  // cut short
        "<html><body>not a listing</body></html>",
    };
    for (const std::string &body : bodies) {
        Listed whole = whole_listing(body, "/m");
        // Both listings must fail for the comparison to mean anything, so a body the whole listing
        // accepts ends the test here.
        ASSERT_NE(whole.rc, KOLV_OK) << body;
        for (size_t piece : {(size_t)1, (size_t)13, body.size()}) {
            // Code and error text have to be the same wherever the body is cut. At most two
            // entries can have come out, since no body names more than a and b.
            Streamed l = session_listing(body, piece);
            EXPECT_EQ(l.rc, whole.rc) << body;
            EXPECT_EQ(l.error, whole.error) << body;
            // What came before the refusal was handed out already.
            EXPECT_LE(l.entries.size(), 2u) << body;
        }
    }
}

// A listing shaped like nginx's of n files.
std::string nginx_listing(size_t n)
{
    // The first response is the folder itself and gives no entry, so n tracks list as exactly n
    // entries.
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus "
                    "xmlns:D=\"DAV:\">\n<D:response><D:href>/dav/m/</D:href><D:propstat>"
                    "<D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
                    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    // Room for about 380 bytes a track saves repeated regrowth: for 200000 tracks this reserves
    // 76000400 bytes.
    s.reserve(n * 380 + 400);
    for (size_t i = 0; i < n; i++)
        s += "<D:response><D:href>/dav/m/track-" + std::to_string(i) +
             ".flac</D:href><D:propstat><D:prop><D:creationdate>2024-01-02T03:04:05Z"
             "</D:creationdate><D:displayname>track-" +
             std::to_string(i) +
             ".flac</D:displayname><D:getcontentlength>31415926</D:getcontentlength>"
             "<D:getlastmodified>Tue, 02 Jan 2024 03:04:05 GMT</D:getlastmodified>"
             "<D:resourcetype></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK"
             "</D:status></D:propstat></D:response>\n";
    return s + "</D:multistatus>\n";
}

// An answer past the whole listing's 64 MiB cap lists through a session.
TEST(SessionListStream, NoCapOnTheAnswer)
{
    const size_t n = 200000;
    const std::string body = nginx_listing(n);
    // Guards the test's own premise. The cap is 64 << 20 = 67108864 bytes, so 200000 tracks must
    // take at least 336 bytes each; a shorter template would need a larger n.
    ASSERT_GT(body.size(), (size_t)64 << 20);
    Listed whole = whole_listing(body, "/m");
    EXPECT_EQ(whole.rc, KOLV_ERR_XML);
    EXPECT_EQ(whole.error, "PROPFIND /m: response larger than 67108864 bytes");
    ScriptHttp engine;
    engine.then(207, {}, body).piece = 16384;
    kolv_session *s = kolv_session_new(&engine.x);
    ASSERT_EQ(kolv_session_set_server(s, kServer), 0);
    size_t count = 0;
    // Checks order as well as number. The counter is the index of the next expected track, so the
    // third call wants track-2.flac; a gap, a repeat or a swap returns 1 and ends the listing with
    // an error.
    auto counting = [](void *u, const kolv_entry *e) {
        size_t *c = static_cast<size_t *>(u);
        return std::string(e->name) == "track-" + std::to_string((*c)++) + ".flac" ? 0 : 1;
    };
    EXPECT_EQ(kolv_session_list(s, "/m", 1, counting, &count), KOLV_OK) << kolv_session_error(s);
    EXPECT_EQ(count, n);
    EXPECT_NE(std::string(kolv_session_result_json(s)).find("\"count\":200000"), std::string::npos);
    kolv_session_free(s);
}

TEST(SessionListStream, StopEndsTheTransfer)
{
    // The body is far larger than one piece of 16384 bytes, so a transfer that ran on after the
    // stop would show in the delivered count.
    const std::string body = nginx_listing(50000);
    ScriptHttp engine;
    engine.then(207, {}, body).piece = 16384;
    kolv_session *s = kolv_session_new(&engine.x);
    ASSERT_EQ(kolv_session_set_server(s, kServer), 0);
    int calls = 0;
    // Counts first and compares after, so the third call is the one that returns 1.
    auto third = [](void *u, const kolv_entry *) { return ++*static_cast<int *>(u) == 3 ? 1 : 0; };
    EXPECT_EQ(kolv_session_list(s, "/m", 1, third, &calls), KOLV_ERR_CANCELLED);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(engine.stopped);
    // Three tracks fit well within the first piece, so the stop falls inside it. The engine counts
    // that piece in full and must not hand over a second.
    EXPECT_EQ(engine.delivered, (size_t)16384);
    EXPECT_EQ(std::string(kolv_session_error(s)), "list /m: stopped by the entry callback");
    kolv_session_free(s);
}

// Only a 200 or 207 answer is read as a listing.
TEST(SessionListStream, OtherStatusesGiveNoEntries)
{
    const std::string body = nginx_listing(3);
    const struct {
        long status;
        int rc;
        const char *error;
    } cases[] = {
        {404, KOLV_ERR_NOT_FOUND, "PROPFIND /m: HTTP 404"},
        {201, KOLV_ERR_HTTP, "PROPFIND /m: HTTP 201"},
        {200, KOLV_OK, ""},
    };
    // The same valid body goes with each status, so the status alone decides. A 201 is refused
    // although it is a success code, and a 404 has an error code of its own.
    for (const auto &c : cases) {
        Streamed l = session_listing(body, 100, "/m", c.status);
        EXPECT_EQ(l.rc, c.rc) << c.status;
        EXPECT_EQ(l.error, c.error) << c.status;
        EXPECT_EQ(l.entries.size(), c.rc == KOLV_OK ? 3u : 0u) << c.status;
    }
}

}  // namespace
