// Named properties: their names, the bodies that carry them and the reader
// of the answers about them, on the guarded pull parser the listing reader
// uses, with the same bounds.
#include "kolv_dav_props.h"

#include <stdio.h>
#include <string.h>

#include "kolv.h"
#include "kolv_xml.h"

namespace kolv {

namespace {

// Element names are limited to ASCII letters, digits, '_', '-' and '.', with a letter or '_'
// first. add_element relies on this when it writes the local name into a tag unescaped; a wider
// set here would need a fresh look there.
bool name_start(unsigned char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

bool name_char(unsigned char ch)
{
    return name_start(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}

// Serves both attribute values and element text, hence the quote as well. A CR goes out as a
// character reference because an XML parser turns a raw one into LF. Tab and LF pass unchanged,
// which suits text but not attributes, so kolv_prop_name_parse keeps them out of namespaces.
int add_escaped(kolv_buf *out, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const char *rep = s[i] == '<'    ? "&lt;"
                          : s[i] == '>'  ? "&gt;"
                          : s[i] == '&'  ? "&amp;"
                          : s[i] == '"'  ? "&quot;"
                          : s[i] == '\r' ? "&#13;"
                                         : nullptr;
        if (rep ? kolv_buf_adds(out, rep) : kolv_buf_addc(out, s[i]))
            return -1;
    }
    return 0;
}

// <local xmlns="ns"/> or, with a value, <local xmlns="ns">value</local>.
int add_element(kolv_buf *out, const kolv_prop_name &p, const char *value)
{
    // The chain stops at the first append that fails, so after -1 out may end in the middle of an
    // element.
    if (kolv_buf_addc(out, '<') || kolv_buf_add(out, p.local, p.local_len) ||
        kolv_buf_adds(out, " xmlns=\"") || add_escaped(out, p.ns, p.ns_len))
        return -1;
    if (!value)
        return kolv_buf_adds(out, "\"/>");
    return kolv_buf_adds(out, "\">") || add_escaped(out, value, strlen(value)) ||
                   kolv_buf_adds(out, "</") || kolv_buf_add(out, p.local, p.local_len) ||
                   kolv_buf_addc(out, '>')
               ? -1
               : 0;
}

struct reader {
    kolv_xml x;
    const kolv_prop_name *names;
    int n;
    kolv_prop_values *v;
    kolv_diag *d;
    // The depth of each open element, 0 when it is not open. The root has depth 1, so 0 never
    // matches a real element.
    int depth, response, propstat, prop, responses;
    int cap;  // index of the name being captured, or -1
    // cap_long is 0 while the value is being stored, 1 once it passed KOLV_PROP_VALUE_MAX, and 2
    // when memory ran out while noting a child element.
    int cap_depth, cap_long;
    kolv_buf children;  // "<name/>" of the captured value's child elements
    int in_status;
    kolv_buf status;
    unsigned long in_block;  // bit i: name i appeared in the open propstat
};

// Both sides are folded, since the names come from the caller and may hold capitals. The namespace
// is not compared.
bool local_is(const kolv_xml &x, const char *p, size_t n)
{
    if (x.local_len != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (kolv_ascii_lower((unsigned char)x.local[i]) != kolv_ascii_lower((unsigned char)p[i]))
            return false;
    return true;
}

// Takes the three digits after the first run of spaces: "HTTP/1.1 404 Not Found" gives 4 * 100 + 0
// * 10 + 4 = 404. Anything unreadable becomes 999, which end_propstat treats as a failure. The
// tests run left to right, so a short text stops at its NUL before a later byte is read.
int status_of(const kolv_buf &b)
{
    const char *sp = b.p ? strchr(b.p, ' ') : nullptr;
    while (sp && *sp == ' ')
        sp++;
    if (!sp || sp[0] < '1' || sp[0] > '5' || sp[1] < '0' || sp[1] > '9' || sp[2] < '0' ||
        sp[2] > '9')
        return 999;
    return (sp[0] - '0') * 100 + (sp[1] - '0') * 10 + (sp[2] - '0');
}

int oom(char *err, size_t errn)
{
    snprintf(err, errn, "out of memory");
    return KOLV_ERR_OOM;
}

void on_start(reader *s)
{
    s->depth++;
    if (s->cap >= 0) {
        // Only direct children are noted, by local name and without attributes or content; deeper
        // elements just move the depth.
        if (s->depth == s->cap_depth + 1 && !s->cap_long &&
            (kolv_buf_addc(&s->children, '<') ||
             kolv_buf_add(&s->children, s->x.local, s->x.local_len) ||
             kolv_buf_adds(&s->children, "/>")))
            s->cap_long = 2;  // out of memory, reported at the end of the value
        return;
    }
    if (s->depth == 2 && local_is(s->x, "response", 8)) {
        // Equality with 2 gives one warning however many responses follow. With response left at
        // 0, nothing inside the extra ones matches the branches below.
        if (++s->responses == 2)
            kolv_warn(s->d, "a second response in the answer ignored");
        s->response = s->responses == 1 ? s->depth : 0;
    } else if (s->response && s->depth == s->response + 1 && local_is(s->x, "propstat", 8)) {
        s->propstat = s->depth;
        // Names and status belong to one block; carried over, they would give this block's status
        // to properties of the previous one.
        s->in_block = 0;
        s->status.n = 0;
    } else if (s->propstat && s->depth == s->propstat + 1) {
        if (local_is(s->x, "prop", 4))
            s->prop = s->depth;
        else if (local_is(s->x, "status", 6))
            s->in_status = 1;
    } else if (s->prop && s->depth == s->prop + 1) {
        // The first matching name takes the element. Its text is emptied here, so a property that
        // appears again replaces the earlier value instead of extending it.
        for (int i = 0; i < s->n; i++) {
            if (local_is(s->x, s->names[i].local, s->names[i].local_len)) {
                s->cap = i;
                s->cap_depth = s->depth;
                s->cap_long = 0;
                s->children.n = 0;
                s->v->text[i].n = 0;
                s->in_block |= 1ul << i;
                break;
            }
        }
    }
}

// Text at any depth below the captured element is appended, so a value <a>x</a><b>y</b> is kept as
// "xy". A status piece that would take the total past 64 bytes is left out.
int on_text(reader *s)
{
    const kolv_buf &t = s->x.text;
    if (s->in_status && s->status.n + t.n <= 64 && kolv_buf_add(&s->status, t.p, t.n))
        return KOLV_ERR_OOM;
    if (s->cap < 0 || s->cap_long)
        return KOLV_OK;
    kolv_buf *b = &s->v->text[s->cap];
    if (b->n + t.n > KOLV_PROP_VALUE_MAX) {
        s->cap_long = 1;
        return KOLV_OK;
    }
    return kolv_buf_add(b, t.p, t.n) ? KOLV_ERR_OOM : KOLV_OK;
}

int end_value(reader *s)
{
    int i = s->cap;
    s->cap = -1;
    kolv_buf *b = &s->v->text[i];
    if (s->cap_long == 2)
        return KOLV_ERR_OOM;
    if (s->cap_long) {
        kolv_warn(s->d, "value of property %.*s longer than %u bytes ignored",
                  (int)(s->names[i].local_len > 64 ? 64 : s->names[i].local_len), s->names[i].local,
                  (unsigned)KOLV_PROP_VALUE_MAX);
        b->n = 0;
        // With its bit cleared the name counts as absent from this block, and end_propstat leaves
        // its status untouched.
        s->in_block &= ~(1ul << i);
        return KOLV_OK;
    }
    // A value made of empty elements only is represented by their names: <collection/> inside
    // resourcetype yields the text "<collection/>". Any text at all takes precedence over this
    // list.
    if (b->n == 0 && s->children.n && kolv_buf_add(b, s->children.p, s->children.n))
        return KOLV_ERR_OOM;
    return kolv_buf_add(b, "", 0) ? KOLV_ERR_OOM : KOLV_OK;  // NUL-terminated even when empty
}

// The names of a property-status block take its status; a block that
// failed leaves no value behind.
void end_propstat(reader *s)
{
    // Decided at the end of the block because status may come before or after prop. A block
    // without status text counts as 200.
    int st = s->status.n ? status_of(s->status) : 200;
    for (int i = 0; i < s->n; i++) {
        if (!(s->in_block & (1ul << i)))
            continue;
        s->v->status[i] = st;
        if (st < 200 || st > 299)
            s->v->text[i].n = 0;
    }
    s->propstat = 0;
}

// The stored depths are those on_start saw after counting the element, so the comparisons must run
// before depth is lowered.
int on_end(reader *s)
{
    int rc = KOLV_OK;
    if (s->cap >= 0 && s->depth == s->cap_depth)
        rc = end_value(s);
    else if (s->in_status && s->depth == s->propstat + 1)
        s->in_status = 0;
    else if (s->depth == s->prop)
        s->prop = 0;
    else if (s->depth == s->propstat)
        end_propstat(s);
    else if (s->depth == s->response)
        s->response = 0;
    s->depth--;
    return rc;
}

int read_all(reader *s, char *err, size_t errn)
{
    for (;;) {
        int ev = kolv_xml_next(&s->x), rc = KOLV_OK;
        if (ev == KOLV_XML_EOF)
            break;
        if (ev == KOLV_XML_ERROR) {
            if (strncmp(s->x.err, "out of memory", 13) == 0)
                return oom(err, errn);
            snprintf(err, errn, "XML: %s", s->x.err);
            return KOLV_ERR_XML;
        }
        if (ev == KOLV_XML_START) {
            // on_start runs first, as it raises depth to 1 for the root, which the next test
            // needs.
            on_start(s);
            if (s->depth == 1 && !local_is(s->x, "multistatus", 11)) {
                snprintf(err, errn, "XML: root element is not a DAV multistatus");
                return KOLV_ERR_XML;
            }
        } else if (ev == KOLV_XML_END) {
            rc = on_end(s);
        } else if (ev == KOLV_XML_TEXT) {
            rc = on_text(s);
        }
        // on_end and on_text fail only with KOLV_ERR_OOM, so every non-zero rc is reported as
        // such; a new failure code from them would need its own branch.
        if (rc)
            return oom(err, errn);
    }
    if (s->x.bad_utf8)
        kolv_warn(s->d, "%u invalid UTF-8 sequence(s) replaced by U+FFFD", s->x.bad_utf8);
    return KOLV_OK;
}

}  // namespace

// Accepts "local", placed in "DAV:", or "{ns}local": "{urn:x}color" gives ns "urn:x" (5 bytes) and
// local "color" (5 bytes). Nothing is copied: out points into text, which must outlive it. After
// -1, out may be partly filled.
int kolv_prop_name_parse(const char *text, kolv_prop_name *out)
{
    if (!text)
        return -1;
    size_t len = strlen(text);
    if (len == 0 || len > KOLV_PROP_NAME_MAX)
        return -1;
    out->ns = "DAV:";
    out->ns_len = 4;
    out->local = text;
    if (text[0] == '{') {
        const char *close = strchr(text, '}');
        if (!close)
            return -1;
        out->ns = text + 1;
        out->ns_len = (size_t)(close - text - 1);
        out->local = close + 1;
        if (memchr(out->ns, '{', out->ns_len) || !kolv_prop_value_ok(out->ns, out->ns_len))
            return -1;
        // kolv_prop_value_ok lets these three through, but the namespace is written as an
        // attribute value, where a parser turns raw tabs and line breaks into spaces and so
        // changes the name.
        for (size_t i = 0; i < out->ns_len; i++)
            if (out->ns[i] == '\t' || out->ns[i] == '\n' || out->ns[i] == '\r')
                return -1;
    }
    out->local_len = strlen(out->local);
    if (out->local_len == 0 || !name_start((unsigned char)out->local[0]))
        return -1;
    for (size_t i = 1; i < out->local_len; i++)
        if (!name_char((unsigned char)out->local[i]))
            return -1;
    return 0;
}

// XML 1.0 cannot carry the other control characters below 0x20, even as references, so they are
// refused instead of escaped. The UTF-8 check matches the encoding the request bodies declare.
int kolv_prop_value_ok(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = (unsigned char)s[i];
        if ((ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || ch == 0x7F)
            return 0;
    }
    return kolv_utf8_valid(s, n);
}

int kolv_props_find_body(const kolv_prop_name *names, int n, kolv_buf *out)
{
    if (kolv_buf_adds(out, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                           "<D:propfind xmlns:D=\"DAV:\"><D:prop>"))
        return -1;
    // Each element declares its own default namespace, so caller namespaces cannot clash with the
    // D prefix or with one another.
    for (int i = 0; i < n; i++)
        if (add_element(out, names[i], nullptr))
            return -1;
    return kolv_buf_adds(out, "</D:prop></D:propfind>");
}

// A null value asks for removal, while an empty string sets the property to an empty value.
int kolv_props_patch_body(const kolv_prop_name *name, const char *value, kolv_buf *out)
{
    const char *verb = value ? "set" : "remove";
    return kolv_buf_adds(out, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                              "<D:propertyupdate xmlns:D=\"DAV:\"><D:") ||
                   kolv_buf_adds(out, verb) || kolv_buf_adds(out, "><D:prop>") ||
                   add_element(out, *name, value) || kolv_buf_adds(out, "</D:prop></D:") ||
                   kolv_buf_adds(out, verb) || kolv_buf_adds(out, "></D:propertyupdate>")
               ? -1
               : 0;
}

void kolv_prop_values_free(kolv_prop_values *v)
{
    for (kolv_buf &b : v->text)
        kolv_buf_free(&b);
}

// The answer reader tells properties apart by case-folded local name alone, so "{a}color" and
// "{b}Color" collide and give 0. Asked for together, both answers would land in the first one's
// slot.
int kolv_props_distinct(const kolv_prop_name *names, int n)
{
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (names[i].local_len == names[j].local_len &&
                kolv_ascii_ncasecmp(names[i].local, names[j].local, names[i].local_len) == 0)
                return 0;
    return 1;
}

// v is not reset here: a name the answer leaves out keeps the status and text it had before the
// call. The texts stay with the caller, who releases them with kolv_prop_values_free.
int kolv_props_parse(const char *body, size_t len, const kolv_prop_name *names, int n,
                     kolv_prop_values *v, kolv_diag *d, char *err, size_t errn)
{
    reader s;
    memset(&s, 0, sizeof s);
    s.names = names;
    // Names beyond KOLV_PROPS_MAX are ignored. The limit must not exceed the bits of in_block,
    // which has one per name.
    s.n = n < KOLV_PROPS_MAX ? n : KOLV_PROPS_MAX;
    s.v = v;
    s.d = d;
    // The zero left by memset would mean that the first name is being captured.
    s.cap = -1;
    int rc;
    if (kolv_xml_init(&s.x, body, len) != 0) {
        snprintf(err, errn, "XML: %s", s.x.err);
        rc = KOLV_ERR_XML;
    } else {
        rc = read_all(&s, err, errn);
    }
    kolv_xml_free(&s.x);
    kolv_buf_free(&s.children);
    kolv_buf_free(&s.status);
    return rc;
}

}  // namespace kolv
