// Multistatus reading: answers shaped like real servers', the status and
// folder rules, property values, every warning, hostile documents, limits
// and exhausted memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fail_alloc.h"
#include "kolv.h"
#include "kolv_dav.h"

using namespace kolv;

namespace {

constexpr int64_t k1994 = 784111777000;  // 1994-11-06T08:49:37Z

// The outcome of one reading, with the item list, the warnings and the error text. The destructor
// frees the list, so the helpers pass this around by unique_ptr; a plain copy would free the same
// list twice.
struct Parsed {
    int rc = 0;
    char err[512] = {};
    kolv_items items = {};
    kolv_diag diag = {};
    ~Parsed() { kolv_items_free(&items); }

    size_t n() const { return items.n; }
    const kolv_item &at(size_t i) const { return items.v[i]; }
    // "<none>" tells an absent string from an empty one.
    std::string s(size_t off) const
    {
        // Strings are offsets into the arena of their own list, so an offset has meaning only
        // together with the list it came from.
        return off == KOLV_OFF_NONE ? "<none>" : kolv_items_get(&items, off);
    }
    std::vector<std::string> warnings() const
    {
        // msg holds the first kept warnings, while total counts them separately; parse compares
        // both.
        return std::vector<std::string>(diag.msg, diag.msg + diag.kept);
    }
};

// Every field of every item, strings spelled out.
std::string dump(const kolv_items &l)
{
    // Items from two lists are compared by their strings, because the offsets of equal strings can
    // differ when one list was filled by move_entry and the other by the parser.
    std::string out;
    auto str = [&](size_t off) {
        return off == KOLV_OFF_NONE ? std::string("<none>") : std::string(kolv_items_get(&l, off));
    };
    for (size_t i = 0; i < l.n; i++) {
        const kolv_item &it = l.v[i];
        out += str(it.href_raw) + "|" + str(it.href) + "|" + str(it.path) + "|" + str(it.name) +
               "|" + str(it.ctype) + "|" + str(it.etag) + "|" + str(it.dname_raw) + "|" +
               std::to_string(it.length) + "|" + std::to_string(it.mtime_ms) + "|" +
               std::to_string(it.ctime_ms);
        for (int f : {it.is_col, it.hidden, it.signal, it.has_rt, it.has_iscol, it.rt_col,
                      it.iscol_val, it.has_length})
            out += "|" + std::to_string(f);
        out += "\n";
    }
    return out;
}

size_t copy_str(const kolv_items &from, kolv_items *to, size_t off)
{
    if (off == KOLV_OFF_NONE)
        return off;
    // The text belongs to the source list and is copied into the arena of the target, which gives
    // it a new offset there. An absent string stays absent and takes no room.
    const char *s = kolv_items_get(&from, off);
    return kolv_items_str(to, s, strlen(s));
}

// The entry callback of a streamed reading: moves each entry out of the
// reader's list into the list at user, which then holds the whole answer.
int move_entry(void *user, kolv_items *l)
{
    kolv_items *got = static_cast<kolv_items *>(user);
    // The entry just finished is the last one of the reader's list. It is copied by value, and its
    // offsets still point into the reader's arena until the loop below replaces them one by one.
    kolv_item it = l->v[l->n - 1];
    for (size_t kolv_item::*f : {&kolv_item::href_raw, &kolv_item::href, &kolv_item::path,
                                 &kolv_item::name, &kolv_item::ctype, &kolv_item::etag,
                                 &kolv_item::dname_raw}) {
        it.*f = copy_str(*l, got, it.*f);
        // A string that was present and is absent after the copy means that the target's arena
        // couldn't grow. Without looking at the original, this would pass for a property the
        // server didn't send.
        if (l->v[l->n - 1].*f != KOLV_OFF_NONE && it.*f == KOLV_OFF_NONE)
            return KOLV_ERR_OOM;
    }
    // The slot is taken after the strings are copied, so running out of memory on the way leaves
    // no half-filled entry in the target list.
    kolv_item *slot = kolv_items_push(got);
    if (!slot)
        return KOLV_ERR_OOM;
    *slot = it;
    // Emptying both the items and the arena keeps their memory for the next entry. Left as they
    // were, the reader's list would grow with the answer, and parse_pieces would find it not empty
    // at the end.
    l->n = 0;
    l->arena.n = 0;
    return 0;
}

// body read in pieces of k bytes (each its own heap copy) through the
// streamed reader.
std::unique_ptr<Parsed> parse_pieces(const std::string &body, size_t k)
{
    auto p = std::make_unique<Parsed>();
    kolv_items list = {};
    kolv_dav_reader *rd = kolv_dav_open(&list, &p->diag, p->err, sizeof p->err, move_entry,
                                        &p->items);
    // A failed open leaves no reader that could report, so the code and the text are filled in
    // here, in the form a whole reading gives.
    if (!rd) {
        p->rc = KOLV_ERR_OOM;
        snprintf(p->err, sizeof p->err, "out of memory");
        return p;
    }
    int rc = 0;
    for (size_t at = 0; at < body.size() && rc == 0; at += k) {
        // The piece is gone before the next one is fed, so a reader that kept a pointer into it
        // would read freed memory. The last piece is shorter, and an empty body feeds nothing and
        // goes straight to the end.
        std::vector<char> piece(body.begin() + (long)at,
                                body.begin() + (long)std::min(body.size(), at + k));
        rc = kolv_dav_feed(rd, piece.data(), piece.size());
    }
    // An error while feeding is the result as it stands; kolv_dav_end is asked just when every
    // piece went through, as it finds what is missing at the end of the document.
    p->rc = rc ? rc : kolv_dav_end(rd);
    // The reader is closed before the list it was opened on is freed. The list belongs to the
    // caller, and closing the reader doesn't release it.
    kolv_dav_close(rd);
    // After a success each entry has been moved out. After an error an unfinished entry may still
    // be in the list, so this isn't asked then.
    if (p->rc == KOLV_OK)
        EXPECT_EQ(list.n, 0u);
    kolv_items_free(&list);
    return p;
}

// Reads body whole and, unless whole_only, also in pieces of several sizes
// through the streamed reader, which must give the same items, warnings,
// code and error text (the cap on the number of responses aside, which is
// the whole reading's alone).
std::unique_ptr<Parsed> parse(const std::string &body, bool whole_only = false)
{
    auto p = std::make_unique<Parsed>();
    p->rc = kolv_dav_parse(body.data(), body.size(), &p->items, &p->diag, p->err, sizeof p->err);
    // Bodies over 65536 bytes are read whole only. Tests with a value of 70000 bytes thus don't
    // compare the two ways of reading.
    if (whole_only || body.size() > 65536)
        return p;
    // A size of 1 puts a break inside every tag, entity and multi-byte letter; the odd sizes move
    // the breaks around. One more than the body gives a single piece, which must also match.
    for (size_t k : {(size_t)1, (size_t)2, (size_t)3, (size_t)7, (size_t)13, (size_t)61,
                     (size_t)509, body.size() + 1}) {
        auto q = parse_pieces(body, k);
        EXPECT_EQ(q->rc, p->rc) << "pieces of " << k << ": " << body;
        EXPECT_STREQ(q->err, p->err) << "pieces of " << k << ": " << body;
        EXPECT_EQ(q->warnings(), p->warnings()) << "pieces of " << k << ": " << body;
        EXPECT_EQ(q->diag.total, p->diag.total) << "pieces of " << k;
        EXPECT_EQ(dump(q->items), dump(p->items)) << "pieces of " << k << ": " << body;
    }
    return p;
}

// The XML declaration and its newline take 39 bytes. ExhaustedMemoryIsReported cuts off exactly
// that many to put another encoding in front, and MalformedXmlKeepsEarlierItems counts on the
// length of the whole opening, so a change here affects both.
std::string ms(const std::string &inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + inner +
           "</D:multistatus>";
}

std::string propstat(const std::string &props, const std::string &status = "HTTP/1.1 200 OK")
{
    return "<D:propstat><D:prop>" + props + "</D:prop><D:status>" + status +
           "</D:status></D:propstat>";
}

// href and props are put in unescaped. Tests can pass markup or entities on purpose, but a literal
// ampersand has to be written as an entity.
std::string resp(const std::string &href, const std::string &props)
{
    return "<D:response><D:href>" + href + "</D:href>" + propstat(props) + "</D:response>";
}

// One response /a with the given properties in a 200 block.
std::unique_ptr<Parsed> one(const std::string &props, const std::string &href = "/a")
{
    auto p = parse(ms(resp(href, props)));
    EXPECT_EQ(p->rc, KOLV_OK) << p->err;
    return p;
}

using Strings = std::vector<std::string>;

// A folder and a file, each with a 200 block and a 404 block. The prefixes D, lp1 and ns0 all
// stand for DAV:, so a property has to be found whatever its prefix. The empty displayname and
// iscollection sit in the 404 blocks and must not count as values.
const char *const kApache =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
    "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
    "<D:href>/dav/music/</D:href>\n"
    "<D:propstat>\n<D:prop>\n"
    "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n"
    "<lp1:creationdate>1994-11-06T08:49:37Z</lp1:creationdate>\n"
    "<lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified>\n"
    "<lp1:getetag>\"1000-5e1a2b3c4d5e6\"</lp1:getetag>\n"
    "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
    "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
    "<D:lockdiscovery/>\n"
    "<D:getcontenttype>httpd/unix-directory</D:getcontenttype>\n"
    "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
    "<D:propstat>\n<D:prop>\n<ns0:displayname/>\n<ns0:iscollection/>\n</D:prop>\n"
    "<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n"
    "</D:response>\n"
    "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
    "<D:href>/dav/music/Caf%c3%a9%20del%20Mar%20%5b2024%5d.mp3</D:href>\n"
    "<D:propstat>\n<D:prop>\n"
    "<lp1:resourcetype/>\n"
    "<lp1:creationdate>1994-11-06T08:49:37Z</lp1:creationdate>\n"
    "<lp1:getcontentlength>4718592</lp1:getcontentlength>\n"
    "<lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified>\n"
    "<lp1:getetag>\"480000-5e1a2b3c4d5e7\"</lp1:getetag>\n"
    "<lp2:executable>F</lp2:executable>\n"
    "<D:supportedlock/>\n<D:lockdiscovery/>\n"
    "<D:getcontenttype>audio/mpeg</D:getcontenttype>\n"
    "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
    "<D:propstat>\n<D:prop>\n<ns0:displayname/>\n<ns0:iscollection/>\n</D:prop>\n"
    "<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n"
    "</D:response>\n"
    "</D:multistatus>\n";

TEST(DavServers, ApacheLiveProperties)
{
    auto p = parse(kApache);
    ASSERT_EQ(p->rc, KOLV_OK) << p->err;
    EXPECT_EQ(p->warnings(), Strings{});
    ASSERT_EQ(p->n(), 2u);

    const kolv_item &dir = p->at(0);
    EXPECT_EQ(p->s(dir.href_raw), "/dav/music/");
    EXPECT_EQ(dir.is_col, 1);
    EXPECT_EQ(dir.signal, KOLV_SIG_RESOURCETYPE);
    EXPECT_EQ(dir.has_rt, 1);
    EXPECT_EQ(dir.rt_col, 1);
    EXPECT_EQ(dir.has_iscol, 0);  // only in the 404 block
    // The folder has no getcontentlength, which reads as -1 with has_length at 0. A file of zero
    // bytes would give 0 and 1, so the two stay distinct.
    EXPECT_EQ(dir.length, -1);
    EXPECT_EQ(dir.has_length, 0);
    EXPECT_EQ(dir.mtime_ms, k1994);
    EXPECT_EQ(dir.ctime_ms, k1994);
    EXPECT_EQ(p->s(dir.etag), "\"1000-5e1a2b3c4d5e6\"");
    EXPECT_EQ(p->s(dir.ctype), "httpd/unix-directory");
    EXPECT_EQ(p->s(dir.dname_raw), "<none>");
    // The reader fills in href_raw alone; href, path and name stay absent after a reading and are
    // not derived here.
    EXPECT_EQ(p->s(dir.href), "<none>");
    EXPECT_EQ(p->s(dir.path), "<none>");
    EXPECT_EQ(p->s(dir.name), "<none>");

    const kolv_item &f = p->at(1);
    // The percent escapes stay as the server wrote them, down to the lower-case hex digits.
    // Decoding them isn't part of reading the answer.
    EXPECT_EQ(p->s(f.href_raw), "/dav/music/Caf%c3%a9%20del%20Mar%20%5b2024%5d.mp3");
    EXPECT_EQ(f.is_col, 0);
    EXPECT_EQ(f.signal, KOLV_SIG_RESOURCETYPE);
    EXPECT_EQ(f.has_rt, 1);
    EXPECT_EQ(f.rt_col, 0);
    EXPECT_EQ(f.length, 4718592);
    EXPECT_EQ(f.has_length, 1);
    EXPECT_EQ(p->s(f.ctype), "audio/mpeg");
    EXPECT_EQ(f.hidden, 0);
}

TEST(DavServers, NginxCollectionWithoutSlashAndRawNames)
{
    auto p = parse(
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<D:multistatus xmlns:D=\"DAV:\">\n"
        "<D:response>\n<D:href>/share/M\xC3\xBCsik</D:href>\n<D:propstat>\n<D:prop>\n"
        "<D:displayname>M\xC3\xBCsik</D:displayname>\n"
        "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>\n"
        "<D:resourcetype><D:collection/></D:resourcetype>\n"
        "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
        "<D:response>\n<D:href>/share/M\xC3\xBCsik/[live] na\xC3\xAFve &amp; co.flac</D:href>\n"
        "<D:propstat>\n<D:prop>\n<D:displayname>[live] na\xC3\xAFve &amp; co.flac</D:displayname>\n"
        "<D:getcontentlength>123</D:getcontentlength>\n<D:resourcetype></D:resourcetype>\n"
        "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
        "</D:multistatus>\n");
    ASSERT_EQ(p->rc, KOLV_OK) << p->err;
    EXPECT_EQ(p->warnings(), Strings{});
    ASSERT_EQ(p->n(), 2u);
    EXPECT_EQ(p->s(p->at(0).href_raw), "/share/M\xC3\xBCsik");
    // The href has no slash at its end, so the resource type is what makes this a folder.
    EXPECT_EQ(p->at(0).is_col, 1);
    EXPECT_EQ(p->at(0).signal, KOLV_SIG_RESOURCETYPE);
    // The XML entity for the ampersand is resolved, since it belongs to the document's markup.
    // Spaces, brackets and raw UTF-8 letters are not percent-encoded.
    EXPECT_EQ(p->s(p->at(1).href_raw), "/share/M\xC3\xBCsik/[live] na\xC3\xAFve & co.flac");
    EXPECT_EQ(p->s(p->at(1).dname_raw), "[live] na\xC3\xAFve & co.flac");
    EXPECT_EQ(p->at(1).is_col, 0);
    EXPECT_EQ(p->at(1).length, 123);
}

TEST(DavServers, DefaultNamespaceAbsoluteHrefsAndIsCollection)
{
    // Unprefixed elements in the DAV: default namespace, absolute hrefs,
    // typed is-collection and hidden flags, no resource type at all.
    auto p = parse(
        "<?xml version=\"1.0\"?>"
        "<multistatus xmlns=\"DAV:\" xmlns:b=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">"
        "<response><href>http://127.0.0.1:8080/media/Videos</href><propstat><prop>"
        "<iscollection b:dt=\"boolean\">1</iscollection><ishidden b:dt=\"boolean\">0</ishidden>"
        "<creationdate b:dt=\"dateTime.tz\">1994-11-06T08:49:37.250Z</creationdate>"
        "<getlastmodified b:dt=\"dateTime.rfc1123\">Sun, 06 Nov 1994 08:49:37 GMT</getlastmodified>"
        "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>http://127.0.0.1:8080/media/desktop.ini</href><propstat><prop>"
        "<iscollection b:dt=\"boolean\">0</iscollection><ishidden b:dt=\"boolean\">1</ishidden>"
        "<getcontentlength b:dt=\"int\">282</getcontentlength>"
        "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>");
    ASSERT_EQ(p->rc, KOLV_OK) << p->err;
    EXPECT_EQ(p->warnings(), Strings{});
    ASSERT_EQ(p->n(), 2u);
    EXPECT_EQ(p->s(p->at(0).href_raw), "http://127.0.0.1:8080/media/Videos");
    EXPECT_EQ(p->at(0).is_col, 1);
    // With no resource type in the answer, the decision falls to iscollection. The signal field
    // records which evidence was used, so a caller can tell a stated folder from a guessed one.
    EXPECT_EQ(p->at(0).signal, KOLV_SIG_ISCOLLECTION);
    EXPECT_EQ(p->at(0).has_iscol, 1);
    EXPECT_EQ(p->at(0).iscol_val, 1);
    EXPECT_EQ(p->at(0).has_rt, 0);
    EXPECT_EQ(p->at(0).hidden, 0);
    // The fraction ".250" of the creation date adds 250 milliseconds to the whole second.
    EXPECT_EQ(p->at(0).ctime_ms, k1994 + 250);
    EXPECT_EQ(p->at(1).is_col, 0);
    EXPECT_EQ(p->at(1).signal, KOLV_SIG_ISCOLLECTION);
    EXPECT_EQ(p->at(1).hidden, 1);
    EXPECT_EQ(p->at(1).length, 282);
}

TEST(DavServers, LowerCasePrefixesAndVendorNamespace)
{
    auto p = parse(
        "<?xml version=\"1.0\"?>\n"
        "<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\" "
        "xmlns:oc=\"http://owncloud.org/ns\">"
        "<d:response><d:href>/remote.php/dav/files/u/Photos/</d:href>"
        "<d:propstat><d:prop><d:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</d:getlastmodified>"
        "<d:resourcetype><d:collection/></d:resourcetype><oc:size>1024</oc:size>"
        "<d:getetag>&quot;5e1a2b3c&quot;</d:getetag></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><d:getcontentlength/><d:getcontenttype/></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
        "</d:multistatus>");
    ASSERT_EQ(p->rc, KOLV_OK) << p->err;
    EXPECT_EQ(p->warnings(), Strings{});
    ASSERT_EQ(p->n(), 1u);
    EXPECT_EQ(p->at(0).is_col, 1);
    // getcontentlength is in the 404 block, and the vendor's size of 1024 isn't taken in its
    // place.
    EXPECT_EQ(p->at(0).length, -1);
    EXPECT_EQ(p->s(p->at(0).etag), "\"5e1a2b3c\"");
    EXPECT_EQ(p->s(p->at(0).ctype), "<none>");
}

TEST(DavRoot, AcceptedSpellingsAndRefusedRoot)
{
    // The root is recognised by its local name in any case. The prefix and the namespace don't
    // matter: one root here has no namespace and one has a foreign one.
    for (const char *root : {"D:multistatus xmlns:D=\"DAV:\"", "multistatus", "MultiStatus",
                             "x:MULTISTATUS xmlns:x=\"urn:other\""}) {
        std::string tag = root;
        // The closing tag needs the name without the attributes. When there is no space, find
        // gives npos and substr returns the whole text.
        std::string name = tag.substr(0, tag.find(' '));
        auto p = parse("<" + tag + "></" + name + ">");
        EXPECT_EQ(p->rc, KOLV_OK) << root << ": " << p->err;
        EXPECT_EQ(p->n(), 0u);
    }
    // This document is well-formed, so the refusal comes from the name of the root and not from
    // the XML.
    auto p = parse("<D:propfind xmlns:D=\"DAV:\"><D:prop/></D:propfind>");
    EXPECT_EQ(p->rc, KOLV_ERR_XML);
    EXPECT_STREQ(p->err, "XML: root element is not a DAV multistatus");
}

TEST(DavStatus, ResponseAndBlockStatuses)
{
    struct Case {
        const char *rstatus;  // null: none
        const char *pstatus;  // null: block without a status
        size_t items;
        int64_t length;
    };
    // The first column judges the whole response, the second one property block. An unreadable
    // status works in opposite ways: a block with "OK" is discarded, but a response whose status
    // gives no code is kept. A space in front of the response's status hides its 404, while a
    // newline in front doesn't.
    const Case cases[] = {
        {nullptr, "HTTP/1.1 200 OK", 1, 42},
        {nullptr, nullptr, 1, 42},
        {nullptr, "HTTP/1.1 404 Not Found", 1, -1},
        {nullptr, "OK", 1, -1},                     // unreadable: discarded
        {nullptr, "HTTP/1.1 2000", 1, 42},          // three digits read
        {nullptr, "HTTP/1.1 207 Multi-Status", 1, 42},
        {nullptr, "HTTP/1.1  299 Odd", 1, 42},       // spaces skipped
        {nullptr, "HTTP/1.1 300 Multiple", 1, -1},
        {nullptr, "HTTP/1.1 20", 1, -1},
        {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", 1, 42},
        {"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK", 0, 0},
        {"200 OK", "HTTP/1.1 200 OK", 1, 42},       // first word skipped: no code
        {" HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK", 1, 42},
        {"\nHTTP/1.1 404 Not Found", "HTTP/1.1 200 OK", 0, 0},
    };
    for (const Case &c : cases) {
        // The block carries a length and a resource type, so discarding it has to take both away,
        // and the row's length tells which of the two happened.
        std::string block = "<D:propstat><D:prop><D:getcontentlength>42</D:getcontentlength>"
                            "<D:resourcetype><D:collection/></D:resourcetype></D:prop>";
        if (c.pstatus)
            block += std::string("<D:status>") + c.pstatus + "</D:status>";
        block += "</D:propstat>";
        std::string r = "<D:response><D:href>/a</D:href>" + block;
        if (c.rstatus)
            r += std::string("<D:status>") + c.rstatus + "</D:status>";
        r += "</D:response>";
        auto p = parse(ms(r));
        std::string label = std::string(c.rstatus ? c.rstatus : "-") + " / " +
                            (c.pstatus ? c.pstatus : "-");
        ASSERT_EQ(p->rc, KOLV_OK) << label;
        ASSERT_EQ(p->n(), c.items) << label;
        // A dropped response leaves no item to look at.
        if (!c.items)
            continue;
        EXPECT_EQ(p->at(0).length, c.length) << label;
        // The resource type of a discarded block goes with it.
        EXPECT_EQ(p->at(0).has_rt, c.length == 42 ? 1 : 0) << label;
    }
}

TEST(DavStatus, BlocksMergeLaterWins)
{
    // The second 200 block replaces the length 1 by 2. The content type of the first block stays,
    // because the second doesn't mention it, and the 3 in the 403 block is discarded with its
    // block.
    auto p = parse(ms("<D:response><D:href>/a</D:href>" +
                      propstat("<D:getcontenttype>text/plain</D:getcontenttype>"
                               "<D:getcontentlength>1</D:getcontentlength>") +
                      propstat("<D:getcontentlength>2</D:getcontentlength>") +
                      propstat("<D:getcontentlength>3</D:getcontentlength>",
                               "HTTP/1.1 403 Forbidden") +
                      "</D:response>"));
    ASSERT_EQ(p->rc, KOLV_OK);
    ASSERT_EQ(p->n(), 1u);
    EXPECT_EQ(p->at(0).length, 2);
    EXPECT_EQ(p->s(p->at(0).ctype), "text/plain");
}

// The evidence has an order: the resource type, then iscollection, then a slash at the end of the
// href, and otherwise it is a file. An empty resource type is an answer too, so "/d/" with one is
// a file. A collection element counts just as a direct child of the resource type.
TEST(DavFolder, Decision)
{
    struct Case {
        const char *href;
        const char *props;
        int is_col;
        int signal;
    };
    const Case cases[] = {
        {"/d", "<D:resourcetype><D:collection/></D:resourcetype>", 1, KOLV_SIG_RESOURCETYPE},
        {"/d/", "<D:resourcetype/>", 0, KOLV_SIG_RESOURCETYPE},
        {"/d", "<D:resourcetype><x:principal xmlns:x=\"urn:x\"/></D:resourcetype>", 0,
         KOLV_SIG_RESOURCETYPE},
        {"/d", "<D:resourcetype><D:foo><D:collection/></D:foo></D:resourcetype>", 0,
         KOLV_SIG_RESOURCETYPE},
        {"/d", "<D:iscollection>1</D:iscollection>", 1, KOLV_SIG_ISCOLLECTION},
        {"/d/", "<D:iscollection> False </D:iscollection>", 0, KOLV_SIG_ISCOLLECTION},
        {"/dav/dir/", "", 1, KOLV_SIG_SLASH},
        {"/dav/file", "", 0, KOLV_SIG_DEFAULT},
        {"/d/", "<D:iscollection>maybe</D:iscollection>", 1, KOLV_SIG_SLASH},
        {"/d", "<D:collection/>", 0, KOLV_SIG_DEFAULT},  // only inside a resource type
    };
    // The value "maybe" can't be read and is passed over as if it were missing, so the slash of
    // that href decides. The warning it causes is checked in EachWarning.
    for (const Case &c : cases) {
        auto p = one(c.props, c.href);
        ASSERT_EQ(p->n(), 1u) << c.props;
        EXPECT_EQ(p->at(0).is_col, c.is_col) << c.href << " " << c.props;
        EXPECT_EQ(p->at(0).signal, c.signal) << c.href << " " << c.props;
    }
}

TEST(DavFolder, ResourceTypeWinsOverIsCollection)
{
    auto p = one("<D:resourcetype><D:collection/></D:resourcetype>"
                 "<D:iscollection>false</D:iscollection>");
    ASSERT_EQ(p->n(), 1u);
    EXPECT_EQ(p->at(0).is_col, 1);
    EXPECT_EQ(p->at(0).has_iscol, 1);
    // The value that lost is still recorded in has_iscol and iscol_val, so the disagreement stays
    // visible in the item.
    EXPECT_EQ(p->at(0).iscol_val, 0);
    EXPECT_EQ(p->warnings(), Strings{"/a: resourcetype and iscollection disagree; resourcetype wins"});

    // When both say the same there is no warning, and "TRUE" is read without regard to case.
    auto q = one("<D:resourcetype><D:collection/></D:resourcetype>"
                 "<D:iscollection>TRUE</D:iscollection>");
    EXPECT_EQ(q->warnings(), Strings{});
}

TEST(DavValues, ContentLength)
{
    struct Case {
        const char *text;
        int64_t length;  // -1: rejected with a warning
    };
    // Surrounding white space is trimmed; signs, inner spaces, hex and trailing letters are
    // refused. The largest 64-bit value passes and one more doesn't. A few leading zeros are fine,
    // as in "007", but a very long row of them is refused although its value would be 42.
    const Case cases[] = {
        {" 42 ", 42},
        {"\n\t42\r\n", 42},
        {"007", 7},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", -1},
        {"00000000000000000000042", -1},
        {"-1", -1},
        {"+42", -1},
        {"4 2", -1},
        {"12a", -1},
        {"0x10", -1},
    };
    for (const Case &c : cases) {
        auto p = one(std::string("<D:getcontentlength>") + c.text + "</D:getcontentlength>");
        ASSERT_EQ(p->n(), 1u);
        EXPECT_EQ(p->at(0).length, c.length) << c.text;
        EXPECT_EQ(p->at(0).has_length, c.length >= 0) << c.text;
        std::string t = c.text;
        // The warning quotes the value after trimming, so the expected text is trimmed in the same
        // way here.
        size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
        Strings want;
        if (c.length < 0)
            want.push_back("/a: getcontentlength '" + t.substr(b, e - b + 1) + "' rejected");
        EXPECT_EQ(p->warnings(), want) << c.text;
    }
    // An empty length is treated as not sent: there is no warning, in contrast to a text that is
    // no number.
    for (const char *empty : {"<D:getcontentlength/>", "<D:getcontentlength>  </D:getcontentlength>"}) {
        auto p = one(empty);
        EXPECT_EQ(p->at(0).length, -1);
        EXPECT_EQ(p->at(0).has_length, 0);
        EXPECT_EQ(p->warnings(), Strings{});
    }
}

TEST(DavValues, Hidden)
{
    struct Case {
        const char *props;
        int hidden;
    };
    // The presence of the element is what counts: empty, "yes" and unknown values mean hidden, and
    // just "0" or "false" in any case turns it off. This is unlike iscollection, where a value
    // that can't be read is ignored with a warning.
    const Case cases[] = {
        {"<D:ishidden/>", 1},
        {"<D:ishidden>1</D:ishidden>", 1},
        {"<D:ishidden>TRUE</D:ishidden>", 1},
        {"<D:ishidden>yes</D:ishidden>", 1},
        {"<D:ishidden>0</D:ishidden>", 0},
        {"<D:ishidden> False </D:ishidden>", 0},
        {"<D:hidden>0</D:hidden>", 0},
        {"<D:Hidden>true</D:Hidden>", 1},
        {"", 0},
    };
    for (const Case &c : cases) {
        auto p = one(c.props);
        EXPECT_EQ(p->at(0).hidden, c.hidden) << c.props;
        EXPECT_EQ(p->warnings(), Strings{}) << c.props;
    }
    // An overlong value is discarded, but the flag was there.
    auto p = one("<D:ishidden>" + std::string(70000, '0') + "</D:ishidden>");
    EXPECT_EQ(p->at(0).hidden, 1);
}

TEST(DavValues, TextsTrimmedExceptDisplayName)
{
    // The display name keeps its outer spaces, because they may be part of the name. The other
    // texts and the href are trimmed, and the slash is looked for at the end of the trimmed href,
    // which is why the signal is KOLV_SIG_SLASH.
    auto p = one("<D:displayname>  Music  </D:displayname>"
                 "<D:getcontenttype> audio/mpeg </D:getcontenttype>"
                 "<D:getetag>\n\t\"e1\"\r\n</D:getetag>",
                 "\n   /dav/Music/ \t");
    ASSERT_EQ(p->n(), 1u);
    EXPECT_EQ(p->s(p->at(0).dname_raw), "  Music  ");
    EXPECT_EQ(p->s(p->at(0).ctype), "audio/mpeg");
    EXPECT_EQ(p->s(p->at(0).etag), "\"e1\"");
    EXPECT_EQ(p->s(p->at(0).href_raw), "/dav/Music/");
    EXPECT_EQ(p->at(0).signal, KOLV_SIG_SLASH);

    // Empty values are absent strings.
    auto q = one("<D:displayname></D:displayname><D:getcontenttype>  </D:getcontenttype>"
                 "<D:getetag/>");
    EXPECT_EQ(q->s(q->at(0).dname_raw), "<none>");
    EXPECT_EQ(q->s(q->at(0).ctype), "<none>");
    EXPECT_EQ(q->s(q->at(0).etag), "<none>");
}

TEST(DavValues, TextJoinedAcrossCommentsCdataAndChildren)
{
    // A value is built from the pieces of text directly inside its element, across comments, CDATA
    // and character references. Text of child elements is left out, even when a child has the same
    // name: the tag reads "x"y, without "dropped" or "no". The response inside the content type
    // opens no second item.
    auto p = one("<D:displayname>Mu<!-- split -->sic <![CDATA[& <more>]]>&#233;</D:displayname>"
                 "<D:getetag>\"x\"<D:inner>dropped<D:getetag>no</D:getetag></D:inner>y</D:getetag>"
                 "<D:getcontenttype>a/b<D:response><D:href>/z</D:href></D:response></D:getcontenttype>");
    ASSERT_EQ(p->n(), 1u);
    EXPECT_EQ(p->s(p->at(0).dname_raw), "Music & <more>\xC3\xA9");
    EXPECT_EQ(p->s(p->at(0).etag), "\"x\"y");
    EXPECT_EQ(p->s(p->at(0).ctype), "a/b");
    EXPECT_EQ(p->warnings(), Strings{});  // markup inside a captured value is passed over
}

TEST(DavValues, Dates)
{
    struct Case {
        const char *props;
        int64_t mtime, ctime;
        const char *warning;  // null: none
    };
    // Each date has a preferred form and accepts the other one with a warning: HTTP dates for
    // getlastmodified, ISO 8601 for creationdate. The older form with a two-digit year passes
    // without a warning. A time before 1970 would be negative, here -1000, and is rejected,
    // leaving the -1 of an absent date.
    const Case cases[] = {
        {"<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>", k1994, -1,
         nullptr},
        {"<D:getlastmodified> Sunday, 06-Nov-94 08:49:37 GMT </D:getlastmodified>", k1994, -1,
         nullptr},
        {"<D:getlastmodified>1994-11-06T08:49:37Z</D:getlastmodified>", k1994, -1,
         "/a: getlastmodified is ISO 8601, not RFC 1123"},
        {"<D:getlastmodified>yesterday</D:getlastmodified>", -1, -1,
         "/a: getlastmodified 'yesterday' rejected"},
        {"<D:getlastmodified>Wed, 31 Dec 1969 23:59:59 GMT</D:getlastmodified>", -1, -1,
         "/a: getlastmodified 'Wed, 31 Dec 1969 23:59:59 GMT' rejected"},
        {"<D:getlastmodified/>", -1, -1, nullptr},
        {"<D:creationdate>1994-11-06T10:49:37+02:00</D:creationdate>", -1, k1994, nullptr},
        {"<D:creationdate>1994-11-06T08:49:37</D:creationdate>", -1, k1994,
         "/a: creationdate without a zone, taken as UTC"},
        {"<D:creationdate>Sun, 06 Nov 1994 08:49:37 GMT</D:creationdate>", -1, k1994,
         "/a: creationdate is RFC 1123, not ISO 8601"},
        {"<D:creationdate>soon</D:creationdate>", -1, -1, "/a: creationdate 'soon' rejected"},
    };
    for (const Case &c : cases) {
        auto p = one(c.props);
        EXPECT_EQ(p->at(0).mtime_ms, c.mtime) << c.props;
        EXPECT_EQ(p->at(0).ctime_ms, c.ctime) << c.props;
        EXPECT_EQ(p->warnings(), c.warning ? Strings{c.warning} : Strings{}) << c.props;
    }
}

// Each warning of the table, with its effect.
TEST(DavWarnings, EachWarning)
{
    struct Case {
        std::string body;
        Strings warnings;
        size_t items;
    };
    // More than the 65536 bytes a value may have, so a response with this href has no usable name.
    std::string long_href(70000, 'h');
    // Each row pairs a document with its warnings in order and the number of items left. An
    // overlong second href takes the first one with it, so the response is dropped. An overlong
    // element name is shown as an empty one, and bad byte sequences are counted into one warning
    // for the whole document.
    const Case cases[] = {
        {ms("<D:response><D:href>/a</D:href><D:response><D:href>/b</D:href>" +
            propstat("<D:getcontentlength>5</D:getcontentlength>") + "</D:response></D:response>"),
         {"nested response ignored"}, 1},
        {ms("<D:error><D:lock-token-submitted/></D:error><D:other/>" + resp("/a", "")),
         {"element <error> outside any response ignored"}, 1},
        {ms(resp("/a", "") + "<D:responsedescription>partial</D:responsedescription>"
            "<D:sync-token>http://example.com/ns/sync/1</D:sync-token>"),
         {}, 1},
        {ms("<D:" + std::string(30, 'x') + "/>" + resp("/a", "")),
         {"element <> outside any response ignored"}, 1},
        {ms(resp("/a", "<D:getcontenttype>" + std::string(70000, 't') + "</D:getcontenttype>")),
         {"property value longer than 65536 bytes ignored"}, 1},
        {ms("<D:response><D:href>/a</D:href><D:href>" + long_href + "</D:href></D:response>"),
         {"property value longer than 65536 bytes ignored", "response without href dropped"}, 0},
        {ms(resp(long_href, "")),
         {"property value longer than 65536 bytes ignored", "response without href dropped"}, 0},
        {ms("<D:response><D:href>/a</D:href><D:href>/b</D:href></D:response>"),
         {"second href in one response ignored"}, 1},
        {ms("<D:response>" + propstat("") + "</D:response>"), {"response without href dropped"}, 0},
        {ms("<D:response><D:href> \n </D:href></D:response>"), {"response without href dropped"}, 0},
        {ms("<D:response><D:href>/gone</D:href><D:status>HTTP/1.1 404 Not Found</D:status>"
            "</D:response>"),
         {"response /gone has status 404: dropped"}, 0},
        {ms(resp("/a", "<D:iscollection>yes</D:iscollection>")),
         {"/a: unparseable iscollection ignored"}, 1},
        {ms(resp("/a", "<D:iscollection/>")), {"/a: unparseable iscollection ignored"}, 1},
        {ms(resp("/a", "<D:resourcetype/><D:iscollection>1</D:iscollection>")),
         {"/a: resourcetype and iscollection disagree; resourcetype wins"}, 1},
        {ms(resp("/a", "<D:getcontentlength>12a</D:getcontentlength>")),
         {"/a: getcontentlength '12a' rejected"}, 1},
        {ms(resp("/a", "<D:getlastmodified>2024-01-01T00:00:00Z</D:getlastmodified>")),
         {"/a: getlastmodified is ISO 8601, not RFC 1123"}, 1},
        {ms(resp("/a", "<D:getlastmodified>never</D:getlastmodified>")),
         {"/a: getlastmodified 'never' rejected"}, 1},
        {ms(resp("/a", "<D:creationdate>2024-01-01 00:00:00</D:creationdate>")),
         {"/a: creationdate without a zone, taken as UTC"}, 1},
        {ms(resp("/a", "<D:creationdate>Mon, 01 Jan 2024 00:00:00 GMT</D:creationdate>")),
         {"/a: creationdate is RFC 1123, not ISO 8601"}, 1},
        {ms(resp("/a", "<D:creationdate>later</D:creationdate>")),
         {"/a: creationdate 'later' rejected"}, 1},
        {ms(resp("/bad\xFF\xFE", "")), {"2 invalid UTF-8 sequence(s) replaced by U+FFFD"}, 1},
    };
    for (const Case &c : cases) {
        auto p = parse(c.body);
        std::string label = c.body.substr(0, 200);
        // The result is KOLV_OK in every row: a warning may cost a value or a response, but it
        // doesn't fail the reading.
        ASSERT_EQ(p->rc, KOLV_OK) << label << ": " << p->err;
        EXPECT_EQ(p->warnings(), c.warnings) << label;
        EXPECT_EQ(p->n(), c.items) << label;
    }
}

TEST(DavWarnings, OrderAndCutTexts)
{
    // Warnings of one response follow the order of its checks; hrefs are cut
    // to 120 bytes, lengths to 30 and dates to 40.
    std::string h = "/" + std::string(150, 'n');
    // Both texts are longer than what a warning shows: 50 digits against 30 and 60 letters against
    // 40. The href has 151 bytes and is cut to 120.
    std::string len(50, '9'), date(60, 'd');
    // The properties are written in the reverse of the expected order, so the test tells the order
    // of the checks from the order in the document.
    auto p = one("<D:creationdate>" + date + "</D:creationdate>"
                 "<D:getlastmodified>" + date + "</D:getlastmodified>"
                 "<D:getcontentlength>" + len + "</D:getcontentlength>"
                 "<D:iscollection>x</D:iscollection><D:resourcetype/>",
                 h);
    std::string hc = h.substr(0, 120);
    EXPECT_EQ(p->warnings(), (Strings{hc + ": unparseable iscollection ignored",
                                      hc + ": getcontentlength '" + len.substr(0, 30) + "' rejected",
                                      hc + ": getlastmodified '" + date.substr(0, 40) + "' rejected",
                                      hc + ": creationdate '" + date.substr(0, 40) + "' rejected"}));

    auto q = parse(ms("<D:response><D:href>" + h + "</D:href><D:status>HTTP/1.1 500 x</D:status>"
                      "</D:response>"));
    EXPECT_EQ(q->warnings(), Strings{"response " + hc + " has status 500: dropped"});
}

TEST(DavWarnings, ValueAtTheLimitIsKept)
{
    // Exactly the largest length that is kept. The second part of the test adds one byte after a
    // comment, which makes it a separate piece of text; the sum of the pieces is over the limit
    // and the whole value is lost, not just its end.
    std::string v(KOLV_DAV_MAX_VALUE, 'v');
    auto p = one("<D:getetag>" + v + "</D:getetag>");
    EXPECT_EQ(p->s(p->at(0).etag), v);
    EXPECT_EQ(p->warnings(), Strings{});
    // The limit holds for the joined text, not for each piece.
    auto q = one("<D:getetag>" + v + "<!-- -->x</D:getetag>");
    EXPECT_EQ(q->s(q->at(0).etag), "<none>");
    EXPECT_EQ(q->warnings(), Strings{"property value longer than 65536 bytes ignored"});
}

TEST(DavHostile, DocumentTypesAreRefused)
{
    const char *const docs[] = {
        // billion laughs
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n]>\n"
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&lol2;</D:href></D:response>"
        "</D:multistatus>",
        // external entity
        "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&xxe;</D:href></D:response>"
        "</D:multistatus>",
        // a declaration inside the root
        "<D:multistatus xmlns:D=\"DAV:\"><!ENTITY x \"y\"></D:multistatus>",
    };
    // Declarations are refused wherever they stand, in front of the root or inside it, and before
    // an entity is expanded, so no item exists afterwards.
    for (const char *doc : docs) {
        auto p = parse(doc);
        EXPECT_EQ(p->rc, KOLV_ERR_XML) << doc;
        // The text ends with a byte offset that differs from document to document. rfind with
        // position 0 compares the beginning alone.
        EXPECT_EQ(std::string(p->err).rfind("XML: DTD or markup declaration rejected (XXE guard) at byte ", 0), 0u)
            << p->err;
        EXPECT_EQ(p->n(), 0u);
    }
    // An entity that no declaration could have defined.
    auto p = parse(ms(resp("&xxe;", "")));
    EXPECT_EQ(p->rc, KOLV_ERR_XML);
    EXPECT_EQ(std::string(p->err).rfind("XML: undefined entity (DTDs are not allowed) at byte ", 0), 0u)
        << p->err;
}

TEST(DavHostile, MalformedXmlKeepsEarlierItems)
{
    // The cut at 250 bytes falls inside the second response: the opening takes 69 bytes and each
    // response 122, so the first ends at 191 and the second would end at 313. The finished item
    // stays in the list even though the reading fails.
    auto p = parse(ms(resp("/a", "") + resp("/b", "")).substr(0, 250));
    EXPECT_EQ(p->rc, KOLV_ERR_XML);
    EXPECT_EQ(std::string(p->err).rfind("XML: ", 0), 0u);
    ASSERT_EQ(p->n(), 1u);
    EXPECT_EQ(p->s(p->at(0).href_raw), "/a");

    auto e = parse("");
    EXPECT_EQ(e->rc, KOLV_ERR_XML);
    EXPECT_STREQ(e->err, "XML: no root element at byte 0");

    // A small error buffer gets a cut, terminated text.
    kolv_items l = {};
    // Eight bytes hold seven characters and the terminator, hence "XML: ro".
    char small[8];
    EXPECT_EQ(kolv_dav_parse("<a/>", 4, &l, nullptr, small, sizeof small), KOLV_ERR_XML);
    EXPECT_STREQ(small, "XML: ro");
    kolv_items_free(&l);
}

TEST(DavHostile, AppendsToExistingItemsAndToleratesNullWarnings)
{
    kolv_items l = {};
    // An item that was there before the reading has to stay at index 0; the parser appends its own
    // at index 1. The caller's list isn't cleared, so an empty one must be passed where just the
    // new items are wanted.
    ASSERT_NE(kolv_items_push(&l), nullptr);
    std::string body = ms(resp("/x", "<D:getcontentlength>no</D:getcontentlength>"));
    char err[64] = "";
    // The null takes the place of the warnings. The length "no" would cause one, which is then
    // dropped without failing the reading.
    ASSERT_EQ(kolv_dav_parse(body.data(), body.size(), &l, nullptr, err, sizeof err), KOLV_OK);
    ASSERT_EQ(l.n, 2u);
    EXPECT_STREQ(kolv_items_get(&l, l.v[1].href_raw), "/x");
    kolv_items_free(&l);
}

std::string many_responses(size_t n)
{
    std::string body = "<multistatus>";
    // One response takes 35 bytes and the two root tags 27, so this reserve holds the text without
    // growing it step by step, which matters with a million responses.
    body.reserve(n * 36 + 40);
    for (size_t i = 0; i < n; i++)
        body += "<response><href>a</href></response>";
    return body + "</multistatus>";
}

TEST(DavLimits, ResponseCount)
{
    {
        // The inner block frees the list of a million items before the second reading builds
        // another one of that size.
        auto p = parse(many_responses(KOLV_DAV_MAX_RESPONSES));
        EXPECT_EQ(p->rc, KOLV_OK) << p->err;
        EXPECT_EQ(p->n(), (size_t)KOLV_DAV_MAX_RESPONSES);
    }
    // One response too many fails the reading with an error of its own and isn't just cut off with
    // a warning. Exactly the maximum passes.
    auto p = parse(many_responses(KOLV_DAV_MAX_RESPONSES + 1));
    EXPECT_EQ(p->rc, KOLV_ERR_XML);
    EXPECT_STREQ(p->err, "more than 1000000 responses");
}

TEST(DavLimits, ExhaustedMemoryIsReported)
{
    // The second body declares ISO-8859-1, so its E9 bytes have to be converted to UTF-8. The
    // substr removes the 39 bytes of the utf-8 declaration that ms puts in front, as a document
    // can have just one.
    std::string bodies[] = {
        kApache,
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
            ms(resp("/caf\xE9", "<D:displayname>caf\xE9</D:displayname>")).substr(39),
    };
    for (const std::string &body : bodies) {
        // The body is read whole only. With the pieces as well, a failed allocation would hit one
        // of several readings, and comparing them with each other would report differences that
        // mean nothing.
        long runs = fail_each_alloc(
            [&] { return parse(body, true); },
            [&](const std::unique_ptr<Parsed> &p, bool hit) {
                if (hit) {
                    EXPECT_EQ(p->rc, KOLV_ERR_OOM) << p->err;
                    EXPECT_STREQ(p->err, "out of memory");
                } else {
                    EXPECT_EQ(p->rc, KOLV_OK) << p->err;
                    EXPECT_EQ(p->warnings(), Strings{});
                }
            });
        // A few runs at least must have taken place, or the loop would have shown little about the
        // failure paths.
        EXPECT_GT(runs, 3);
    }
}

TEST(DavPieces, ExhaustedMemoryIsReported)
{
    const std::string body = kApache;
    // The number of items comes from an undisturbed whole reading and is what each complete run in
    // pieces has to reach.
    const size_t whole = parse(body, true)->n();
    // Pieces of one byte, of seven, and the whole body at once make the failed allocation fall at
    // different points of the reading, including the opening of the reader, for which parse_pieces
    // sets the code itself.
    for (size_t k : {(size_t)1, (size_t)7, body.size()}) {
        long runs = fail_each_alloc([&] { return parse_pieces(body, k); },
                                    [&](const std::unique_ptr<Parsed> &p, bool hit) {
                                        if (hit) {
                                            EXPECT_EQ(p->rc, KOLV_ERR_OOM) << p->err;
                                        } else {
                                            EXPECT_EQ(p->rc, KOLV_OK) << p->err;
                                            EXPECT_EQ(p->n(), whole);
                                        }
                                    });
        EXPECT_GT(runs, 3);
    }
}

// A streamed answer has no cap on its responses, and holds nothing that
// grows with them: its allocations do not depend on their number.
TEST(DavPieces, NoCapAndNothingGrows)
{
    auto allocations = [](size_t n) {
        std::string body = many_responses(n);
        kolv_items list = {};
        size_t seen = 0;
        // With -1 this counts the allocations and lets them succeed, as the expected KOLV_OK
        // shows. It is set up after the body is built, so that it covers the work of the reader
        // from open to close.
        FailAlloc fa(-1);
        kolv_dav_reader *rd = kolv_dav_open(
            &list, nullptr, nullptr, 0,
            [](void *u, kolv_items *l) {
                // The callback counts the entry and empties the list, as move_entry does, but
                // keeps nothing. If it left the entries in place, the list itself would grow and
                // the counts would differ.
                ++*static_cast<size_t *>(u);
                l->n = 0;
                l->arena.n = 0;
                return 0;
            },
            &seen);
        int rc = 0;
        // The body goes in as pieces of 16384 bytes; min keeps the last one from reaching past its
        // end.
        for (size_t at = 0; at < body.size() && rc == 0; at += 16384)
            rc = kolv_dav_feed(rd, body.data() + at, std::min<size_t>(16384, body.size() - at));
        EXPECT_EQ(rc ? rc : kolv_dav_end(rd), KOLV_OK);
        kolv_dav_close(rd);
        kolv_items_free(&list);
        EXPECT_EQ(seen, n);
        return fa.count();
    };
    // The second number is one more than a whole reading accepts, so this shows both that the cap
    // doesn't apply here and that 2000 and 1000001 responses need equally many allocations.
    long few = allocations(2000);
    EXPECT_EQ(allocations(KOLV_DAV_MAX_RESPONSES + 1), few);
}

// The entry callback's code ends the reading at once and stays its result.
TEST(DavPieces, EntryCallbackStops)
{
    std::string body = ms(resp("/a", "") + resp("/b", "") + resp("/c", ""));
    kolv_items list = {};
    int calls = 0;
    // The callback refuses the second entry with -12. The feed that was under way returns that
    // code at once, and /c isn't reported although it is in the same piece.
    kolv_dav_reader *rd = kolv_dav_open(
        &list, nullptr, nullptr, 0,
        [](void *u, kolv_items *) { return ++*static_cast<int *>(u) == 2 ? -12 : 0; }, &calls);
    EXPECT_EQ(kolv_dav_feed(rd, body.data(), body.size()), -12);
    // The stop is final: more input and the end both return the first code again, and the counter
    // stays at 2 because the callback isn't called any more.
    EXPECT_EQ(kolv_dav_feed(rd, "x", 1), -12);
    EXPECT_EQ(kolv_dav_end(rd), -12);
    EXPECT_EQ(calls, 2);
    kolv_dav_close(rd);
    kolv_items_free(&list);
}

}  // namespace

