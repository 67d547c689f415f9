// PROPFIND, listing and stat: the request on the wire byte for byte, the
// collection retry, the mapping of hostile and odd hrefs onto paths, the
// answer size limit, stat's choice of item, and the length query.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fail_alloc.h"
#include "http_extension.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_list.h"

using namespace kolv;

namespace {

using Lines = std::vector<std::string>;

// An HTTP extension that records every request and answers the nth one
// with the nth scripted answer (the last answer repeats).
struct ScriptedHttp {
    struct Answer {
        long status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    struct Request {
        std::string method, url, body;
        Lines headers;
        uint32_t flags;
    };
    tavrik_http x;
    std::vector<Answer> answers;
    std::vector<Request> seen;
    size_t piece = 7;  // odd piece size: bodies arrive split anywhere

    ScriptedHttp()
    {
        x = http_extension(this, request);
    }
    ScriptedHttp(const ScriptedHttp &) = delete;
    ScriptedHttp &operator=(const ScriptedHttp &) = delete;

    void answer(long status, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {})
    {
        answers.push_back({status, std::move(headers), std::move(body)});
    }

private:
    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        ScriptedHttp *t = static_cast<ScriptedHttp *>(ctx);
        Request q{rq->method, rq->url,
                  std::string(static_cast<const char *>(rq->body ? rq->body : ""), rq->body_len),
                  Lines(rq->headers, rq->headers + rq->header_count), rq->flags};
        t->seen.push_back(q);
        *err = nullptr;
        const Answer &a = t->answers.at(std::min(t->seen.size(), t->answers.size()) - 1);
        *code = a.status;
        if (rq->on_header(rq->user, ":status", std::to_string(a.status).c_str()))
            return 0;
        for (const auto &h : a.headers)
            if (rq->on_header(rq->user, h.first.c_str(), h.second.c_str()))
                return 0;
        for (size_t at = 0; at < a.body.size(); at += t->piece)
            if (rq->on_body(rq->user, a.body.data() + at, std::min(t->piece, a.body.size() - at)))
                return 0;
        return 0;
    }
};

// An extension that streams a 207 body of any size from one small block,
// without ever holding it: head, then filler spaces, then tail.
struct StreamingHttp {
    tavrik_http x;
    std::string head, tail;
    size_t total = 0;      // body size, head and tail included
    size_t delivered = 0;
    bool stopped = false;

    StreamingHttp()
    {
        x = http_extension(this, request);
    }

private:
    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        StreamingHttp *t = static_cast<StreamingHttp *>(ctx);
        *err = nullptr;
        *code = 207;
        rq->on_header(rq->user, ":status", "207");
        static char block[1 << 16];
        memset(block, ' ', sizeof block);
        auto send = [&](const char *p, size_t n) {
            t->delivered += n;
            return rq->on_body(rq->user, p, n) != 0;
        };
        if (send(t->head.data(), t->head.size())) {
            t->stopped = true;
            return 0;
        }
        size_t fill = t->total - t->head.size() - t->tail.size();
        while (fill) {
            size_t n = std::min(fill, sizeof block);
            if (send(block, n)) {
                t->stopped = true;
                return 0;
            }
            fill -= n;
        }
        t->stopped = send(t->tail.data(), t->tail.size());
        return 0;
    }
};

std::string response(const std::string &href, const std::string &props = "")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string multistatus(const std::string &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" +
           responses + "</D:multistatus>";
}

const std::string k_col = "<D:resourcetype><D:collection/></D:resourcetype>";
std::string length(const std::string &n)
{
    return "<D:getcontentlength>" + n + "</D:getcontentlength>";
}

const char k_allprop[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propfind xmlns=\"DAV:\"><allprop/></propfind>";
const char k_prop[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propfind xmlns=\"DAV:\"><prop><resourcetype/>"
    "<getcontentlength/><getlastmodified/><creationdate/><displayname/><getcontenttype/>"
    "<getetag/><iscollection/><ishidden/></prop></propfind>";

struct ClientFixture : testing::Test {
    ScriptedHttp http;
    kolv_client c;
    kolv_result r = {};

    void SetUp() override
    {
        kolv_client_init(&c);
        c.http = &http.x;
        ASSERT_EQ(kolv_c_set_server(&c, "http://127.0.0.1:8080/dav/", &r), 0);
        kolv_result_reset(&r, "list");
    }
    void TearDown() override
    {
        kolv_client_free(&c);
        kolv_result_free(&r);
    }
    Lines warnings() const
    {
        Lines w;
        for (int i = 0; i < r.diag.kept; i++)
            w.push_back(r.diag.msg[i]);
        return w;
    }
    std::string str(size_t i, size_t kolv_item::*f) const
    {
        return kolv_items_get(&r.items, r.items.v[i].*f);
    }
    // href, path and name of every item.
    std::vector<Lines> items() const
    {
        std::vector<Lines> v;
        for (size_t i = 0; i < r.items.n; i++)
            v.push_back({str(i, &kolv_item::href), str(i, &kolv_item::path),
                         str(i, &kolv_item::name)});
        return v;
    }
};

// ---- the request -------------------------------------------------------

using Request = ClientFixture;

TEST_F(Request, BodiesHeadersAndUrlsByteForByte)
{
    http.answer(207, multistatus(""));
    ASSERT_EQ(kolv_c_list(&c, &r, "/Music", 1), 0);
    ASSERT_EQ(kolv_c_set_propfind_mode(&c, 1), 0);
    ASSERT_EQ(kolv_c_list(&c, &r, "Music/", -1), 0);
    ASSERT_EQ(kolv_c_stat(&c, &r, "/Music/a.mp3"), KOLV_ERR_XML);  // describes nothing
    ASSERT_EQ(http.seen.size(), 3u);

    const auto &a = http.seen[0];
    EXPECT_EQ(a.method, "PROPFIND");
    EXPECT_EQ(a.url, "http://127.0.0.1:8080/dav/Music/");
    EXPECT_EQ(a.body, std::string(k_allprop, 83));
    EXPECT_EQ(a.headers, (Lines{"Depth: 1", "translate: f", "Content-Type: text/xml",
                                "User-Agent: WebDAVClient/1.0.0.0"}));
    EXPECT_EQ(a.flags, 1u);

    const auto &b = http.seen[1];
    EXPECT_EQ(b.url, "http://127.0.0.1:8080/dav/Music/");
    EXPECT_EQ(b.body, std::string(k_prop, 220));
    EXPECT_EQ(b.headers[0], "Depth: infinity");

    const auto &s = http.seen[2];
    EXPECT_EQ(s.url, "http://127.0.0.1:8080/dav/Music/a.mp3");
    EXPECT_EQ(s.headers[0], "Depth: 0");
}

TEST_F(Request, ArgumentChecksSendNothing)
{
    http.answer(207, multistatus(""));
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 2), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "depth must be 0, 1 or -1 (infinity)");
    EXPECT_EQ(kolv_c_list(&c, &r, "/a/../b", 1), KOLV_ERR_UNSAFE_PATH);
    EXPECT_EQ(kolv_c_stat(&c, &r, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path is NULL");
    c.has_server = 0;
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 2), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "no server set");  // the server is checked before the depth
    EXPECT_TRUE(http.seen.empty());
}

TEST_F(Request, CustomDepthIsOverriddenByTheEngine)
{
    http.answer(207, multistatus(""));
    ASSERT_EQ(kolv_c_add_header(&c, "depth", "infinity", &r), 0);
    ASSERT_EQ(kolv_c_list(&c, &r, "/", 1), 0);
    EXPECT_EQ(http.seen[0].url, "http://127.0.0.1:8080/dav/");
    EXPECT_EQ(http.seen[0].headers.size(), 4u);
    EXPECT_EQ(warnings(), (Lines{"custom header depth overridden by the engine"}));
}

// ---- statuses and the collection retry ---------------------------------

using Answer = ClientFixture;

// A listing reads the body of a 200 or 207 only (MapStatus.Table has what
// the other statuses mean); the error names the path.
TEST_F(Answer, OtherStatusesFailNamingThePath)
{
    struct Case {
        long status;
        int code;
        const char *text;
    } cases[] = {
        {404, KOLV_ERR_NOT_FOUND, "PROPFIND /Music: HTTP 404"},
        {500, KOLV_ERR_HTTP, "PROPFIND /Music: HTTP 500"},
        {204, KOLV_ERR_HTTP, "PROPFIND /Music: HTTP 204"},
    };
    for (const auto &k : cases) {
        http.answers.clear();
        http.answer(k.status, "<html/>");
        kolv_result_reset(&r, "list");
        EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 1), k.code) << k.status;
        EXPECT_STREQ(r.err, k.text);
        EXPECT_EQ(r.http, k.status);
    }
}

TEST_F(Answer, UnreadableMultistatusKeepsTheParserText)
{
    http.answer(207, "<propfind/>");
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 1), KOLV_ERR_XML);
    EXPECT_EQ(r.code, KOLV_ERR_XML);
    EXPECT_STREQ(r.err, "XML: root element is not a DAV multistatus");
}

TEST_F(Answer, EmptyOkBodyIsAnXmlError)
{
    http.answer(200);
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 1), KOLV_ERR_XML);
}

TEST_F(Answer, RedirectToTheSlashFormIsRetriedOnce)
{
    struct Case {
        long status;
        const char *location;
    } cases[] = {
        {301, "/dav/Music/a.mp3/"},
        {302, "http://127.0.0.1:8080/dav/Music/a.mp3/"},
        {307, "HTTPS://elsewhere/dav/Music/a.mp3/"},  // only its path is compared
        {308, "/dav/Music/a%2Emp3/"},                 // escapes compare decoded
    };
    for (const auto &k : cases) {
        http.answers.clear();
        http.seen.clear();
        http.answer(k.status, "moved", {{"Location", k.location}});
        http.answer(207, multistatus(response("/dav/Music/a.mp3/", k_col)));
        kolv_result_reset(&r, "stat");
        ASSERT_EQ(kolv_c_stat(&c, &r, "/Music/a.mp3"), 0) << k.location << " " << r.err;
        ASSERT_EQ(http.seen.size(), 2u);
        EXPECT_EQ(http.seen[0].url, "http://127.0.0.1:8080/dav/Music/a.mp3");
        EXPECT_EQ(http.seen[1].url, "http://127.0.0.1:8080/dav/Music/a.mp3/");
        EXPECT_EQ(http.seen[1].headers[0], "Depth: 0");
        EXPECT_EQ(warnings(),
                  (Lines{"/Music/a.mp3 is a collection: retried with a trailing slash"}));
        EXPECT_EQ(items(), (std::vector<Lines>{{"/dav/Music/a.mp3/", "/Music/a.mp3", "a.mp3"}}));
        EXPECT_EQ(r.http, 207);
    }
}

// Apache writes the escapes of its Location in lower case.
TEST_F(Answer, LowerCaseEscapesOfANonAsciiFolderAreRetried)
{
    http.answer(301, "", {{"Location", "http://127.0.0.1:8080/dav/M%c3%bcsik%20alt/"}});
    http.answer(207, multistatus(response("/dav/M%c3%bcsik%20alt/", k_col)));
    ASSERT_EQ(kolv_c_stat(&c, &r, "/Müsik alt"), 0) << r.err;
    ASSERT_EQ(http.seen.size(), 2u);
    EXPECT_EQ(http.seen[0].url, "http://127.0.0.1:8080/dav/M%C3%BCsik%20alt");
    EXPECT_EQ(http.seen[1].url, "http://127.0.0.1:8080/dav/M%C3%BCsik%20alt/");
    EXPECT_EQ(items(),
              (std::vector<Lines>{{"/dav/M%c3%bcsik%20alt/", "/Müsik alt", "Müsik alt"}}));
}

TEST_F(Answer, OtherRedirectsAreErrors)
{
    struct Case {
        long status;
        const char *location;
    } cases[] = {
        {303, "/dav/Music/a.mp3/"},
        {301, "/dav/Music/a.mp3//"},
        {301, "/dav/Music/a.mp3x"},
        {301, "/dav/Music/b.mp3/"},
        {301, "/dav/music/a.mp3/"},  // byte for byte, not ignoring case
        {301, "http://127.0.0.1:8080"},
        {301, ""},
    };
    for (const auto &k : cases) {
        http.answers.clear();
        http.seen.clear();
        http.answer(k.status, "", {{"Location", k.location}});
        kolv_result_reset(&r, "stat");
        EXPECT_EQ(kolv_c_stat(&c, &r, "/Music/a.mp3"), KOLV_ERR_HTTP) << k.location;
        EXPECT_EQ(http.seen.size(), 1u);
        std::string want = "PROPFIND /Music/a.mp3: HTTP " + std::to_string(k.status);
        if (*k.location)
            want += std::string(" (redirect to ") + k.location + ", not followed)";
        EXPECT_EQ(r.err, want);
    }
}

TEST_F(Answer, RetryHappensAtMostOnceAndNeverForCollectionUrls)
{
    http.answer(301, "", {{"Location", "/dav/Music/a.mp3/"}});
    EXPECT_EQ(kolv_c_stat(&c, &r, "/Music/a.mp3"), KOLV_ERR_HTTP);
    EXPECT_EQ(http.seen.size(), 2u);

    http.seen.clear();
    http.answers.clear();
    http.answer(301, "", {{"Location", "/dav/Music//"}});
    kolv_result_reset(&r, "list");
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 1), KOLV_ERR_HTTP);
    EXPECT_EQ(http.seen.size(), 1u);
}

// ---- the answer size limit ----------------------------------------------

TEST(AnswerLimit, OneByteOverSixtyFourMebibytesIsRefused)
{
    StreamingHttp big;
    big.head = multistatus("").substr(0, 60);
    big.tail = "";
    big.total = 67108865;
    kolv_client c;
    kolv_client_init(&c);
    c.http = &big.x;
    kolv_result r = {};
    ASSERT_EQ(kolv_c_set_server(&c, "http://127.0.0.1:8080/dav/", &r), 0);
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 1), KOLV_ERR_XML);
    EXPECT_STREQ(r.err, "PROPFIND /Music: response larger than 67108864 bytes");
    EXPECT_TRUE(big.stopped);
    EXPECT_LE(big.delivered, 67108865u);
    kolv_client_free(&c);
    kolv_result_free(&r);
}

TEST(AnswerLimit, ExactlySixtyFourMebibytesIsRead)
{
    StreamingHttp big;
    const std::string doc = multistatus(response("/dav/Music/a.mp3"));
    size_t cut = doc.find("</D:multistatus>");
    big.head = doc.substr(0, cut);
    big.tail = doc.substr(cut);
    big.total = 67108864;
    kolv_client c;
    kolv_client_init(&c);
    c.http = &big.x;
    kolv_result r = {};
    ASSERT_EQ(kolv_c_set_server(&c, "http://127.0.0.1:8080/dav/", &r), 0);
    EXPECT_EQ(kolv_c_list(&c, &r, "/Music", 1), 0) << r.err;
    EXPECT_FALSE(big.stopped);
    EXPECT_EQ(r.items.n, 1u);
    kolv_client_free(&c);
    kolv_result_free(&r);
}

// ---- href resolution ----------------------------------------------------

struct Href {
    const char *raw;
    int is_col;
    const char *dname;
};

struct ResolveCase {
    const char *name;
    const char *server;     // sets origin and base
    const char *req;        // encoded request path
    const char *np;         // listed or described path
    int listing;
    std::vector<Href> hrefs;
    std::vector<Lines> items;  // href, path, name of the kept items
    Lines warnings;
};

struct Resolve : testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, Table)
{
    const ResolveCase &k = GetParam();
    kolv_client c;
    kolv_client_init(&c);
    kolv_result r = {};
    ASSERT_EQ(kolv_c_set_server(&c, k.server, &r), 0);
    for (const Href &h : k.hrefs) {
        kolv_item *it = kolv_items_push(&r.items);
        ASSERT_NE(it, nullptr);
        it->is_col = (uint8_t)h.is_col;
        it->href_raw = kolv_items_str(&r.items, h.raw, strlen(h.raw));
        if (h.dname)
            r.items.v[r.items.n - 1].dname_raw = kolv_items_str(&r.items, h.dname, strlen(h.dname));
    }
    ASSERT_EQ(resolve_items(&c, &r, k.req, k.np, k.listing), 0);
    std::vector<Lines> got;
    for (size_t i = 0; i < r.items.n; i++)
        got.push_back({kolv_items_get(&r.items, r.items.v[i].href),
                       kolv_items_get(&r.items, r.items.v[i].path),
                       kolv_items_get(&r.items, r.items.v[i].name)});
    EXPECT_EQ(got, k.items);
    Lines w;
    for (int i = 0; i < r.diag.kept; i++)
        w.push_back(r.diag.msg[i]);
    EXPECT_EQ(w, k.warnings);
    kolv_client_free(&c);
    kolv_result_free(&r);
}

const char *const S = "http://Dav.Local:8080/dav/";
const std::string k_long = "/dav/" + std::string(4100, 'a');
const std::string k_unsafe =
    "dropped: decodes to an unsafe path ('..', '.', '\\' or a control byte)";

INSTANTIATE_TEST_SUITE_P(
    Hrefs, Resolve,
    testing::Values(
        ResolveCase{"listing_drops_itself_keeps_children", S, "/dav/Music/", "/Music", 1,
                    {{"/dav/Music/", 1, nullptr},
                     {"/dav/Music/a.mp3", 0, nullptr},
                     {"/dav/Music/Live/", 1, "Live at Home"},
                     {"/dav/Music/Live/b.mp3", 0, ""}},
                    {{"/dav/Music/a.mp3", "/Music/a.mp3", "a.mp3"},
                     {"/dav/Music/Live/", "/Music/Live", "Live at Home"},
                     {"/dav/Music/Live/b.mp3", "/Music/Live/b.mp3", "b.mp3"}},
                    {}},
        ResolveCase{"outside_collection_and_base", S, "/dav/Music/", "/Music", 1,
                    {{"/dav/Other/x", 0, nullptr},
                     {"/elsewhere/x", 0, nullptr},
                     {"/davx/Music/x", 0, nullptr},
                     {"/dav/Musicx", 0, nullptr}},
                    {},
                    {"href /dav/Other/x dropped: outside the listed collection",
                     "href /elsewhere/x dropped: outside the base path",
                     "href /davx/Music/x dropped: outside the base path",
                     "href /dav/Musicx dropped: outside the listed collection"}},
        ResolveCase{"case_is_ignored_in_paths", S, "/dav/Music/", "/Music", 1,
                    {{"/DAV/music/A.mp3", 0, nullptr}, {"/Dav/MUSIC/", 1, nullptr}},
                    {{"/DAV/music/A.mp3", "/music/A.mp3", "A.mp3"}},
                    {}},
        ResolveCase{"origins", S, "/dav/Music/", "/Music", 1,
                    {{"http://dav.local:8080/dav/Music/a", 0, nullptr},
                     {"HTTP://DAV.LOCAL:8080/dav/Music/b", 0, nullptr},
                     {"http://dav.local:8081/dav/Music/c", 0, nullptr},
                     {"http://dav.local/dav/Music/d", 0, nullptr},
                     {"https://dav.local:8080/dav/Music/e", 0, nullptr},
                     {"http://dav.local.evil:8080/dav/Music/f", 0, nullptr},
                     {"http://dav.local:/dav/Music/g", 0, nullptr},
                     {"http://dav.local:8080", 0, nullptr}},
                    {{"http://dav.local:8080/dav/Music/a", "/Music/a", "a"},
                     {"HTTP://DAV.LOCAL:8080/dav/Music/b", "/Music/b", "b"}},
                    {"href http://dav.local:8081/dav/Music/c dropped: on another origin",
                     "href http://dav.local/dav/Music/d dropped: on another origin",
                     "href https://dav.local:8080/dav/Music/e dropped: on another origin",
                     "href http://dav.local.evil:8080/dav/Music/f dropped: on another origin",
                     "href http://dav.local:/dav/Music/g dropped: on another origin",
                     "href http://dav.local:8080 dropped: outside the base path"}},
        ResolveCase{"default_ports_and_ipv6", "https://[::1]/", "/", "/", 1,
                    {{"https://[::1]:443/a", 0, nullptr},
                     {"https://[::1]/b", 0, nullptr},
                     {"https://[::1]:8443/c", 0, nullptr},
                     {"https://[::1]x/d", 0, nullptr},
                     {"https://[::1]", 1, nullptr}},
                    {{"https://[::1]:443/a", "/a", "a"}, {"https://[::1]/b", "/b", "b"}},
                    {"href https://[::1]:8443/c dropped: on another origin",
                     "href https://[::1]x/d dropped: on another origin"}},
        ResolveCase{"relative_and_encoded", S, "/dav/Music/", "/Music", 1,
                    {{"a%20b.mp3", 0, nullptr},
                     {"Live/", 1, nullptr},
                     {"%C3%9Cber%231.mp3", 0, nullptr},
                     {"/dav/Music/%c3%bcber.mp3", 0, nullptr}},
                    {{"a%20b.mp3", "/Music/a b.mp3", "a b.mp3"},
                     {"Live/", "/Music/Live", "Live"},
                     {"%C3%9Cber%231.mp3", "/Music/Über#1.mp3", "Über#1.mp3"},
                     {"/dav/Music/%c3%bcber.mp3", "/Music/über.mp3", "über.mp3"}},
                    {}},
        ResolveCase{"relative_to_a_file_url", S, "/dav/Music/a.mp3", "/Music/a.mp3", 0,
                    {{"a.mp3", 0, nullptr}},
                    {{"a.mp3", "/Music/a.mp3", "a.mp3"}},
                    {}},
        ResolveCase{"hostile_hrefs", S, "/dav/Music/", "/Music", 1,
                    {{"%2e%2e/x", 0, nullptr},
                     {"/dav/Music/../../etc/passwd", 0, nullptr},
                     {"/dav/%2E%2E/x", 0, nullptr},
                     {"/dav/Music/a%00b", 0, nullptr},
                     {"/dav/Music/a%5Cb", 0, nullptr},
                     {"/dav/Music/a%0Ab", 0, nullptr},
                     {"/dav/Music/./a", 0, nullptr},
                     {k_long.c_str(), 0, nullptr}},
                    {},
                    {std::string("href %2e%2e/x ") + k_unsafe,
                     std::string("href /dav/Music/../../etc/passwd ") + k_unsafe,
                     std::string("href /dav/%2E%2E/x ") + k_unsafe,
                     "href /dav/Music/a%00b dropped: decodes to a NUL byte",
                     std::string("href /dav/Music/a%5Cb ") + k_unsafe,
                     std::string("href /dav/Music/a%0Ab ") + k_unsafe,
                     std::string("href /dav/Music/./a ") + k_unsafe,
                     "href " + k_long.substr(0, 120) + " dropped: too long"}},
        ResolveCase{"derived_hrefs", S, "/dav/Music/", "/Music", 1,
                    {{"/dav/Music/a.mp3//", 0, nullptr},
                     {"/dav/Music/sub/", 1, nullptr},
                     {"/dav/Music/a#1#2.mp3", 0, nullptr},
                     {"/dav/Music/d#/", 1, "  Spaced  "}},
                    {{"/dav/Music/a.mp3", "/Music/a.mp3", "a.mp3"},
                     {"/dav/Music/sub/", "/Music/sub", "sub"},
                     {"/dav/Music/a%231%232.mp3", "/Music/a#1#2.mp3", "a#1#2.mp3"},
                     {"/dav/Music/d%23/", "/Music/d#", "  Spaced  "}},
                    {}},
        ResolveCase{"listed_file", S, "/dav/Music/a.mp3/", "/Music/a.mp3", 1,
                    {{"/dav/Music/a.mp3", 0, nullptr}},
                    {},
                    {"listed path /Music/a.mp3 is not a collection"}},
        ResolveCase{"depth_zero_keeps_the_collection", S, "/dav/", "/", 0,
                    {{"/dav/", 1, nullptr}, {"/dav", 1, nullptr}, {"/", 0, nullptr}},
                    {{"/dav/", "/", "/"}, {"/dav", "/", "/"}},
                    {"href / dropped: outside the base path"}},
        ResolveCase{"root_base", "http://h/", "/", "/", 1,
                    {{"/", 1, nullptr}, {"/x//y/", 1, nullptr}, {"/a/b/c", 0, nullptr}},
                    {{"/x//y/", "/x/y", "y"}, {"/a/b/c", "/a/b/c", "c"}},
                    {}}),
    [](const testing::TestParamInfo<ResolveCase> &i) { return std::string(i.param.name); });

// Every kept item's strings go into the shared arena: a large listing asks
// the heap only as often as the arena and the working buffers double.
TEST(ResolveCost, NoAllocationPerItem)
{
    kolv_client c;
    kolv_client_init(&c);
    kolv_result r = {};
    ASSERT_EQ(kolv_c_set_server(&c, "http://h/dav/", &r), 0);
    for (size_t i = 0; i < 50000; i++) {
        std::string h = "/dav/Music/Album%20" + std::to_string(i % 97) + "/track%20#" +
                        std::to_string(i) + ".mp3";
        kolv_items_push(&r.items);
        r.items.v[i].href_raw = kolv_items_str(&r.items, h.data(), h.size());
    }
    FailAlloc counting(-1);
    ASSERT_EQ(resolve_items(&c, &r, "/dav/Music/", "/Music", 1), 0);
    EXPECT_EQ(r.items.n, 50000u);
    EXPECT_LT(counting.count(), 40);
    EXPECT_STREQ(kolv_items_get(&r.items, r.items.v[49999].path),
                 "/Music/Album 44/track #49999.mp3");
    kolv_client_free(&c);
    kolv_result_free(&r);
}

// ---- stat ----------------------------------------------------------------

using Stat = ClientFixture;

TEST_F(Stat, KeepsTheFirstEntryThatDescribesThePath)
{
    http.answer(207, multistatus(response("/dav/Music/other.mp3") +
                                 response("/dav/music/A.MP3", length("1")) +
                                 response("/dav/Music/a.mp3", length("2")) +
                                 response("/dav/Music/")));
    ASSERT_EQ(kolv_c_stat(&c, &r, "/Music/a.mp3"), 0);
    EXPECT_EQ(items(), (std::vector<Lines>{{"/dav/music/A.MP3", "/music/A.MP3", "A.MP3"}}));
    EXPECT_EQ(r.items.v[0].length, 1);
    EXPECT_EQ(warnings(), (Lines{"Depth 0 answer carried 2 other resource(s)"}));
}

TEST_F(Stat, AnAnswerAboutOtherResourcesFails)
{
    http.answer(207, multistatus(response("/dav/Music/b.mp3") + response("/elsewhere/a.mp3")));
    EXPECT_EQ(kolv_c_stat(&c, &r, "/Music/a.mp3"), KOLV_ERR_XML);
    EXPECT_STREQ(r.err, "PROPFIND /Music/a.mp3: the multistatus does not describe the resource");
    EXPECT_EQ(r.items.n, 0u);
    EXPECT_EQ(warnings(), (Lines{"href /elsewhere/a.mp3 dropped: outside the base path",
                                 "Depth 0 answer carried 1 other resource(s)"}));
}

TEST_F(Stat, CollectionPathsUseTheCollectionUrl)
{
    http.answer(207, multistatus(response("/dav/", k_col)));
    ASSERT_EQ(kolv_c_stat(&c, &r, "/"), 0);
    kolv_result_reset(&r, "stat");
    ASSERT_EQ(kolv_c_stat(&c, &r, "Music/"), KOLV_ERR_XML);
    EXPECT_EQ(http.seen[0].url, "http://127.0.0.1:8080/dav/");
    EXPECT_EQ(http.seen[1].url, "http://127.0.0.1:8080/dav/Music/");
}

// ---- the length query ----------------------------------------------------

using Length = ClientFixture;

TEST_F(Length, ReportsSizeAbsenceAndFailure)
{
    struct Case {
        long status;
        std::string body;
        long long want;
    } cases[] = {
        {207, multistatus(response("/dav/f.bin", length("1000"))), 1000},
        {207, multistatus(response("/dav/f.bin")), -1},
        {207, multistatus(response("/dav/g.bin", length("5"))), -1},
        {404, "", -1},
        {410, "", -1},
        {500, "", -2},
        {401, "", -2},
        {207, "<broken", -2},
    };
    for (const auto &k : cases) {
        http.answers.clear();
        http.answer(k.status, k.body);
        kolv_result_reset(&r, "upload_range");
        r.http = 201;
        r.code = 0;
        EXPECT_EQ(stat_length(&c, &r, "/f.bin"), k.want) << k.status << " " << k.body;
        EXPECT_EQ(r.http, 201);
        EXPECT_EQ(r.code, 0);
        EXPECT_STREQ(r.err, "");
        EXPECT_EQ(r.items.n, 0u);
    }
    EXPECT_EQ(http.seen.back().url, "http://127.0.0.1:8080/dav/f.bin");
    EXPECT_EQ(http.seen.back().headers[0], "Depth: 0");
}

TEST_F(Length, RestoresTheItemsItFound)
{
    http.answer(207, multistatus(response("/dav/f.bin", length("7"))));
    ASSERT_EQ(kolv_c_list(&c, &r, "/", 1), 0);
    ASSERT_EQ(r.items.n, 1u);
    snprintf(r.err, sizeof r.err, "earlier");
    EXPECT_EQ(stat_length(&c, &r, "/f.bin"), 7);
    EXPECT_EQ(items(), (std::vector<Lines>{{"/dav/f.bin", "/f.bin", "f.bin"}}));
    EXPECT_STREQ(r.err, "earlier");
}

// ---- exhausted memory -----------------------------------------------------

TEST_F(ClientFixture, ExhaustedMemoryNeverCrashes)
{
    const std::string k_named = "<D:displayname>C</D:displayname>";
    http.answer(301, "", {{"Location", "/dav/Music/"}});
    http.answer(207, multistatus(response("/dav/Music/", k_col) + response("a%20b.mp3") +
                                 response("/dav/Music/c#d.mp3", k_named)));
    long runs = fail_each_alloc(
        [&] {
            http.seen.clear();
            kolv_result_reset(&r, "stat");
            int rc = kolv_c_stat(&c, &r, "/Music");  // retried in the collection form
            if (rc)
                return rc;
            kolv_result_reset(&r, "list");
            return kolv_c_list(&c, &r, "/Music", 1);
        },
        [&](int rc, bool hit) {
            if (!hit) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(r.items.n, 2u);
                return;
            }
            // A body piece that cannot be stored is exhausted memory, never a
            // truncated document handed to the parser.
            EXPECT_EQ(rc, KOLV_ERR_OOM);
            EXPECT_STREQ(r.err, "out of memory");
        });
    EXPECT_GT(runs, 5);
}

// Found by fuzzing: the port was read with strtol, so text after it made an
// href naming another host (user information in front of it) or only a
// query pass for the client's origin.
INSTANTIATE_TEST_SUITE_P(
    PortRegression, Resolve,
    testing::Values(ResolveCase{
        "port_must_end_the_authority", S, "/dav/Music/", "/Music", 1,
        {{"http://dav.local:8080@evil.test/dav/Music/a", 0, nullptr},
         {"http://dav.local:8080?/dav/Music/b", 0, nullptr},
         {"http://dav.local:+8080/dav/Music/c", 0, nullptr},
         {"http://dav.local:08080/dav/Music/d", 0, nullptr}},
        {{"http://dav.local:08080/dav/Music/d", "/Music/d", "d"}},
        {"href http://dav.local:8080@evil.test/dav/Music/a dropped: on another origin",
         "href http://dav.local:8080?/dav/Music/b dropped: on another origin",
         "href http://dav.local:+8080/dav/Music/c dropped: on another origin"}}),
    [](const testing::TestParamInfo<ResolveCase> &i) { return std::string(i.param.name); });

// A "//host/path" href is a reference with an authority (it keeps the
// client's scheme): it was read as the path "/host/path" and handed out as
// an href that leaves the server.
// A percent-decoded path that is not UTF-8 reached the host raw through the
// path and name accessors, while the document repaired it to U+FFFD: such an
// item is dropped, so every text handed out is UTF-8.
INSTANTIATE_TEST_SUITE_P(
    HostileHrefRegression, Resolve,
    testing::Values(
        ResolveCase{"network_path_references", S, "/dav/Music/", "/Music", 1,
                    {{"//other.host/dav/Music/x.mp3", 0, nullptr},
                     {"//dav.local:8080/dav/Music/a.mp3", 0, nullptr},
                     {"//DAV.LOCAL:8080/dav/Music/b.mp3", 0, nullptr},
                     {"//dav.local/dav/Music/c.mp3", 0, nullptr},
                     {"//dav.local:8080@other.host/dav/Music/d.mp3", 0, nullptr},
                     {"///dav/Music/e.mp3", 0, nullptr},
                     {"//dav.local:8080", 1, nullptr}},
                    {{"//dav.local:8080/dav/Music/a.mp3", "/Music/a.mp3", "a.mp3"},
                     {"//DAV.LOCAL:8080/dav/Music/b.mp3", "/Music/b.mp3", "b.mp3"}},
                    {"href //other.host/dav/Music/x.mp3 dropped: on another origin",
                     "href //dav.local/dav/Music/c.mp3 dropped: on another origin",
                     "href //dav.local:8080@other.host/dav/Music/d.mp3 dropped: on another origin",
                     "href ///dav/Music/e.mp3 dropped: on another origin",
                     "href //dav.local:8080 dropped: outside the base path"}},
        ResolveCase{"network_path_default_port", "https://h/", "/", "/", 1,
                    {{"//h/a", 0, nullptr}, {"//h:443/b", 0, nullptr}, {"//h:80/c", 0, nullptr}},
                    {{"//h/a", "/a", "a"}, {"//h:443/b", "/b", "b"}},
                    {"href //h:80/c dropped: on another origin"}},
        ResolveCase{"non_utf8_decoded_paths", S, "/dav/Music/", "/Music", 1,
                    {{"/dav/Music/caf%E9.mp3", 0, nullptr},
                     {"%FF%FE", 0, nullptr},
                     {"/dav/Music/%C3%A9t%C3.mp3", 0, nullptr},
                     {"/dav/Music/%ED%A0%80.mp3", 0, nullptr},
                     {"/dav/Music/caf%C3%A9.mp3", 0, nullptr}},
                    {{"/dav/Music/caf%C3%A9.mp3", "/Music/café.mp3", "café.mp3"}},
                    {"href /dav/Music/caf%E9.mp3 dropped: decodes to invalid UTF-8",
                     "href %FF%FE dropped: decodes to invalid UTF-8",
                     "href /dav/Music/%C3%A9t%C3.mp3 dropped: decodes to invalid UTF-8",
                     "href /dav/Music/%ED%A0%80.mp3 dropped: decodes to invalid UTF-8"}}),
    [](const testing::TestParamInfo<ResolveCase> &i) { return std::string(i.param.name); });

// The base part of an href is compared before the rest is decoded when it
// is written as the client writes the base; escapes inside it, or a base
// that itself holds "%", take the decoding road, with the same outcome.
INSTANTIATE_TEST_SUITE_P(
    BasePrefix, Resolve,
    testing::Values(
        ResolveCase{"escaped_base_part", S, "/dav/Music/", "/Music", 1,
                    {{"/d%61v/Music/a", 0, nullptr},
                     {"/DAV/Music/b", 0, nullptr},
                     {"/dav%2FMusic/c", 0, nullptr},
                     {"/dav", 1, nullptr},
                     {"/dav%00/Music/d", 0, nullptr}},
                    {{"/d%61v/Music/a", "/Music/a", "a"},
                     {"/DAV/Music/b", "/Music/b", "b"},
                     {"/dav%2FMusic/c", "/Music/c", "c"}},
                    {"href /dav dropped: outside the listed collection",
                     "href /dav%00/Music/d dropped: decodes to a NUL byte"}},
        ResolveCase{"base_holding_a_percent", "http://h/%2541/", "/%2541/", "/", 1,
                    {{"/%2541/x", 0, nullptr}, {"/%41/y", 0, nullptr}, {"/%2541", 1, nullptr}},
                    {{"/%2541/x", "/x", "x"}},
                    {"href /%41/y dropped: outside the base path"}}),
    [](const testing::TestParamInfo<ResolveCase> &i) { return std::string(i.param.name); });

}  // namespace
