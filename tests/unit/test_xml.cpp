// The guarded XML pull parser: events, refusals with their exact texts and
// offsets, encodings, limits, exhausted memory and server-shaped answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fail_alloc.h"
#include "kolv_xml.h"

using namespace kolv;

namespace {

// Adds event ev to a trace line: <a> START, </a> END, [x] TEXT, then EOF or
// "error: <text>"; false once the event was the last.
bool add_event(const kolv_xml &x, int ev, std::string *out)
{
    // local is only meaningful for START and END (fed in pieces, it may name
    // a piece gone by now otherwise).
    bool named = (ev == KOLV_XML_START || ev == KOLV_XML_END) && x.local;
    std::string name(named ? x.local : "", named ? x.local_len : 0);
    if (ev == KOLV_XML_START)
        *out += "<" + name + ">";
    else if (ev == KOLV_XML_END)
        *out += "</" + name + ">";
    else if (ev == KOLV_XML_TEXT)
        *out += "[" + std::string(x.text.p, x.text.n) + "]";
    else if (ev == KOLV_XML_EOF)
        *out += "EOF";
    else
        *out += std::string("error: ") + x.err;
    return ev == KOLV_XML_START || ev == KOLV_XML_END || ev == KOLV_XML_TEXT;
}

// The events of a whole document as one trace line. An init failure gives
// "error: <text>" alone.
std::string trace_of(kolv_xml &x, int rc)
{
    if (rc != 0)
        return std::string("error: ") + x.err;
    std::string out;
    while (add_event(x, kolv_xml_next(&x), &out)) {
    }
    return out;
}

// Parses an exact-size heap copy, so that a read past the end is caught by
// the sanitizers.
std::string trace(const std::string &doc, unsigned *bad_utf8 = nullptr)
{
    std::vector<char> copy(doc.begin(), doc.end());
    kolv_xml x;
    std::string out = trace_of(x, kolv_xml_init(&x, copy.data(), copy.size()));
    if (bad_utf8)
        *bad_utf8 = x.bad_utf8;
    kolv_xml_free(&x);
    return out;
}

std::string error_of(const std::string &doc)
{
    std::string t = trace(doc);
    size_t at = t.find("error: ");
    return at == std::string::npos ? "no error: " + t : t.substr(at + 7);
}

// The events of doc fed in pieces of k bytes (each its own exact-size heap
// copy, gone once the parser asks for the next), then finished; the same
// line as trace().
std::string trace_pieces(const std::string &doc, size_t k, kolv_xml *keep = nullptr)
{
    kolv_xml x;
    kolv_xml_begin(&x);
    size_t at = 0;
    std::vector<char> piece;
    std::string out;
    for (;;) {
        int ev = kolv_xml_next(&x);
        if (ev == KOLV_XML_MORE) {
            if (at == doc.size()) {
                kolv_xml_finish(&x);
                continue;
            }
            size_t n = std::min(k, doc.size() - at);
            piece.assign(doc.begin() + (long)at, doc.begin() + (long)(at + n));
            piece.shrink_to_fit();
            at += n;
            if (kolv_xml_feed(&x, piece.data(), n) != 0) {
                out += std::string("error: ") + x.err;
                break;
            }
            continue;
        }
        if (!add_event(x, ev, &out))
            break;
    }
    if (keep)
        *keep = x;
    else
        kolv_xml_free(&x);
    return out;
}

// With each allocation of run failing in turn: the whole document's trace
// where the failure was not reached, else the out-of-memory error.
template <class Run>
void expect_whole_or_out_of_memory(Run run, const std::string &whole)
{
    fail_each_alloc(run, [&](const std::string &t, bool hit) {
        if (!hit)
            EXPECT_EQ(t, whole);
        else
            EXPECT_NE(t.find("error: out of memory at byte "), std::string::npos) << t;
    });
}

std::string nested(int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; i++) {
        open += "<e>";
        close += "</e>";
    }
    return open + close;
}

struct refusal {
    const char *doc;
    size_t len; // 0: up to the terminator
    const char *error;
};

// Every refusal of the parser with its exact text and offset.
const refusal refusals[] = {
    {"\xFF\xFE<\0a\0/\0>\0", 10, "UTF-16 documents are not supported at byte 0"},
    {"\xFE\xFF\0<\0a\0/\0>", 10, "UTF-16 documents are not supported at byte 0"},
    {"\xFF\xFE\0\0<\0\0\0", 8, "UTF-16 documents are not supported at byte 0"},
    {"<?xml version='1.0' <a/>", 0, "unterminated XML declaration at byte 0"},
    {"\xEF\xBB\xBF<?xml version='1.0'", 0, "unterminated XML declaration at byte 3"},
    {"<?xml version='1.0' encoding=utf-8?><a/>", 0, "malformed encoding declaration at byte 0"},
    {"<?xml encoding= ?><a/>", 0, "malformed encoding declaration at byte 0"},
    {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", 0,
     "unsupported encoding (UTF-8, US-ASCII and ISO-8859-1 only) at byte 0"},
    {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", 0,
     "unsupported encoding (UTF-8, US-ASCII and ISO-8859-1 only) at byte 3"},
    {"<a><b></b>", 0, "unexpected end of document at byte 10"},
    {"", 0, "no root element at byte 0"},
    {"  <!-- c --> <?pi?>\n", 0, "no root element at byte 20"},
    {"<a><?pi x</a>", 0, "unterminated processing instruction at byte 3"},
    {"<a><?></a>", 0, "unterminated processing instruction at byte 3"},
    {"<a><!-- x -></a>", 0, "unterminated comment at byte 3"},
    {"<!--->", 0, "unterminated comment at byte 0"},
    {"<![CDATA[x]]><a/>", 0, "CDATA outside the root element at byte 0"},
    {"<a><![CDATA[x]]</a>", 0, "unterminated CDATA section at byte 3"},
    {"<a><![CDATA[]]", 0, "unterminated CDATA section at byte 3"},
    {"<!DOCTYPE a><a/>", 0, "DTD or markup declaration rejected (XXE guard) at byte 0"},
    {"<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"http://127.0.0.1/a.dtd\"><a/>", 0,
     "DTD or markup declaration rejected (XXE guard) at byte 22"},
    {"<a><!ENTITY x \"y\"></a>", 0, "DTD or markup declaration rejected (XXE guard) at byte 3"},
    {"<a><!ELEMENT a ANY></a>", 0, "DTD or markup declaration rejected (XXE guard) at byte 3"},
    {"<a><!ATTLIST a b CDATA #IMPLIED></a>", 0,
     "DTD or markup declaration rejected (XXE guard) at byte 3"},
    {"<a><!NOTATION n SYSTEM \"x\"></a>", 0,
     "DTD or markup declaration rejected (XXE guard) at byte 3"},
    {"<a><![INCLUDE[x]]></a>", 0, "DTD or markup declaration rejected (XXE guard) at byte 3"},
    {"<a/><!doctype a>", 0, "DTD or markup declaration rejected (XXE guard) at byte 4"},
    {"<a><!-", 0, "DTD or markup declaration rejected (XXE guard) at byte 3"},
    {"x<a/>", 0, "text outside the root element at byte 0"},
    {"<a/>\n x", 0, "text outside the root element at byte 4"},
    {"<a/><b/>", 0, "second root element at byte 4"},
    {"<1a/>", 0, "bad element name at byte 1"},
    {"< a/>", 0, "bad element name at byte 1"},
    {"<a><", 0, "bad element name at byte 4"},
    {"<a", 0, "unterminated start tag at byte 2"},
    {"<a x='1' ", 0, "unterminated start tag at byte 9"},
    {"<a / >", 0, "bad empty-element tag at byte 3"},
    {"<a/", 0, "bad empty-element tag at byte 2"},
    {"<a x='1'y='2'/>", 0, "missing whitespace before attribute at byte 0"},
    {"<a><b x='1'/ ></a>", 0, "bad empty-element tag at byte 11"},
    {"<a 1x='1'/>", 0, "bad attribute name at byte 0"},
    {"<a ='1'/>", 0, "bad attribute name at byte 0"},
    {"<a x/>", 0, "attribute without '=' at byte 0"},
    {"<a x y='1'/>", 0, "attribute without '=' at byte 0"},
    {"<a x=1/>", 0, "unquoted attribute at byte 0"},
    {"<a x=", 0, "unquoted attribute at byte 0"},
    {"<a x='<'/>", 0, "'<' or NUL in attribute value at byte 6"},
    {"<a x=\"\0\"/>", 10, "'<' or NUL in attribute value at byte 6"},
    {"<a x='1/>", 0, "unterminated attribute value at byte 0"},
    {"<a></1a>", 0, "bad end tag name at byte 5"},
    {"<a></>", 0, "bad end tag name at byte 5"},
    {"<a></ a>", 0, "bad end tag name at byte 5"},
    {"<a></a", 0, "unterminated end tag at byte 6"},
    {"<a></a x>", 0, "unterminated end tag at byte 7"},
    {"<a></ab>", 0, "mismatched end tag at byte 8"},
    {"</a>", 0, "end tag without start tag at byte 4"},
    {"<a></b>", 0, "mismatched end tag at byte 7"},
    {"<D:a></d:a>", 0, "mismatched end tag at byte 11"},
    {"<D:a></a>", 0, "mismatched end tag at byte 9"},
    {"<a>x\0y</a>", 10, "NUL byte in text at byte 3"},
    {"<a><![CDATA[x\0]]></a>", 21, "NUL byte in text at byte 3"},
    {"<a> x&amp</a>", 0, "unterminated entity reference at byte 3"},
    {"<a>&abcdefghijklmnopqrst;</a>", 0, "unterminated entity reference at byte 3"},
    {"<a>&abcdefghijklmno;</a>", 0, "unterminated entity reference at byte 3"},
    {"<a>&abcdefghijklmn;</a>", 0, "undefined entity (DTDs are not allowed) at byte 3"},
    {"<a>&nbsp;</a>", 0, "undefined entity (DTDs are not allowed) at byte 3"},
    {"<a>&AMP;</a>", 0, "undefined entity (DTDs are not allowed) at byte 3"},
    {"<a>&;</a>", 0, "undefined entity (DTDs are not allowed) at byte 3"},
    {"<a>&l;</a>", 0, "undefined entity (DTDs are not allowed) at byte 3"},
    {"<a>&#;</a>", 0, "undefined entity (DTDs are not allowed) at byte 3"},
    {"<a>&#x;</a>", 0, "empty character reference at byte 3"},
    {"<a>&#X41;</a>", 0, "bad character reference at byte 3"},
    {"<a>&#12a;</a>", 0, "bad character reference at byte 3"},
    {"<a>&#xG1;</a>", 0, "bad character reference at byte 3"},
    {"<a>&#-1;</a>", 0, "bad character reference at byte 3"},
    {"<a>&#x110000;</a>", 0, "character reference out of range at byte 3"},
    {"<a>&#99999999999;</a>", 0, "character reference out of range at byte 3"},
    {"<a>&#x0000000110000;</a>", 0, "unterminated entity reference at byte 3"},
    {"<a>&#0;</a>", 0, "character reference is not an XML Char at byte 3"},
    {"<a>&#xFFFE;</a>", 0, "character reference is not an XML Char at byte 3"},
    {"<a>&#xD800;</a>", 0, "character reference is not an XML Char at byte 3"},
    {"<a>&#x1F;</a>", 0, "character reference is not an XML Char at byte 3"},
};

TEST(XmlRefusals, EachWithItsTextAndOffset)
{
    for (const refusal &r : refusals) {
        std::string doc(r.doc, r.len ? r.len : strlen(r.doc));
        EXPECT_EQ(error_of(doc), r.error) << "document: " << doc;
    }
}

TEST(XmlRefusals, ErrorIsStickyAndReadsNoFurther)
{
    std::string doc = "<a></b><c/>";
    kolv_xml x;
    ASSERT_EQ(kolv_xml_init(&x, doc.data(), doc.size()), 0);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_ERROR);
    std::string first = x.err;
    size_t pos = x.pos;
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_ERROR);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_ERROR);
    EXPECT_EQ(first, x.err);
    EXPECT_EQ(pos, x.pos);
    kolv_xml_free(&x);
}

TEST(XmlRefusals, InitFailureStillFreesCleanly)
{
    kolv_xml x;
    EXPECT_EQ(kolv_xml_init(&x, "\xFE\xFF", 2), KOLV_XML_ERROR);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_ERROR);
    EXPECT_STREQ(x.err, "UTF-16 documents are not supported at byte 0");
    kolv_xml_free(&x);
    EXPECT_EQ(kolv_xml_init(&x, nullptr, 5), 0);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_ERROR);
    EXPECT_STREQ(x.err, "no root element at byte 0");
    kolv_xml_free(&x);
}

// Entity attacks: whatever the declaration holds, the parser stops at its
// "<!" and neither expands nor fetches anything.
TEST(XmlGuard, EntityAttacksRefusedAtTheDeclaration)
{
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    for (int i = 1; i < 10; i++) {
        laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; k++)
            laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";
    EXPECT_EQ(trace(laughs), "error: DTD or markup declaration rejected (XXE guard) at byte 22");

    std::string external = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM "
                           "\"file:///etc/passwd\">]><D:multistatus xmlns:D=\"DAV:\">"
                           "<D:response><D:href>&x;</D:href></D:response></D:multistatus>";
    EXPECT_EQ(trace(external), "error: DTD or markup declaration rejected (XXE guard) at byte 21");

    // Without the declaration the reference is simply undefined.
    EXPECT_EQ(error_of("<a>&x;</a>"), "undefined entity (DTDs are not allowed) at byte 3");
    // A parameter entity or a reference hidden in an attribute expands nothing.
    EXPECT_EQ(trace("<a b=\"&x; %y;\">t</a>"), "<a>[t]</a>EOF");
}

TEST(XmlEvents, BasicStructure)
{
    EXPECT_EQ(trace("<a>x<!--c-->y</a>"), "<a>[x][y]</a>EOF");
    EXPECT_EQ(trace("<a>\n  <b/>\n  <c></c>\n</a>\n"), "<a><b></b><c></c></a>EOF");
    EXPECT_EQ(trace("<a><![CDATA[ ]]></a>"), "<a>[ ]</a>EOF");
    EXPECT_EQ(trace("<a><![CDATA[]]></a>"), "<a></a>EOF");
    EXPECT_EQ(trace("<a><![CDATA[<b>&amp;]]]]></a>"), "<a>[<b>&amp;]]]</a>EOF");
    EXPECT_EQ(trace("<a> x <?pi ?> y </a>"), "<a>[ x ][ y ]</a>EOF");
    EXPECT_EQ(trace("<a>x<![CDATA[y]]>z</a>"), "<a>[x][y][z]</a>EOF");
    EXPECT_EQ(trace("<!----><?pi?><a/><!-- after --> \n<?pi after?>\n"), "<a></a>EOF");
    EXPECT_EQ(trace("<a>--<!-- a -- b -->--</a>"), "<a>[--][--]</a>EOF");
    EXPECT_EQ(trace("<?xml-stylesheet href='x'?><a/>"), "<a></a>EOF");
    EXPECT_EQ(trace("<a\n\tx = 'y'\r\n/>"), "<a></a>EOF");
    EXPECT_EQ(trace("<a></a >"), "<a></a>EOF");
}

TEST(XmlEvents, EmptyElementTagAndDepth)
{
    std::string doc = "<a><b/></a>";
    kolv_xml x;
    ASSERT_EQ(kolv_xml_init(&x, doc.data(), doc.size()), 0);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_EQ(x.depth, 2);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_END);
    EXPECT_TRUE(kolv_xml_local_is(&x, "b"));
    EXPECT_EQ(x.depth, 1);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_END);
    EXPECT_EQ(x.root_closed, 1);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_EOF);
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_EOF);
    kolv_xml_free(&x);
}

TEST(XmlEvents, AttributesAreCheckedAndDropped)
{
    EXPECT_EQ(trace("<a x='>' y=\"it's\" z='say \"hi\"'>t</a>"), "<a>[t]</a>EOF");
    EXPECT_EQ(trace("<a x='&nbsp;' xmlns:D='DAV:' D:y=''/>"), "<a></a>EOF");
    EXPECT_EQ(error_of("<a x='a<b'/>"), "'<' or NUL in attribute value at byte 7");
}

TEST(XmlEvents, LocalNamesIgnorePrefixAndCase)
{
    std::string doc = "<D:MultiStatus xmlns:D='DAV:'><multistatus2/><lp1:getetag/><a:/>"
                      "</D:MultiStatus>";
    kolv_xml x;
    ASSERT_EQ(kolv_xml_init(&x, doc.data(), doc.size()), 0);
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_TRUE(kolv_xml_local_is(&x, "multistatus"));
    EXPECT_EQ(std::string(x.local, x.local_len), "MultiStatus");
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_FALSE(kolv_xml_local_is(&x, "multistatus"));
    EXPECT_TRUE(kolv_xml_local_is(&x, "multistatus2"));
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_END);
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_TRUE(kolv_xml_local_is(&x, "getetag"));
    EXPECT_FALSE(kolv_xml_local_is(&x, "getetags"));
    EXPECT_FALSE(kolv_xml_local_is(&x, "lp1:getetag"));
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_END);
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_START);
    EXPECT_EQ(x.local_len, 0u);
    EXPECT_TRUE(kolv_xml_local_is(&x, ""));
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_END);
    ASSERT_EQ(kolv_xml_next(&x), KOLV_XML_END);
    EXPECT_TRUE(kolv_xml_local_is(&x, "multistatus"));
    EXPECT_EQ(kolv_xml_next(&x), KOLV_XML_EOF);
    kolv_xml_free(&x);
}

// Every byte value in every place the parser classifies bytes.
TEST(XmlEvents, EachByteValueIsClassified)
{
    auto letter = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (int c = 0; c < 256; c++) {
        std::string ch(1, (char)c);
        bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        bool start = letter(c) || c == ':' || c == '_' || c >= 128;
        bool name = start || c == '-' || c == '.' || (c >= '0' && c <= '9');
        std::string t = trace("<" + ch + "/>");
        EXPECT_EQ(t.find("error") == std::string::npos, start) << c << ": " << t;
        t = trace("<r" + ch + "></r" + ch + ">");
        EXPECT_EQ(t.find("error") == std::string::npos, name || ws) << c << ": " << t;
        t = trace("<r a='" + ch + "'/>");
        if (c != '\'')
            EXPECT_EQ(t.find("error") != std::string::npos, c == '<' || c == 0) << c << ": " << t;
        unsigned bad = 0;
        t = trace("<r>x" + ch + "</r>", &bad);
        if (c == '<')
            EXPECT_EQ(t, "<r>[x]error: bad element name at byte 5");
        else if (c == '&')
            EXPECT_EQ(t, "<r>error: unterminated entity reference at byte 3");
        else if (c == 0)
            EXPECT_EQ(t, "<r>error: NUL byte in text at byte 3");
        else if (c >= 128)
            EXPECT_EQ(t, "<r>[x\xEF\xBF\xBD]</r>EOF");
        else
            EXPECT_EQ(t, "<r>[x" + ch + "]</r>EOF");
        EXPECT_EQ(bad, c >= 128 ? 1u : 0u);
    }
}

TEST(XmlText, References)
{
    EXPECT_EQ(trace("<a>&lt;&gt;&amp;&quot;&apos;</a>"), "<a>[<>&\"']</a>EOF");
    EXPECT_EQ(trace("<a>&#65;&#x42;&#x43;</a>"), "<a>[ABC]</a>EOF");
    EXPECT_EQ(trace("<a>&#xe9;&#xE9;&#233;</a>"), "<a>[\xC3\xA9\xC3\xA9\xC3\xA9]</a>EOF");
    EXPECT_EQ(trace("<a>&#x20AC;&#x1F600;&#x10FFFF;</a>"),
              "<a>[\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF]</a>EOF");
    EXPECT_EQ(trace("<a>&#9;&#xA;&#13;&#xD7FF;&#xE000;&#xFFFD;&#x10000;</a>"),
              "<a>[\t\n\r\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80]</a>EOF");
    EXPECT_EQ(trace("<a>&#0000000000065;</a>"), "<a>[A]</a>EOF");
    EXPECT_EQ(trace("<a>a&amp;b &lt; c</a>"), "<a>[a&b < c]</a>EOF");
    // A reference that decodes to whitespace is still text.
    EXPECT_EQ(trace("<a>&#32;</a>"), "<a>[ ]</a>EOF");
    EXPECT_EQ(trace("<a>  x  </a>"), "<a>[  x  ]</a>EOF");
}

TEST(XmlText, InvalidUtf8IsRepairedAndCounted)
{
    unsigned bad = 0;
    EXPECT_EQ(trace("<a>x\xFF\xFEy</a>", &bad), "<a>[x\xEF\xBF\xBD\xEF\xBF\xBDy]</a>EOF");
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(trace("<a>\xE2\x82&amp;\xC3\xA9<![CDATA[\xC0\x80]]></a>", &bad),
              "<a>[\xEF\xBF\xBD\xEF\xBF\xBD&\xC3\xA9][\xEF\xBF\xBD\xEF\xBF\xBD]</a>EOF");
    EXPECT_EQ(bad, 4u);
    EXPECT_EQ(trace("<a>\xF0\x9F\x98\x80 \xED\xA0\x80</a>", &bad),
              "<a>[\xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]</a>EOF");
    EXPECT_EQ(bad, 3u);
}

TEST(XmlEncoding, ByteOrderMarkAndDeclarations)
{
    EXPECT_EQ(trace("\xEF\xBB\xBF<a/>"), "<a></a>EOF");
    EXPECT_EQ(trace("\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>"), "<a></a>EOF");
    EXPECT_EQ(trace("<?xml version=\"1.0\" standalone=\"yes\"?>\n<a>\xC3\xA9</a>"),
              "<a>[\xC3\xA9]</a>EOF");
    for (const char *enc : {"utf-8", "UTF-8", "utf8", "US-ASCII", "ascii"}) {
        std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?><a>\xC3\xA9</a>";
        EXPECT_EQ(trace(doc), "<a>[\xC3\xA9]</a>EOF") << enc;
    }
    // A missing closing quote lets the value run to the end of the declaration.
    EXPECT_EQ(trace("<?xml version='1.0' encoding='utf-8?><a/>"), "<a></a>EOF");
    // No "=" after the word: no encoding declaration at all.
    EXPECT_EQ(trace("<?xml version='1.0' encodingx='bogus'?><a/>"), "<a></a>EOF");
    // Only an exact "<?xml" followed by whitespace is a declaration.
    EXPECT_EQ(trace("<?XML version='1.0' encoding='bogus'?><a/>"), "<a></a>EOF");
    EXPECT_EQ(trace("<a/><?xml version='1.0' encoding='bogus'?>"), "<a></a>EOF");
}

TEST(XmlEncoding, Latin1IsTranscoded)
{
    for (const char *enc : {"ISO-8859-1", "latin1", "iso8859-1", "Latin-1"}) {
        std::string doc = std::string("<?xml version='1.0' encoding='") + enc +
                          "'?><caf\xE9>\xE9\x80\xFF&amp;</caf\xE9>";
        unsigned bad = 9;
        EXPECT_EQ(trace(doc, &bad),
                  "<caf\xC3\xA9>[\xC3\xA9\xC2\x80\xC3\xBF&]</caf\xC3\xA9>EOF")
            << enc;
        EXPECT_EQ(bad, 0u);
    }
    // Offsets then count in the UTF-8 copy, which leaves the mark behind.
    std::string doc = "\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a>\xE9\xE9</b>";
    EXPECT_EQ(trace(doc), "<a>[\xC3\xA9\xC3\xA9]error: mismatched end tag at byte 50");
}

TEST(XmlLimits, NestingDepth)
{
    EXPECT_EQ(error_of(nested(64)), "no error: " + trace(nested(64)));
    EXPECT_EQ(error_of(nested(65)), "nesting too deep at byte 192");
}

TEST(XmlLimits, NameLength)
{
    std::string n256(256, 'n'), n257(257, 'n');
    EXPECT_EQ(trace("<" + n256 + " " + n256 + "='v'></" + n256 + ">"),
              "<" + n256 + "></" + n256 + ">EOF");
    EXPECT_EQ(error_of("<" + n257 + "/>"), "bad element name at byte 1");
    EXPECT_EQ(error_of("<a " + n257 + "='v'/>"), "bad attribute name at byte 0");
    EXPECT_EQ(error_of("<a></" + n257 + ">"), "bad end tag name at byte 5");
    // Prefix and local part count together.
    std::string q = "p:" + std::string(255, 'n');
    EXPECT_EQ(error_of("<" + q + "/>"), "bad element name at byte 1");
}

TEST(XmlLimits, TextRunLength)
{
    const size_t max = KOLV_XML_MAX_TEXT;
    std::string at = std::string(max, 'x');
    EXPECT_EQ(trace("<a>" + at + "</a>"), "<a>[" + at + "]</a>EOF");
    EXPECT_EQ(error_of("<a>" + at + "y</a>"), "text run too long at byte 3");
    EXPECT_EQ(error_of("<a><![CDATA[" + at + "y]]></a>"), "text run too long at byte 3");
    // References shrink the raw run; the decoded length is what counts.
    std::string refs;
    for (size_t i = 0; i < max; i++)
        refs += "&amp;";
    EXPECT_EQ(trace("<a>" + refs + "</a>"), "<a>[" + std::string(max, '&') + "]</a>EOF");
    EXPECT_EQ(error_of("<a>" + refs + "&amp;</a>"), "text run too long at byte 3");
    // Each replaced byte grows to three: the repaired text is measured.
    std::string bad(max / 3 + 1, '\xFF');
    EXPECT_EQ(error_of("<a>" + bad + "</a>"), "text run too long at byte 3");
    // Each event has its own limit.
    EXPECT_EQ(error_of("<a>" + at + "<!---->" + at + "</a>"),
              "no error: " + trace("<a>" + at + "<!---->" + at + "</a>"));
}

TEST(XmlMemory, ExhaustedMemoryIsReported)
{
    const std::string docs[] = {
        "<?xml version='1.0' encoding='iso-8859-1'?><a>caf\xE9</a>",
        "<a>" + std::string(5000, 't') + "<b>&amp;x</b><![CDATA[y]]></a>",
    };
    for (const std::string &doc : docs) {
        expect_whole_or_out_of_memory([&] { return trace(doc); }, trace(doc));
    }
}

TEST(XmlMemory, TranscodingCopyFailureIsReported)
{
    FailAlloc fa(0);
    EXPECT_EQ(trace("<?xml version='1.0' encoding='latin1'?><a>\xE9</a>"),
              "error: out of memory at byte 0");
    EXPECT_TRUE(fa.failed());
}

// A multistatus answer with n entries, shaped like a server's listing.
std::string listing(int n)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<D:multistatus xmlns:D=\"DAV:\">\n";
    for (int i = 0; i < n; i++) {
        std::string id = std::to_string(i);
        s += "<D:response><D:href>/dav/music/track%20" + id + ".mp3</D:href><D:propstat><D:prop>"
             "<D:displayname>track " + id + ".mp3</D:displayname>"
             "<D:getcontentlength>" + id + "123</D:getcontentlength>"
             "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
             "<D:resourcetype/><D:getcontenttype>audio/mpeg</D:getcontenttype>"
             "<D:getetag>\"" + id + "-abc\"</D:getetag></D:prop>"
             "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    }
    return s + "</D:multistatus>\n";
}

TEST(XmlMemory, NoAllocationPerElement)
{
    auto allocations = [](const std::string &doc) {
        FailAlloc fa(-1);
        EXPECT_EQ(error_of(doc).substr(0, 9), "no error:");
        return fa.count();
    };
    long few = allocations(listing(10));
    EXPECT_LE(few, 2);
    EXPECT_EQ(allocations(listing(50000)), few);
}

struct server_answer {
    const char *name;
    const char *body;
    const char *events;
};

const server_answer answers[] = {
    {"mod_dav with lp1 and lp2 prefixes",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
     "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
     "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
     "<D:href>/dav/dir/</D:href>\n<D:propstat>\n<D:prop>\n"
     "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n"
     "<lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified>\n"
     "<lp1:getetag>\"1000-5a1b2c3d4e5f6\"</lp1:getetag>\n"
     "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
     "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
     "<D:getcontenttype>httpd/unix-directory</D:getcontenttype>\n"
     "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n"
     "</D:multistatus>\n",
     "<multistatus><response><href>[/dav/dir/]</href><propstat><prop><resourcetype><collection>"
     "</collection></resourcetype><getlastmodified>[Sun, 06 Nov 1994 08:49:37 GMT]"
     "</getlastmodified><getetag>[\"1000-5a1b2c3d4e5f6\"]</getetag><supportedlock><lockentry>"
     "<lockscope><exclusive></exclusive></lockscope><locktype><write></write></locktype>"
     "</lockentry></supportedlock><getcontenttype>[httpd/unix-directory]</getcontenttype>"
     "</prop><status>[HTTP/1.1 200 OK]</status></propstat></response></multistatus>EOF"},
    {"compact answer with raw brackets in the href",
     "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
     "<D:href>/dav/a[1].mp3</D:href><D:propstat><D:prop><D:getcontentlength>42"
     "</D:getcontentlength><D:resourcetype></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK"
     "</D:status></D:propstat></D:response></D:multistatus>",
     "<multistatus><response><href>[/dav/a[1].mp3]</href><propstat><prop><getcontentlength>[42]"
     "</getcontentlength><resourcetype></resourcetype></prop><status>[HTTP/1.1 200 OK]</status>"
     "</propstat></response></multistatus>EOF"},
    {"typed properties with attributes and a second namespace",
     "<?xml version=\"1.0\"?><a:multistatus xmlns:b=\"urn:uuid:c2f41010-65b3-11d1-a29f-"
     "00aa00c14882/\" xmlns:a=\"DAV:\"><a:response><a:href>http://127.0.0.1/s/F%C3%BC.txt"
     "</a:href><a:propstat><a:status>HTTP/1.1 200 OK</a:status><a:prop><a:getcontentlength "
     "b:dt=\"int\">0</a:getcontentlength><a:creationdate b:dt=\"dateTime.tz\">"
     "2024-01-02T03:04:05.678Z</a:creationdate><a:displayname>F\xC3\xBC &amp; co"
     "</a:displayname><a:iscollection b:dt=\"boolean\">0</a:iscollection><a:ishidden "
     "b:dt=\"boolean\">1</a:ishidden></a:prop></a:propstat></a:response></a:multistatus>",
     "<multistatus><response><href>[http://127.0.0.1/s/F%C3%BC.txt]</href><propstat><status>"
     "[HTTP/1.1 200 OK]</status><prop><getcontentlength>[0]</getcontentlength><creationdate>"
     "[2024-01-02T03:04:05.678Z]</creationdate><displayname>[F\xC3\xBC & co]</displayname>"
     "<iscollection>[0]</iscollection><ishidden>[1]</ishidden></prop></propstat></response>"
     "</multistatus>EOF"},
    {"default namespace, Latin-1 and CRLF lines",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<multistatus xmlns=\"DAV:\">\r\n"
     "<response><href>/m/Caf\xE9/</href><propstat><prop><displayname>Caf\xE9</displayname>"
     "<resourcetype><collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status>"
     "</propstat><propstat><prop><getcontentlength/></prop><status>HTTP/1.1 404 Not Found"
     "</status></propstat></response>\r\n<responsedescription><![CDATA[done & <ok>]]>"
     "</responsedescription>\r\n</multistatus>\r\n",
     "<multistatus><response><href>[/m/Caf\xC3\xA9/]</href><propstat><prop><displayname>"
     "[Caf\xC3\xA9]</displayname><resourcetype><collection></collection></resourcetype></prop>"
     "<status>[HTTP/1.1 200 OK]</status></propstat><propstat><prop><getcontentlength>"
     "</getcontentlength></prop><status>[HTTP/1.1 404 Not Found]</status></propstat></response>"
     "<responsedescription>[done & <ok>]</responsedescription></multistatus>EOF"},
};

TEST(XmlServers, AnswersShapedLikeRealServers)
{
    for (const server_answer &a : answers)
        EXPECT_EQ(trace(a.body), a.events) << a.name;
}

// Every truncation of a real answer either ends in a refusal or, cut in
// trailing whitespace, parses; none reads past its end.
TEST(XmlServers, EveryPrefixOfAnAnswerIsHandled)
{
    for (const server_answer &a : answers) {
        std::string body = a.body;
        std::string events = a.events;
        for (size_t k = 0; k < body.size(); k++) {
            std::string t = trace(body.substr(0, k));
            size_t err = t.find("error: ");
            if (err == std::string::npos) {
                EXPECT_EQ(t, events) << a.name << " cut at " << k;
                continue;
            }
            // Events before the refusal are a prefix of the whole answer's,
            // except the last TEXT, which may be cut short.
            std::string before = t.substr(0, err);
            size_t open = before.rfind('[');
            if (open != std::string::npos && before.back() == ']')
                before.resize(open);
            EXPECT_EQ(events.compare(0, before.size(), before), 0) << a.name << " cut at " << k;
        }
    }
}

TEST(XmlServers, LargeListing)
{
    std::string doc = listing(2000);
    kolv_xml x;
    ASSERT_EQ(kolv_xml_init(&x, doc.data(), doc.size()), 0);
    int responses = 0, texts = 0, ev;
    while ((ev = kolv_xml_next(&x)) != KOLV_XML_EOF && ev != KOLV_XML_ERROR) {
        if (ev == KOLV_XML_END && kolv_xml_local_is(&x, "response"))
            responses++;
        texts += ev == KOLV_XML_TEXT;
    }
    EXPECT_EQ(ev, KOLV_XML_EOF) << x.err;
    EXPECT_EQ(responses, 2000);
    EXPECT_EQ(texts, 2000 * 7);
    kolv_xml_free(&x);
}

// Every fixture of this file gives, fed in pieces of any size, the events
// and the refusal (text and offset) of the whole document.
std::vector<std::string> every_fixture()
{
    std::vector<std::string> docs;
    for (const refusal &r : refusals)
        docs.emplace_back(r.doc, r.len ? r.len : strlen(r.doc));
    for (const server_answer &a : answers)
        docs.emplace_back(a.body);
    const char *more[] = {
        "<a>x &amp; &#233;&#x1F600; y\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 z</a>",
        "<a>\xC3\xE2\x82 \xF0\x9F\x98 \x80\x80 \xE0\x80\x80 \xFF</a>",
        "<a>  <b/>  t  <!-- c --> u <?p i?> <![CDATA[ v ]]> w </a>  \n",
        "<a><![CDATA[]]><![CDATA[\xC3\xA9]]]]><![CDATA[>]]></a>",
        "<a><![CDATA[x\0y]]></a>", "<a><![CDATA[x\0y</a>",
        "<a>&amp</a>", "<a>&abcdefghijklmnopqrstu;</a>", "<a>&#x41</a>",
        "<ns:a xmlns:ns='u' b = \"1>2\" c='3'><ns:b/></ns:a >",
        "<a></ab></a>", "<abc></ab>", "<ab></abc>", "<a></a\n>", "<a></a",
        "<a>text", "<a>text   ", "<a>  ", "  ", "<a/>  x", "<a/><b/>", "<!DOCTYPE a><a/>",
        "<!-", "<!--x", "<![CDA", "<?xml version='1.0' encoding='latin1'?><a>\xE9\xE9</a>",
        "\xEF\xBB\xBF<?xml version='1.0'?><a/>", "<?xml", "<?xml v", "\xEF\xBB",
    };
    for (const char *d : more)
        docs.emplace_back(d);
    docs.emplace_back("<a><![CDATA[x\0y]]></a>", 22);
    docs.push_back(listing(20));
    docs.push_back(nested(65));
    return docs;
}

TEST(XmlPieces, EveryFixtureInPiecesOfEverySize)
{
    const size_t sizes[] = {1, 2, 3, 5, 7, 11, 13, 17, 31, 61, 127, 257, 4099};
    for (const std::string &doc : every_fixture()) {
        std::string whole = trace(doc);
        for (size_t k : sizes)
            EXPECT_EQ(trace_pieces(doc, k), whole) << "pieces of " << k << ": " << doc;
        EXPECT_EQ(trace_pieces(doc, doc.size() + 1), whole) << doc;
    }
}

// Cut at every offset into two pieces, a document gives the same events.
TEST(XmlPieces, EveryCutOfRealAnswers)
{
    for (const server_answer &a : answers) {
        std::string doc = a.body;
        for (size_t cut = 0; cut <= doc.size(); cut++) {
            kolv_xml x;
            kolv_xml_begin(&x);
            std::string first = doc.substr(0, cut), second = doc.substr(cut);
            std::string out;
            int fed = 0, ev;
            while ((ev = kolv_xml_next(&x)) != KOLV_XML_EOF && ev != KOLV_XML_ERROR) {
                if (ev == KOLV_XML_MORE) {
                    if (fed == 2)
                        kolv_xml_finish(&x);
                    else
                        ASSERT_EQ(kolv_xml_feed(&x, fed ? second.data() : first.data(),
                                                fed ? second.size() : first.size()),
                                  0);
                    fed++;
                } else if (ev == KOLV_XML_TEXT) {
                    out += std::string(x.text.p, x.text.n) + "|";
                }
            }
            EXPECT_EQ(ev, KOLV_XML_EOF) << a.name << " cut at " << cut << ": " << x.err;
            kolv_xml_free(&x);
            std::string whole;
            kolv_xml w;
            kolv_xml_init(&w, doc.data(), doc.size());
            while ((ev = kolv_xml_next(&w)) != KOLV_XML_EOF && ev != KOLV_XML_ERROR)
                if (ev == KOLV_XML_TEXT)
                    whole += std::string(w.text.p, w.text.n) + "|";
            kolv_xml_free(&w);
            EXPECT_EQ(out, whole) << a.name << " cut at " << cut;
        }
    }
}

TEST(XmlPieces, LimitsHoldAcrossPieces)
{
    const size_t max = KOLV_XML_MAX_TEXT;
    std::string at(max, 'x'), ws(max + 1, ' ');
    const std::string docs[] = {
        "<a>" + at + "</a>",
        "<a>" + at + "y</a>",
        "<a>" + ws + "</a>",
        "<a>" + ws + "y</a>",
        "<a><![CDATA[" + at + "y]]></a>",
        "<a><![CDATA[" + at + "y</a>",
        nested(65),
    };
    for (const std::string &doc : docs)
        for (size_t k : {4096, 65536 + 7})
            EXPECT_EQ(trace_pieces(doc, k), trace(doc)) << doc.substr(0, 40);
    // A tag is held whole until it ends; past KOLV_XML_MAX_TAG it is refused,
    // whole or in pieces.
    std::string value(KOLV_XML_MAX_TAG, 'v');
    std::string longtag = "<a><b c='" + value + "'/></a>";
    EXPECT_EQ(error_of(longtag), "tag too long at byte 3");
    EXPECT_EQ(trace_pieces(longtag, 65536), "<a>error: tag too long at byte 3");
    std::string fits = "<a><b c='" + value.substr(0, KOLV_XML_MAX_TAG - 10) + "'/></a>";
    EXPECT_EQ(trace_pieces(fits, 65536), "<a><b></b></a>EOF");
    EXPECT_EQ(trace(fits), "<a><b></b></a>EOF");
}

// What the parser holds does not grow with the document: a listing of 5000
// entries fed in pieces allocates as much as one of 50.
TEST(XmlPieces, HeldBytesDoNotGrowWithTheDocument)
{
    auto allocations = [](const std::string &doc, size_t *win) {
        FailAlloc fa(-1);
        kolv_xml x;
        EXPECT_EQ(trace_pieces(doc, 1000, &x).substr(0, 5), "<mult");
        *win = x.win.cap;
        kolv_xml_free(&x);
        return fa.count();
    };
    size_t small = 0, large = 0;
    long few = allocations(listing(50), &small);
    EXPECT_EQ(allocations(listing(5000), &large), few);
    EXPECT_EQ(large, small);
    EXPECT_LE(large, 4096u);
}

TEST(XmlPieces, ExhaustedMemoryIsReported)
{
    const std::string docs[] = {
        "<?xml version='1.0' encoding='iso-8859-1'?><a>caf\xE9 caf\xE9</a>",
        "<a><b>" + std::string(300, 't') + "&amp;x</b><![CDATA[yy]]>  <c/></a>",
    };
    for (const std::string &doc : docs) {
        std::string whole = trace(doc);
        for (size_t k : {1, 7}) {
            expect_whole_or_out_of_memory([&] { return trace_pieces(doc, k); }, whole);
        }
    }
}

} // namespace

