/*
 * Turns a WebDAV multistatus body into flat entries in a single streaming pass. The expat and
 * libxml2 callbacks reduce each event to a local name or a run of text and pass it to on_start,
 * on_text and on_end, which share one state object per parse. A field's start opens a capture,
 * text is appended to it, and the next end tag files the value. Property values wait in a block
 * until their propstat closes, since the status may come after them. A response's end adds the
 * entry if it had an href.
 */
#include "sax_listing.h"

#include <expat.h>
#include <libxml/parser.h>
#include <string.h>

#include "kolv_util_date.h"

using namespace kolv;

namespace {

// NONE must stay zero: on_start uses the result of field_of as a condition. FIELD_COUNT sizes the
// block arrays and has to stay last.
enum field { NONE, HREF, STATUS, LENGTH, LASTMOD, CTYPE, ETAG, DNAME, FIELD_COUNT };

// Lives for one parse. Depths count from 1 at the root element, so 0 can mean "not open" for
// response and rtype.
struct state {
    sax_listing *out;
    int depth = 0;
    int response = 0;  // depth of the open response, 0 outside
    int rtype = 0;     // depth of the open resourcetype
    field cap = NONE;
    std::string text;  // the value being captured
    // The open property block, committed to the entry when its status is 2xx.
    std::string block[FIELD_COUNT];
    // Tells which strings in block belong to the current propstat; the strings themselves are not
    // cleared between blocks.
    bool block_set[FIELD_COUNT] = {};
    bool block_col = false;
    int block_status = 0;
    std::string href;
    bool have_href = false;
    sax_entry entry;
};

// Cuts the prefix off a qualified name, so "D:href" and "href" both give "href".
const char *local_of(const char *name)
{
    const char *c = strrchr(name, ':');
    return c ? c + 1 : name;
}

// Switching on the first letter spares most other names the string comparisons.
field field_of(const char *l)
{
    switch (l[0]) {
    case 'h':
        return strcmp(l, "href") == 0 ? HREF : NONE;
    case 's':
        return strcmp(l, "status") == 0 ? STATUS : NONE;
    case 'g':
        if (strcmp(l, "getcontentlength") == 0)
            return LENGTH;
        if (strcmp(l, "getlastmodified") == 0)
            return LASTMOD;
        if (strcmp(l, "getcontenttype") == 0)
            return CTYPE;
        return strcmp(l, "getetag") == 0 ? ETAG : NONE;
    case 'd':
        return strcmp(l, "displayname") == 0 ? DNAME : NONE;
    default:
        return NONE;
    }
}

void trim(std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    // For "  42 " b is 2 and e is 3, so two characters are kept.
    s.assign(s, b, e - b + 1);
}

// Returns an offset because the arena may move when it grows, which would leave earlier pointers
// dangling.
size_t store(sax_listing *l, const char *p, size_t n)
{
    size_t off = l->arena.size();
    l->arena.append(p, n);
    l->arena.push_back('\0');
    return off;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds 'A' to 'F' onto the lowercase letters.
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

size_t store_decoded(sax_listing *l, const std::string &s)
{
    size_t off = l->arena.size();
    for (size_t i = 0; i < s.size(); i++) {
        int h, lo;
        // "%2F" becomes 2 * 16 + 15 = 47, a slash. An escape that is cut short or has a non-hex
        // digit is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && (h = hexval(s[i + 1])) >= 0 &&
            (lo = hexval(s[i + 2])) >= 0) {
            l->arena.push_back((char)(h * 16 + lo));
            i += 2;
        } else {
            l->arena.push_back(s[i]);
        }
    }
    l->arena.push_back('\0');
    return off;
}

int64_t parse_length(const std::string &s)
{
    // Eighteen digits always fit in an int64_t, so the loop needs no overflow check.
    if (s.empty() || s.size() > 18)
        return -1;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

int status_of(const std::string &s)
{
    // Reads the three characters after the first space: "HTTP/1.1 207 Multi-Status" gives 207. A
    // line too short for that gives 0, which commit_block treats like a missing status.
    size_t sp = s.find(' ');
    if (sp == std::string::npos || sp + 3 >= s.size())
        return 0;
    return (s[sp + 1] - '0') * 100 + (s[sp + 2] - '0') * 10 + (s[sp + 3] - '0');
}

void on_start(state *s, const char *l)
{
    s->depth++;
    if (strcmp(l, "response") == 0) {
        s->response = s->depth;
        s->have_href = false;
        s->entry = sax_entry{sax_listing::NONE, sax_listing::NONE, sax_listing::NONE,
                               sax_listing::NONE, -1, -1, false};
        return;
    }
    if (!s->response)
        return;
    // Each propstat starts with an empty block, so values from a rejected one cannot leak into the
    // next.
    if (strcmp(l, "propstat") == 0) {
        for (bool &b : s->block_set)
            b = false;
        s->block_col = false;
        s->block_status = 0;
    } else if (strcmp(l, "resourcetype") == 0) {
        s->rtype = s->depth;
    } else if (s->rtype && strcmp(l, "collection") == 0) {
        s->block_col = true;
    } else if (field f = field_of(l)) {
        s->cap = f;
        // Needed because end_capture swaps strings, which leaves an old value in text.
        s->text.clear();
    }
}

// Runs at the end of propstat, once per block. Several accepted blocks add up: a later one
// replaces only the values it sets, and is_col stays true once set.
void commit_block(state *s)
{
    if (s->block_status && (s->block_status < 200 || s->block_status > 299))
        return;
    sax_listing *l = s->out;
    sax_entry &e = s->entry;
    e.is_col = e.is_col || s->block_col;
    if (s->block_set[LENGTH])
        e.length = parse_length(s->block[LENGTH]);
    if (s->block_set[LASTMOD]) {
        int64_t t = kolv_parse_http_date(s->block[LASTMOD].c_str());
        e.mtime_ms = t < 0 ? -1 : t;
    }
    const std::string *v;
    if (s->block_set[CTYPE] && !(v = &s->block[CTYPE])->empty())
        e.ctype = store(l, v->data(), v->size());
    if (s->block_set[ETAG] && !(v = &s->block[ETAG])->empty())
        e.etag = store(l, v->data(), v->size());
    if (s->block_set[DNAME] && !(v = &s->block[DNAME])->empty())
        e.dname = store(l, v->data(), v->size());
}

void end_capture(state *s)
{
    field f = s->cap;
    s->cap = NONE;
    // Display names keep their outer whitespace; the other values lose it.
    if (f != DNAME)
        trim(s->text);
    if (f == HREF) {
        // The first href in a response names the entry; later ones, such as those inside property
        // values, are ignored.
        if (!s->have_href) {
            s->href.swap(s->text);
            s->have_href = true;
        }
    } else if (f == STATUS) {
        s->block_status = status_of(s->text);
    } else {
        s->block[f].swap(s->text);
        s->block_set[f] = true;
    }
}

void on_end(state *s, const char *l)
{
    // The capture has to be filed first, so that a status or property is in place before its
    // propstat is committed.
    if (s->cap != NONE)
        end_capture(s);
    if (s->depth == s->rtype)
        s->rtype = 0;
    if (s->response) {
        if (strcmp(l, "propstat") == 0) {
            commit_block(s);
        } else if (s->depth == s->response) {
            if (s->have_href && !s->href.empty()) {
                s->entry.href = store_decoded(s->out, s->href);
                s->out->entries.push_back(s->entry);
            }
            s->response = 0;
        }
    }
    // Comes last because the comparisons above need the depth of the element that is closing.
    s->depth--;
}

void on_text(state *s, const char *t, size_t n)
{
    // A parser may deliver one value in several pieces, so the text is appended.
    if (s->cap != NONE)
        s->text.append(t, n);
}

void XMLCALL expat_start(void *u, const char *name, const char **)
{
    on_start((state *)u, local_of(name));
}

void XMLCALL expat_end(void *u, const char *name) { on_end((state *)u, local_of(name)); }

void XMLCALL expat_text(void *u, const char *t, int n) { on_text((state *)u, t, (size_t)n); }

void libxml2_start(void *u, const xmlChar *local, const xmlChar *, const xmlChar *, int,
                   const xmlChar **, int, int, const xmlChar **)
{
    on_start((state *)u, (const char *)local);
}

void libxml2_end(void *u, const xmlChar *local, const xmlChar *, const xmlChar *)
{
    on_end((state *)u, (const char *)local);
}

void libxml2_text(void *u, const xmlChar *t, int n) { on_text((state *)u, (const char *)t, (size_t)n); }

}  // namespace

// Entries are added as responses close, so out may already hold some when malformed XML makes this
// return false.
bool expat_list(const char *body, size_t len, sax_listing *out)
{
    out->clear();
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p)
        return false;
    state s;
    s.out = out;
    XML_SetUserData(p, &s);
    XML_SetElementHandler(p, expat_start, expat_end);
    XML_SetCharacterDataHandler(p, expat_text);
    // The final 1 marks the body as complete, so a document that breaks off is an error.
    bool ok = XML_Parse(p, body, (int)len, 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

bool libxml2_list(const char *body, size_t len, sax_listing *out)
{
    out->clear();
    xmlSAXHandler h;
    memset(&h, 0, sizeof h);
    // libxml2 calls the namespace-aware element handlers only when this magic value is set; the
    // zeroed handlers are simply not called.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = libxml2_start;
    h.endElementNs = libxml2_end;
    h.characters = libxml2_text;
    state s;
    s.out = out;
    return xmlSAXUserParseMemory(&h, &s, body, (int)len) == 0;
}
