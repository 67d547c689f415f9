// Guarded pull parser: one forward pass over the document. Listings of tens
// of thousands of entries are mostly names and short texts, so names and text
// are scanned with a constant class table and terminators with memchr, never
// with a call per byte, and end tags are compared a word at a time.
#include "kolv_xml.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"

namespace kolv {

namespace {

// Only the four XML whitespace bytes count as whitespace; non-ASCII bytes may
// start and continue names without further checking.
enum : unsigned char {
    C_WS = 1,      // tab, line feed, carriage return, space
    C_NSTART = 2,  // may start a name
    C_NAME = 4,    // may continue a name
    C_TSTOP = 8,   // ends a stretch of character data: '&', '<' or NUL
    C_NUL = 16,    // ends a stretch of CDATA
    C_HIGH = 32,   // not ASCII: the stretch needs UTF-8 repair
    C_ASTOP = 64,  // ends an attribute value scan: a quote, '<' or NUL
    C_COLON = 128  // separates a prefix from the local name
};

struct class_table {
    unsigned char v[256];
    constexpr void put(const char *bytes, unsigned char bits)
    {
        for (; *bytes; bytes++)
            v[(unsigned char)*bytes] = bits;
    }
    constexpr class_table() : v()
    {
        put("\t\n\r ", C_WS);
        for (int c = 'a'; c <= 'z'; c++)
            v[c] = v[c - 32] = C_NSTART | C_NAME;
        put("_", C_NSTART | C_NAME);
        put(":", C_NSTART | C_NAME | C_COLON);
        for (int c = 128; c < 256; c++)
            v[c] = C_NSTART | C_NAME | C_HIGH;
        put("0123456789-.", C_NAME);
        put("&", C_TSTOP);
        v[0] = C_TSTOP | C_NUL | C_ASTOP;
        put("\"'", C_ASTOP);
        put("<", C_ASTOP | C_TSTOP);
    }
};
constexpr class_table cls;

inline unsigned char klass(const char *b, size_t i)
{
    return cls.v[(unsigned char)b[i]];
}

inline size_t skip_ws(const char *b, size_t p, size_t n)
{
    while (p < n && (klass(b, p) & C_WS))
        p++;
    return p;
}

// Index of the first byte at or after p, below lim, whose class has one of
// the mask bits, or lim.
inline size_t find_class(const char *b, size_t p, size_t lim, unsigned char mask)
{
    while (p < lim && !(klass(b, p) & mask))
        p++;
    return p;
}

constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;

// Any byte of v that is 0 (the test is exact for the word as a whole).
inline uint64_t zero_bytes(uint64_t v)
{
    return (v - ONES) & ~v & HIGHS;
}

constexpr bool LITTLE_ENDIAN_WORDS = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// find_class for character data, whose masks are C_TSTOP or C_NUL, each
// with or without C_HIGH: eight bytes are looked at in one step. The lowest
// flag of a word marks its first stop exactly (a borrow only runs upwards),
// so on little-endian words its position is the answer.
inline size_t find_text_stop(const char *b, size_t p, size_t lim, unsigned char mask)
{
    const bool refs = mask & C_TSTOP, high = mask & C_HIGH;
    for (uint64_t v; lim - p >= 8; p += 8) {
        memcpy(&v, b + p, 8);
        uint64_t hit = zero_bytes(v) | (high ? v & HIGHS : 0);
        if (refs)
            hit |= zero_bytes(v ^ (ONES * '<')) | zero_bytes(v ^ (ONES * '&'));
        if (hit)
            return LITTLE_ENDIAN_WORDS ? p + (size_t)(__builtin_ctzll(hit) >> 3)
                                       : find_class(b, p, lim, mask);
    }
    return find_class(b, p, lim, mask);
}

// Length of the name at p, or 0 when none starts there or it is longer than
// KOLV_XML_MAX_NAME. *local receives the offset of the part after its last
// ':' (0 without a prefix).
inline size_t scan_name(const char *b, size_t p, size_t n, size_t *local)
{
    if (p >= n || !(klass(b, p) & C_NSTART))
        return 0;
    size_t lim = n - p > KOLV_XML_MAX_NAME ? p + KOLV_XML_MAX_NAME + 1 : n;
    size_t e = p, after_colon = p;
    while (e < lim) {
        unsigned char k = klass(b, e);
        if (!(k & C_NAME))
            break;
        e++;
        after_colon = (k & C_COLON) ? e : after_colon;
    }
    if (e - p > KOLV_XML_MAX_NAME)
        return 0;
    *local = after_colon - p;
    return e - p;
}

// Equality of two short byte strings, a word at a time.
inline bool same_bytes(const char *a, const char *b, size_t n)
{
    if (n >= 8) {
        uint64_t u, v;
        for (size_t i = 0; i + 8 < n; i += 8) {
            memcpy(&u, a + i, 8);
            memcpy(&v, b + i, 8);
            if (u != v)
                return false;
        }
        memcpy(&u, a + n - 8, 8);
        memcpy(&v, b + n - 8, 8);
        return u == v;
    }
    if (n >= 4) {
        uint32_t u, v, s, t;
        memcpy(&u, a, 4);
        memcpy(&v, b, 4);
        memcpy(&s, a + n - 4, 4);
        memcpy(&t, b + n - 4, 4);
        return u == v && s == t;
    }
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

constexpr size_t NONE = (size_t)-1;

// What the next call goes on with: markup (M_NONE), or what a piece ended
// in: a construct whose reading goes on with the next, a tag waiting for
// its bytes to double, or the declaration still to be read.
enum { M_NONE = 0, M_RUN, M_CDATA, M_COMMENT, M_PI, M_WAIT, M_DECL };

__attribute__((cold, noinline)) int fail_doc(kolv_xml *x, const char *msg, uint64_t off)
{
    snprintf(x->err, sizeof x->err, "%s at byte %llu", msg, (unsigned long long)off);
    return KOLV_XML_ERROR;
}

// A failure at offset pos of buf.
inline int fail(kolv_xml *x, const char *msg, size_t pos)
{
    return fail_doc(x, msg, x->base + pos);
}

// Start of the first occurrence, at or after from, of a terminator ending in
// '>' ("?>", "-->", "]]>"), or NONE. Each '>' is looked at once, so a body
// full of dashes or brackets stays linear.
size_t find_close(const char *b, size_t from, size_t n, const char *tail, size_t tlen)
{
    size_t p = from + tlen - 1;
    while (p < n) {
        const char *gt = (const char *)memchr(b + p, '>', n - p);
        if (!gt)
            return NONE;
        size_t i = (size_t)(gt - b);
        if (memcmp(b + i - (tlen - 1), tail, tlen - 1) == 0)
            return i - (tlen - 1);
        p = i + 1;
    }
    return NONE;
}

// The names of the open elements are copied once the bytes they point into
// may go: each at most once, into its own slot.
int keep_names(kolv_xml *x)
{
    for (int d = 0; d < x->depth; d++) {
        if (x->qheld[d])
            continue;
        if (!x->names) {
            x->names = (char *)kolv_malloc((size_t)KOLV_XML_MAX_DEPTH * KOLV_XML_MAX_NAME);
            if (!x->names)
                return -1;
        }
        char *slot = x->names + (size_t)d * KOLV_XML_MAX_NAME;
        memcpy(slot, x->qname[d], x->qlen[d]);
        x->qname[d] = slot;
        x->qheld[d] = 1;
    }
    return 0;
}

// Ends the reading of the bytes fed so far: the unread ones, from pos, are
// held in win, at its start, for the next piece to be appended to.
int hold(kolv_xml *x)
{
    if (keep_names(x) != 0)
        return fail(x, "out of memory", x->pos);
    size_t keep = x->len - x->pos;
    if (x->buf == x->win.p) {
        if (x->pos) {
            memmove(x->win.p, x->win.p + x->pos, keep);
            x->win.n = keep;
        }
    } else {
        x->win.n = 0;
        if (keep && kolv_buf_add(&x->win, x->buf + x->pos, keep) != 0)
            return fail(x, "out of memory", x->pos);
    }
    x->base += x->pos;
    x->pos = 0;
    x->buf = x->win.p ? x->win.p : "";
    x->len = x->win.n;
    return KOLV_XML_MORE;
}

// An unfinished tag at lt: it is read again from its '<' once the bytes
// after it have doubled, so a tag that trickles in is read a bounded
// number of times.
int wait_for_tag(kolv_xml *x, size_t lt)
{
    x->pos = lt;
    x->retry = 2 * (x->len - lt);
    x->mode = M_WAIT;
    return hold(x);
}

// Where a tag starting at lt may end: at most KOLV_XML_MAX_TAG bytes on.
inline size_t tag_limit(const kolv_xml *x, size_t lt)
{
    return x->len - lt > KOLV_XML_MAX_TAG ? lt + KOLV_XML_MAX_TAG : x->len;
}

// The tag at lt met lim before it ended: too long, unfinished in this
// piece, or refused with msg at the document's end.
__attribute__((noinline)) int cut_short(kolv_xml *x, size_t lt, size_t lim, const char *msg,
                                        size_t off)
{
    if (lim < x->len)
        return fail(x, "tag too long", lt);
    if (!x->final)
        return wait_for_tag(x, lt);
    return fail(x, msg, off);
}

void pop(kolv_xml *x)
{
    x->depth--;
    if (x->depth == 0)
        x->root_closed = 1;
}

bool xml_char(uint32_t v)
{
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

size_t put_utf8(char *o, uint32_t v)
{
    if (v < 0x80) {
        o[0] = (char)v;
        return 1;
    }
    if (v < 0x800) {
        o[0] = (char)(0xC0 | (v >> 6));
        o[1] = (char)(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        o[0] = (char)(0xE0 | (v >> 12));
        o[1] = (char)(0x80 | ((v >> 6) & 0x3F));
        o[2] = (char)(0x80 | (v & 0x3F));
        return 3;
    }
    o[0] = (char)(0xF0 | (v >> 18));
    o[1] = (char)(0x80 | ((v >> 12) & 0x3F));
    o[2] = (char)(0x80 | ((v >> 6) & 0x3F));
    o[3] = (char)(0x80 | (v & 0x3F));
    return 4;
}

// Decodes the reference name (between '&' and ';', at least 2 bytes) into
// out; returns its length, or 0 with *msg set.
size_t decode_ref(const char *name, size_t nl, char *out, const char **msg)
{
    if (name[0] != '#') {
        struct predefined {
            const char *name;
            size_t len;
            char c;
        };
        static constexpr predefined refs[] = {
            {"lt", 2, '<'}, {"gt", 2, '>'}, {"amp", 3, '&'}, {"quot", 4, '"'}, {"apos", 4, '\''}};
        for (const predefined &r : refs) {
            if (nl == r.len && memcmp(name, r.name, nl) == 0) {
                out[0] = r.c;
                return 1;
            }
        }
        *msg = "undefined entity (DTDs are not allowed)";
        return 0;
    }
    bool hex = name[1] == 'x';
    size_t k = hex ? 2 : 1;
    if (hex && nl == 2) {
        *msg = "empty character reference";
        return 0;
    }
    uint32_t v = 0;
    for (; k < nl; k++) {
        unsigned char ch = (unsigned char)name[k];
        int d = hex ? kolv_hexv(ch) : (ch >= '0' && ch <= '9' ? ch - '0' : -1);
        if (d < 0) {
            *msg = "bad character reference";
            return 0;
        }
        v = v * (hex ? 16 : 10) + (uint32_t)d;
        if (v > 0x10FFFF) {
            *msg = "character reference out of range";
            return 0;
        }
    }
    if (!xml_char(v)) {
        *msg = "character reference is not an XML Char";
        return 0;
    }
    return put_utf8(out, v);
}

// Bytes at the end of s[0..n) that may begin a UTF-8 sequence the next
// piece completes. Whether a byte starts a well-formed sequence depends only
// on the three after it, so leaving these for later repairs nothing
// differently from the whole text.
size_t open_utf8_tail(const char *s, size_t n)
{
    for (size_t k = 1; k <= 3 && k <= n; k++) {
        unsigned char c = (unsigned char)s[n - k];
        if ((c & 0xC0) == 0x80)
            continue;
        if (c < 0xC0)
            return 0;
        size_t seq = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return seq > k ? k : 0;
    }
    return 0;
}

// Appends to x->text the decoded form of the character data at s: a run with
// references (refs), which ends at the first '<' or at len, or the content of
// a CDATA section of len bytes. Unless last, a UTF-8 sequence or reference
// that len cuts is left for the next piece. Returns the bytes consumed, or
// NONE with *msg set.
__attribute__((always_inline)) inline size_t decode_text(kolv_xml *x, const char *s, size_t len,
                                                         bool refs, bool last, const char **msg)
{
    // A reference must close within the 16 bytes that begin at its '&'.
    const size_t REF_SPAN = 16;
    kolv_buf *t = &x->text;
    size_t i = 0;
    for (;;) {
        size_t st = i;
        bool high = false;
        for (;;) {
            i = find_text_stop(s, i, len, (refs ? C_TSTOP : C_NUL) | (high ? 0 : C_HIGH));
            if (i == len || !(klass(s, i) & C_HIGH))
                break;
            high = true;
        }
        size_t e = i == len && high && !last ? i - open_utf8_tail(s + st, i - st) : i;
        if (e > st) {
            // Repair never shrinks a stretch, so checking the raw length
            // first keeps an overlong run from being buffered at all.
            if (t->n + (e - st) > KOLV_XML_MAX_TEXT) {
                *msg = "text run too long";
                return NONE;
            }
            int rc = high ? kolv_utf8_sanitize(s + st, e - st, t, &x->bad_utf8)
                          : kolv_buf_add(t, s + st, e - st);
            if (rc != 0) {
                *msg = "out of memory";
                return NONE;
            }
            if (t->n > KOLV_XML_MAX_TEXT) {
                *msg = "text run too long";
                return NONE;
            }
        }
        if (i == len)
            return e;
        if (s[i] == '<')
            return i;
        const char *m = "NUL byte in text";
        char out[4];
        size_t k = 0, nl = 0;
        if (s[i] == '&') {
            size_t span = len - i < REF_SPAN ? len - i : REF_SPAN;
            while (nl + 1 < span && s[i + 1 + nl] != ';' && s[i + 1 + nl] != '<')
                nl++;
            if (nl + 1 == span && span < REF_SPAN && !last)
                return i;  // the reference goes on in the next piece
            if (nl + 1 == span || s[i + 1 + nl] != ';')
                m = "unterminated entity reference";
            else if (nl < 2)
                m = "undefined entity (DTDs are not allowed)";
            else
                k = decode_ref(s + i + 1, nl, out, &m);
        }
        if (k == 0) {
            *msg = m;
            return NONE;
        }
        if (t->n + k > KOLV_XML_MAX_TEXT) {
            *msg = "text run too long";
            return NONE;
        }
        if (kolv_buf_add(t, out, k) != 0) {
            *msg = "out of memory";
            return NONE;
        }
        i += nl + 2;
    }
}

__attribute__((always_inline)) inline int start_tag(kolv_xml *x, size_t lt)
{
    const char *b = x->buf;
    const size_t n = tag_limit(x, lt);
    if (x->root_closed)
        return fail(x, "second root element", lt);
    if (x->depth == KOLV_XML_MAX_DEPTH)
        return fail(x, "nesting too deep", lt);
    size_t p = lt + 1;
    size_t local = 0, unused = 0;
    size_t nl = scan_name(b, p, n, &local);
    if (nl == 0)
        return p >= n ? cut_short(x, lt, n, "bad element name", p) : fail(x, "bad element name", p);
    const char *name = b + p;
    p += nl;
    int empty = 0;
    for (;;) {
        size_t before = p;
        p = skip_ws(b, p, n);
        if (p == n)
            return cut_short(x, lt, n, "unterminated start tag", p);
        if (b[p] == '>') {
            p++;
            break;
        }
        if (b[p] == '/') {
            if (p + 1 == n)
                return cut_short(x, lt, n, "bad empty-element tag", p);
            if (b[p + 1] == '>') {
                p += 2;
                empty = 1;
                break;
            }
            return fail(x, "bad empty-element tag", p);
        }
        // Attributes are checked for syntax only and thrown away.
        if (p == before)
            return fail(x, "missing whitespace before attribute", lt);
        size_t an = scan_name(b, p, n, &unused);
        if (an == 0)
            return fail(x, "bad attribute name", lt);
        p = skip_ws(b, p + an, n);
        if (p == n)
            return cut_short(x, lt, n, "attribute without '='", lt);
        if (b[p] != '=')
            return fail(x, "attribute without '='", lt);
        p = skip_ws(b, p + 1, n);
        if (p == n)
            return cut_short(x, lt, n, "unquoted attribute", lt);
        if (b[p] != '"' && b[p] != '\'')
            return fail(x, "unquoted attribute", lt);
        char q = b[p++];
        for (;;) {
            p = find_class(b, p, n, C_ASTOP);
            if (p == n)
                return cut_short(x, lt, n, "unterminated attribute value", lt);
            if (b[p] == q)
                break;
            if (b[p] == '<' || b[p] == '\0')
                return fail(x, "'<' or NUL in attribute value", p);
            p++;
        }
        p++;
    }
    x->qname[x->depth] = name;
    x->qlen[x->depth] = nl;
    x->qlocal[x->depth] = (unsigned short)local;
    x->qheld[x->depth] = 0;
    x->depth++;
    x->root_seen = 1;
    x->pending_end = empty;
    x->local = name + local;
    x->local_len = nl - local;
    x->pos = p;
    return KOLV_XML_START;
}

__attribute__((always_inline)) inline int end_tag(kolv_xml *x, size_t lt)
{
    const char *b = x->buf;
    const size_t n = tag_limit(x, lt);
    const int top = x->depth - 1;
    size_t p = lt + 2;
    // The usual case is the awaited name: compare it in one piece and only
    // scan the name when it is something else.
    size_t nl = 0;
    bool match = false;
    if (top >= 0) {
        size_t ql = x->qlen[top];
        if (!x->final && n - p <= ql)
            return cut_short(x, lt, n, "", p);  // whether the name ends there is not known yet
        match = n - p >= ql && same_bytes(b + p, x->qname[top], ql) &&
                (p + ql == n || !(klass(b, p + ql) & C_NAME));
        nl = match ? ql : 0;
    }
    if (!match) {
        size_t local = 0;
        nl = scan_name(b, p, n, &local);
        if (nl == 0)
            return p >= n ? cut_short(x, lt, n, "bad end tag name", p)
                          : fail(x, "bad end tag name", p);
    }
    const char *name = b + p;
    p = skip_ws(b, p + nl, n);
    if (p == n)
        return cut_short(x, lt, n, "unterminated end tag", p);
    if (b[p] != '>')
        return fail(x, "unterminated end tag", p);
    p++;
    if (top < 0)
        return fail(x, "end tag without start tag", p);
    if (!match)
        return fail(x, "mismatched end tag", p);
    pop(x);
    x->local = name + x->qlocal[top];
    x->local_len = nl - x->qlocal[top];
    x->pos = p;
    return KOLV_XML_END;
}

bool ascii_lower_eq(const char *s, size_t n, const char *lower)
{
    return strlen(lower) == n && kolv_ascii_ncasecmp(s, lower, n) == 0;
}

// Reads the encoding pseudo-attribute of the declaration [st, de) ("?>" at
// de). Returns 0 for UTF-8 (or none declared), 1 for ISO-8859-1, or -1 with
// *msg set.
int declared_encoding(const char *b, size_t st, size_t de, const char **msg)
{
    static const char key[] = "encoding";
    const size_t kl = sizeof key - 1;
    size_t p = st;
    for (;; p++) {
        if (de - p < kl)
            return 0;
        if (memcmp(b + p, key, kl) == 0)
            break;
    }
    p = skip_ws(b, p + kl, de);
    if (p == de || b[p] != '=')
        return 0;
    p = skip_ws(b, p + 1, de);
    if (p == de || (b[p] != '"' && b[p] != '\'')) {
        *msg = "malformed encoding declaration";
        return -1;
    }
    const char *v = b + p + 1;
    const char *e = (const char *)memchr(v, b[p], (size_t)(b + de - v));
    size_t vl = e ? (size_t)(e - v) : (size_t)(b + de - v);
    static const char *const utf8[] = {"utf-8", "utf8", "us-ascii", "ascii"};
    static const char *const latin1[] = {"iso-8859-1", "latin1", "iso8859-1", "latin-1"};
    for (const char *name : utf8)
        if (ascii_lower_eq(v, vl, name))
            return 0;
    for (const char *name : latin1)
        if (ascii_lower_eq(v, vl, name))
            return 1;
    *msg = "unsupported encoding (UTF-8, US-ASCII and ISO-8859-1 only)";
    return -1;
}

// Appends the UTF-8 form of the ISO-8859-1 bytes s[0..r) to w. 0 or -1.
int add_latin1(kolv_buf *w, const char *s, size_t r)
{
    if (r == 0)
        return 0;
    if (r > ((size_t)-1 - 1) / 2 || kolv_grow((void **)&w->p, &w->cap, w->n, 2 * r) != 0)
        return -1;
    char *o = w->p + w->n;
    size_t k = 0;
    for (size_t i = 0; i < r; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            o[k++] = (char)c;
        } else {
            o[k++] = (char)(0xC0 | (c >> 6));
            o[k++] = (char)(0x80 | (c & 0x3F));
        }
    }
    w->n += k;
    w->p[w->n] = '\0';
    return 0;
}

// Replaces the document from st on by its UTF-8 form, read from win from
// now on; offsets count from st in that form.
int read_as_latin1(kolv_xml *x, size_t st)
{
    kolv_buf w = {};
    if (add_latin1(&w, x->buf + st, x->len - st) != 0) {
        kolv_buf_free(&w);
        return -1;
    }
    kolv_buf_free(&x->win);
    x->win = w;
    x->latin1 = 1;
    x->buf = w.p ? w.p : "";
    x->len = w.n;
    x->base = 0;
    return 0;
}

// Skips a UTF-8 byte-order mark and the XML declaration, refuses UTF-16 and
// unknown encodings, turns to ISO-8859-1 reading. Fed in pieces, it waits
// for enough bytes to tell. 0, KOLV_XML_MORE or KOLV_XML_ERROR.
int read_declaration(kolv_xml *x)
{
    const char *b = x->buf;
    const size_t n = x->len;
    x->mode = M_DECL;
    if (!x->final && n < 9)
        return hold(x);
    // A UTF-32 little-endian mark (FF FE 00 00) is refused here as well.
    if (n >= 2 && (((unsigned char)b[0] == 0xFE && (unsigned char)b[1] == 0xFF) ||
                   ((unsigned char)b[0] == 0xFF && (unsigned char)b[1] == 0xFE)))
        return fail(x, "UTF-16 documents are not supported", 0);
    size_t st = n >= 3 && memcmp(b, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    if (n - st < 6 || memcmp(b + st, "<?xml", 5) != 0 || !(klass(b, st + 5) & C_WS)) {
        x->pos = st;
        x->mode = M_NONE;
        return 0;
    }
    size_t lim = tag_limit(x, st);
    size_t de = find_close(b, st, lim, "?>", 2);
    if (de == NONE) {
        if (!x->final && lim == n) {
            x->retry = 2 * n;
            return hold(x);
        }
        return fail(x, "unterminated XML declaration", st);
    }
    const char *msg = nullptr;
    int enc = declared_encoding(b, st, de, &msg);
    if (enc < 0)
        return fail(x, msg, st);
    if (enc == 1) {
        if (read_as_latin1(x, st) != 0)
            return fail(x, "out of memory", st);
        de = find_close(x->buf, 0, x->len, "?>", 2);
    }
    x->pos = de + 2;
    x->mode = M_NONE;
    return 0;
}

// The end of the document: nothing follows the last byte read.
int end_of_document(kolv_xml *x)
{
    x->pos = x->len;
    if (x->depth > 0)
        return fail(x, "unexpected end of document", x->len);
    if (!x->root_seen)
        return fail(x, "no root element", x->len);
    return KOLV_XML_EOF;
}

// Enters a run that began at at; text holds what of it is decoded.
void begin_run(kolv_xml *x, size_t at, bool has_text)
{
    x->mode = M_RUN;
    x->run_text = has_text;
    x->ws_over = 0;
    x->mark = x->base + at;
    x->pos = at;
}

// Character data from pos to the next '<': a run of whitespace first, which
// yields no event if a tag follows (fed in pieces, it is kept in text in
// case text follows), then the decoded run. 0 when the run ended without
// an event, else the event.
__attribute__((always_inline)) inline int text_run(kolv_xml *x)
{
    const char *b = x->buf;
    const size_t n = x->len;
    size_t p = x->pos;
    if (!x->run_text) {
        size_t e = skip_ws(b, p, n);
        if (x->depth > 0 && !x->ws_over && e > p) {
            if (x->text.n + (e - p) > KOLV_XML_MAX_TEXT)
                x->ws_over = 1;
            else if (kolv_buf_add(&x->text, b + p, e - p) != 0)
                return fail_doc(x, "out of memory", x->mark);
        }
        x->pos = p = e;
        if (p == n && !x->final)
            return hold(x);
        if (p == n || b[p] == '<') {
            x->mode = M_NONE;
            return 0;
        }
        if (x->depth == 0)
            return fail_doc(x, "text outside the root element", x->mark);
        if (x->ws_over)
            return fail_doc(x, "text run too long", x->mark);
        x->run_text = 1;
    }
    const char *msg = nullptr;
    size_t k = decode_text(x, b + p, n - p, true, x->final, &msg);
    if (k == NONE)
        return fail_doc(x, msg, x->mark);
    x->pos = p += k;
    if (p < n ? b[p] == '<' : x->final) {
        x->mode = M_NONE;
        return KOLV_XML_TEXT;
    }
    return hold(x);
}

// A CDATA section from pos on. Its refusals (a NUL, too much text) are those
// of the whole section, reported once its end is found, as a section without
// an end is refused for that first.
int cdata(kolv_xml *x)
{
    const char *b = x->buf;
    const size_t n = x->len;
    size_t p = x->pos;
    size_t e = find_close(b, p, n, "]]>", 3);
    bool closed = e != NONE;
    // Unless closed, the last two bytes may begin the terminator.
    size_t end = closed ? e : x->final ? n : n - p > 2 ? n - 2 : p;
    if (x->pend_err) {
        p = end;
    } else if (end > p) {
        const char *msg = nullptr;
        size_t k = decode_text(x, b + p, end - p, false, closed || x->final, &msg);
        if (k == NONE && strcmp(msg, "out of memory") == 0)
            return fail_doc(x, msg, x->mark);
        if (k == NONE)
            x->pend_err = msg;
        p = k == NONE ? end : p + k;
    }
    x->pos = p;
    if (!closed)
        return x->final ? fail_doc(x, "unterminated CDATA section", x->mark) : hold(x);
    x->pos = e + 3;
    x->mode = M_NONE;
    if (x->pend_err)
        return fail_doc(x, x->pend_err, x->mark);
    return x->text.n > 0 ? KOLV_XML_TEXT : 0;
}

// A comment or processing instruction from pos on, skipped up to its end.
int skip_to_close(kolv_xml *x)
{
    bool pi = x->mode == M_PI;
    const char *tail = pi ? "?>" : "-->";
    size_t tl = pi ? 2 : 3;
    size_t e = find_close(x->buf, x->pos, x->len, tail, tl);
    if (e != NONE) {
        x->pos = e + tl;
        x->mode = M_NONE;
        return 0;
    }
    if (x->final)
        return fail_doc(x, pi ? "unterminated processing instruction" : "unterminated comment",
                        x->mark);
    // The terminator may begin in the last bytes.
    if (x->len - x->pos > tl - 1)
        x->pos = x->len - (tl - 1);
    return hold(x);
}

// True when the avail bytes at b are a proper prefix of lit.
bool may_become(const char *b, size_t avail, const char *lit)
{
    return avail < strlen(lit) && memcmp(b, lit, avail) == 0;
}

void begin_skip(kolv_xml *x, int mode, size_t lt, size_t from)
{
    x->mode = mode;
    x->mark = x->base + lt;
    x->pos = from;
}

// Reads from pos up to the next event or construct. 0 when the loop goes
// on, else the event.
__attribute__((always_inline)) inline int markup(kolv_xml *x)
{
    const char *b = x->buf;
    const size_t n = x->len;
    size_t run = x->pos;
    size_t p = skip_ws(b, run, n);
    if (p == n) {
        if (x->final)
            return end_of_document(x);
        x->text.n = 0;
        begin_run(x, run, false);
        return text_run(x);
    }
    if (b[p] != '<') {
        if (x->depth == 0)
            return fail(x, "text outside the root element", run);
        // A run read whole, the usual case, needs none of the run's state.
        x->text.n = 0;
        const char *msg = nullptr;
        size_t k = decode_text(x, b + run, n - run, true, x->final, &msg);
        if (k == NONE)
            return fail(x, msg, run);
        size_t e = run + k;
        if (e < n ? b[e] == '<' : x->final) {
            x->pos = e;
            return KOLV_XML_TEXT;
        }
        begin_run(x, run, true);
        x->pos = e;
        return hold(x);
    }
    // Tags first: they are nearly every construct of a listing.
    size_t left = n - p;
    if (left < 2 && !x->final)
        return wait_for_tag(x, p);
    char c = left >= 2 ? b[p + 1] : '\0';
    if (c == '/')
        return end_tag(x, p);
    if (c != '?' && c != '!')
        return start_tag(x, p);
    if (c == '?') {
        begin_skip(x, M_PI, p, p + 2);
        return 0;
    }
    if (!x->final && (may_become(b + p, left, "<!--") || may_become(b + p, left, "<![CDATA[")))
        return wait_for_tag(x, p);
    if (left >= 4 && memcmp(b + p, "<!--", 4) == 0) {
        begin_skip(x, M_COMMENT, p, p + 4);
        return 0;
    }
    if (left >= 9 && memcmp(b + p, "<![CDATA[", 9) == 0) {
        if (x->depth == 0)
            return fail(x, "CDATA outside the root element", p);
        begin_skip(x, M_CDATA, p, p + 9);
        x->text.n = 0;
        x->pend_err = nullptr;
        return 0;
    }
    // DOCTYPE, ENTITY and every other declaration: nothing of them is
    // read, so no entity can be defined, expanded or fetched.
    return fail(x, "DTD or markup declaration rejected (XXE guard)", p);
}

// Goes on from an unfinished construct, a tag waiting for more bytes or the
// declaration still to be read, up to the next event.
int resume(kolv_xml *x)
{
    if (x->retry) {
        if (!x->final && x->len - x->pos < x->retry)
            return KOLV_XML_MORE;
        x->retry = 0;
    }
    if (x->mode == M_WAIT)
        x->mode = M_NONE;
    if (x->mode == M_DECL) {
        int rc = read_declaration(x);
        if (rc)
            return rc;
    }
    for (;;) {
        int ev;
        switch (x->mode) {
        case M_NONE: ev = markup(x); break;
        case M_RUN: ev = text_run(x); break;
        case M_CDATA: ev = cdata(x); break;
        default: ev = skip_to_close(x); break;
        }
        if (ev)
            return ev;
    }
}

}  // namespace

void kolv_xml_begin(kolv_xml *x)
{
    memset(x, 0, sizeof *x);
    x->buf = "";
    x->mode = M_DECL;
}

int kolv_xml_init(kolv_xml *x, const char *buf, size_t len)
{
    kolv_xml_begin(x);
    x->buf = buf ? buf : "";
    x->len = buf ? len : 0;
    x->final = 1;
    return read_declaration(x);
}

int kolv_xml_feed(kolv_xml *x, const char *piece, size_t n)
{
    if (x->err[0])
        return KOLV_XML_ERROR;
    if (!piece)
        n = 0;
    int rc;
    if (x->latin1) {
        rc = add_latin1(&x->win, piece, n);
    } else if (x->len == 0) {
        // Nothing held: the piece is read where it is.
        x->buf = piece ? piece : "";
        x->len = n;
        x->pos = 0;
        return 0;
    } else {
        rc = n ? kolv_buf_add(&x->win, piece, n) : 0;
    }
    if (rc != 0)
        return fail(x, "out of memory", x->len);
    x->buf = x->win.p ? x->win.p : "";
    x->len = x->win.n;
    return 0;
}

void kolv_xml_finish(kolv_xml *x)
{
    x->final = 1;
}

int kolv_xml_next(kolv_xml *x)
{
    if (x->err[0])
        return KOLV_XML_ERROR;
    if (x->pending_end) {
        x->pending_end = 0;
        pop(x);
        x->local = x->qname[x->depth] + x->qlocal[x->depth];
        x->local_len = x->qlen[x->depth] - x->qlocal[x->depth];
        return KOLV_XML_END;
    }
    if (x->mode == M_NONE) {
        int ev = markup(x);
        if (ev)
            return ev;
    }
    return resume(x);
}

int kolv_xml_local_is(const kolv_xml *x, const char *lower_name)
{
    size_t n = strlen(lower_name);
    if (n != x->local_len)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (kolv_ascii_lower((unsigned char)x->local[i]) != (unsigned char)lower_name[i])
            return 0;
    return 1;
}

void kolv_xml_free(kolv_xml *x)
{
    kolv_buf_free(&x->win);
    kolv_free(x->names);
    x->names = nullptr;
    kolv_buf_free(&x->text);
}

}  // namespace kolv
