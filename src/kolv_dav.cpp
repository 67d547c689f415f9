// Multistatus reader. No tree is built: the parse keeps only the depths at
// which the current response, property-status block, property block and
// resource-type element are open, the text of the one element being
// captured, and two property scopes (the open block, not yet accepted, and
// the response, holding what accepted blocks gave). Captured text moves
// between capture, block and response by swapping buffers, so after warm-up
// a listing allocates only for its items and their arena strings.
#include "kolv_dav.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kolv.h"
#include "kolv_alloc.h"
#include "kolv_util_date.h"
#include "kolv_xml.h"

namespace kolv {

namespace {

enum {
    F_NONE = 0,
    F_HREF,
    F_RSTATUS,
    F_PSTATUS,
    F_LENGTH,
    F_CTYPE,
    F_ETAG,
    F_DNAME,
    F_LASTMOD,
    F_CREATED,
    F_ISCOL,
    F_HIDDEN,
    F_COUNT
};

// Longest local name shown in a warning; longer ones are shown empty.
constexpr size_t LOCAL_NAME_MAX = 22;
constexpr int UNREADABLE_STATUS = 999;

struct map_row {
    const char *name;
    size_t len;
    int field;
};

// Kept by hand: the formatter spreads a braced macro body over four lines.
// clang-format off
#define ROW(name, field) {name, sizeof name - 1, field}
constexpr map_row map[] = {
    ROW("getcontentlength", F_LENGTH), ROW("getcontenttype", F_CTYPE),
    ROW("getetag", F_ETAG),            ROW("displayname", F_DNAME),
    ROW("getlastmodified", F_LASTMOD), ROW("creationdate", F_CREATED),
    ROW("iscollection", F_ISCOL),      ROW("hidden", F_HIDDEN),
    ROW("ishidden", F_HIDDEN),
};
#undef ROW
// clang-format on

struct props {
    kolv_buf v[F_COUNT];
    unsigned char set[F_COUNT];
    int has_rt;
    int rt_col;
};

struct dav {
    kolv_xml x;
    kolv_items *out;
    kolv_diag *d;
    int depth;
    int response;
    int propstat;
    int prop;
    int rtype;
    int cap_field;
    int cap_depth;
    int cap_overflow;
    kolv_buf cap;
    props item;
    props pend;
    int pstatus;
    int rstatus;
    unsigned long responses;
    unsigned long max_responses;  // 0: no cap
    int warned_outside;
    int ended;  // the document ended; its closing warnings are out
    int rc;     // what ended a streamed reading, returned again
    kolv_dav_entry_fn fn;
    void *user;
    char *err;
    size_t errn;
};

bool is_ws(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

__attribute__((format(printf, 3, 4))) int fail(dav *s, int code, const char *fmt, ...)
{
    if (s->err && s->errn) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(s->err, s->errn, fmt, ap);
        va_end(ap);
    }
    return code;
}

int oom(dav *s)
{
    return fail(s, KOLV_ERR_OOM, "out of memory");
}

// The pull parser reports its own exhausted memory as one of its errors;
// it is still exhausted memory, not a malformed answer.
int xml_fail(dav *s)
{
    if (strncmp(s->x.err, "out of memory", 13) == 0)
        return oom(s);
    return fail(s, KOLV_ERR_XML, "XML: %s", s->x.err);
}

// The local name of the element just started, compared without copying:
// most comparisons end at the length, and A-Z are folded only then.
struct lname {
    const char *p;
    size_t n;
};

uint64_t load8(const char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

uint64_t load4(const char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// v with the bytes A-Z made lower case and every other byte unchanged.
uint64_t fold_word(uint64_t v)
{
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t low7 = v & ~highs;
    uint64_t from_a = low7 + ones * (0x80 - 'A'), past_z = low7 + ones * (0x80 - 'Z' - 1);
    uint64_t upper = (from_a ^ past_z) & ~v & highs;
    return v | (upper >> 2);
}

// Element names are compared in every event: a word at a time (the last
// word overlapping the one before) rather than a byte.
bool folded_eq(const char *a, const char *lower, size_t n)
{
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (fold_word(load8(a + i)) != load8(lower + i))
                return false;
        return fold_word(load8(a + n - 8)) == load8(lower + n - 8);
    }
    if (n >= 4)
        return fold_word(load4(a)) == load4(lower) &&
               fold_word(load4(a + n - 4)) == load4(lower + n - 4);
    for (size_t i = 0; i < n; i++)
        if (kolv_ascii_lower((unsigned char)a[i]) != (unsigned char)lower[i])
            return false;
    return true;
}

template<size_t N> bool is(lname a, const char (&lit)[N])
{
    return a.n == N - 1 && folded_eq(a.p, lit, N - 1);
}

int field_of(lname name)
{
    for (const map_row &r : map)
        if (name.n == r.len && folded_eq(name.p, r.name, r.len))
            return r.field;
    return F_NONE;
}

// The bounds of s[0..n) without surrounding space, tab, LF and CR.
void trim(const char **p, size_t *n)
{
    const char *b = *p, *e = *p + *n;
    while (b < e && is_ws(*b))
        b++;
    while (e > b && is_ws(e[-1]))
        e--;
    *p = b;
    *n = (size_t)(e - b);
}

// Trims a captured text in place, keeping it NUL-terminated.
void trim_buf(kolv_buf *b)
{
    if (!b->n)
        return;
    const char *p = b->p;
    size_t n = b->n;
    trim(&p, &n);
    memmove(b->p, p, n);
    b->n = n;
    b->p[n] = '\0';
}

// 1 and the value in *out for true/false/1/0 (any case), else 0.
int bool_text(const char *p, size_t n, int *out)
{
    trim(&p, &n);
    if ((n == 4 && kolv_ascii_ncasecmp(p, "true", 4) == 0) || (n == 1 && *p == '1'))
        *out = 1;
    else if ((n == 5 && kolv_ascii_ncasecmp(p, "false", 5) == 0) || (n == 1 && *p == '0'))
        *out = 0;
    else
        return 0;
    return 1;
}

// The code of a status line such as "HTTP/1.1 207 Multi-Status": the three
// digits after the first word; 0 when there are none.
int status_code(const char *p, size_t n)
{
    const char *sp = n ? (const char *)memchr(p, ' ', n) : nullptr;
    if (!sp)
        return 0;
    while (*sp == ' ')
        sp++;
    const char *end;
    int64_t code = kolv_digits(sp, &end, INT64_MAX, 3);
    return code >= 0 && end - sp == 3 ? (int)code : 0;
}

bool is_success(int code)
{
    return code >= 200 && code <= 299;
}

// 1 to 19 digits (leading zeros count) whose value fits int64_t; p[n] is
// the terminator.
bool parse_length(const char *p, size_t n, int64_t *out)
{
    const char *end;
    int64_t v = kolv_digits(p, &end, INT64_MAX, 19);
    if (v < 0 || end != p + n)
        return false;
    *out = v;
    return true;
}

void props_clear(props *p)
{
    for (kolv_buf &b : p->v)
        b.n = 0;
    memset(p->set, 0, sizeof p->set);
    p->has_rt = 0;
    p->rt_col = 0;
}

void props_free(props *p)
{
    for (kolv_buf &b : p->v)
        kolv_buf_free(&b);
}

void swap_buf(kolv_buf *a, kolv_buf *b)
{
    kolv_buf t = *a;
    *a = *b;
    *b = t;
}

// Stores the text of v in slot f by taking over its storage; v receives
// the slot's old storage, to be emptied by whoever uses it next.
void props_put(props *p, int f, kolv_buf *v)
{
    swap_buf(&p->v[f], v);
    p->set[f] = 1;
}

void begin_capture(dav *s, int f)
{
    s->cap_field = f;
    s->cap_depth = s->depth;
    s->cap_overflow = 0;
    s->cap.n = 0;
}

void end_capture(dav *s)
{
    int f = s->cap_field;
    s->cap_field = F_NONE;
    s->cap_depth = 0;
    kolv_buf *v = &s->cap;
    if (s->cap_overflow) {
        kolv_warn(s->d, "property value longer than %u bytes ignored",
                  (unsigned)KOLV_DAV_MAX_VALUE);
        if (f == F_HREF) {
            s->item.v[F_HREF].n = 0;
            s->item.set[F_HREF] = 0;
        }
        return;
    }
    switch (f) {
    case F_HREF:
        trim_buf(v);
        if (s->item.set[F_HREF])
            kolv_warn(s->d, "second href in one response ignored");
        else
            props_put(&s->item, F_HREF, v);
        break;
    case F_RSTATUS: s->rstatus = status_code(v->p, v->n); break;
    case F_PSTATUS:
        s->pstatus = status_code(v->p, v->n);
        if (!s->pstatus)
            s->pstatus = UNREADABLE_STATUS;
        break;
    case F_DNAME:
        props_put(&s->pend, F_DNAME, v);  // spaces of a display name are the user's
        break;
    default:
        trim_buf(v);
        props_put(&s->pend, f, v);
        break;
    }
}

// Names the first stray element in a warning, lower-cased; a name too
// long to be one of ours is shown empty.
void warn_outside(dav *s, lname name)
{
    char nm[LOCAL_NAME_MAX + 1];
    size_t n = name.n > LOCAL_NAME_MAX ? 0 : name.n;
    for (size_t i = 0; i < n; i++)
        nm[i] = (char)kolv_ascii_lower((unsigned char)name.p[i]);
    nm[n] = '\0';
    kolv_warn(s->d, "element <%s> outside any response ignored", nm);
    s->warned_outside = 1;
}

int on_start(dav *s)
{
    s->depth++;
    if (s->cap_field != F_NONE)
        return KOLV_OK;  // markup inside a captured value is not ours to read
    lname name = {s->x.local, s->x.local_len};
    if (s->depth == 1) {
        if (!is(name, "multistatus"))
            return fail(s, KOLV_ERR_XML, "XML: root element is not a DAV multistatus");
        return KOLV_OK;
    }

    if (is(name, "response")) {
        if (s->response) {
            kolv_warn(s->d, "nested response ignored");
        } else {
            s->response = s->depth;
            props_clear(&s->item);
            s->rstatus = 0;
        }
    } else if (!s->response) {
        if (!s->warned_outside && !is(name, "responsedescription") && !is(name, "sync-token"))
            warn_outside(s, name);
    } else if (s->depth == s->response + 1) {
        if (is(name, "href")) {
            begin_capture(s, F_HREF);
        } else if (is(name, "status")) {
            begin_capture(s, F_RSTATUS);
        } else if (is(name, "propstat")) {
            s->propstat = s->depth;
            props_clear(&s->pend);
            s->pstatus = 0;
        }
    } else if (s->propstat && s->depth == s->propstat + 1) {
        if (is(name, "status"))
            begin_capture(s, F_PSTATUS);
        else if (is(name, "prop") && !s->prop)
            s->prop = s->depth;
    } else if (s->prop && s->depth == s->prop + 1) {
        if (is(name, "resourcetype")) {
            s->rtype = s->depth;
            s->pend.has_rt = 1;
        } else if (int f = field_of(name)) {
            begin_capture(s, f);
            if (f == F_HIDDEN) {
                // Present even when its text is later discarded as too long.
                s->pend.v[F_HIDDEN].n = 0;
                s->pend.set[F_HIDDEN] = 1;
            }
        }
    } else if (s->rtype && s->depth == s->rtype + 1 && is(name, "collection")) {
        s->pend.rt_col = 1;
    }
    return KOLV_OK;
}

int on_text(dav *s)
{
    if (s->cap_field == F_NONE || s->depth != s->cap_depth || s->cap_overflow)
        return KOLV_OK;
    const kolv_buf &t = s->x.text;
    if (s->cap.n + t.n > KOLV_DAV_MAX_VALUE) {
        s->cap_overflow = 1;
        return KOLV_OK;
    }
    if (s->cap.n == 0) {
        // The usual value arrives in one piece: take the reader's buffer
        // instead of copying it (the reader refills whichever it is given).
        kolv_buf mine = s->cap;
        s->cap = s->x.text;
        s->x.text = mine;
        return KOLV_OK;
    }
    // Dropping the value here would turn exhausted memory into a listing
    // that silently lacks an entry.
    if (kolv_buf_add(&s->cap, t.p, t.n) != 0)
        return oom(s);
    return KOLV_OK;
}

void commit_propstat(dav *s)
{
    if (s->pstatus != 0 && !is_success(s->pstatus))
        return;
    // pend is cleared before its next use, so its slots may take the
    // response's old storage in exchange.
    for (int f = F_LENGTH; f <= F_HIDDEN; f++)
        if (s->pend.set[f])
            props_put(&s->item, f, &s->pend.v[f]);
    if (s->pend.has_rt) {
        s->item.has_rt = 1;
        s->item.rt_col = s->pend.rt_col;
    }
}

// A slot that holds a non-empty value; its text is then NUL-terminated.
const kolv_buf *value(const props &p, int f)
{
    return p.set[f] && p.v[f].n ? &p.v[f] : nullptr;
}

int store(dav *s, size_t *off, const kolv_buf *v)
{
    if (!v)
        return KOLV_OK;
    *off = kolv_items_str(s->out, v->p, v->n);
    return *off == KOLV_OFF_NONE ? oom(s) : KOLV_OK;
}

void read_dates(dav *s, kolv_item *it, const char *h)
{
    if (const kolv_buf *v = value(s->item, F_LASTMOD)) {
        int64_t t = kolv_parse_http_date(v->p);
        if (t < 0) {
            t = kolv_parse_iso8601(v->p, nullptr);
            if (t >= 0)
                kolv_warn(s->d, "%.120s: getlastmodified is ISO 8601, not RFC 1123", h);
            else
                kolv_warn(s->d, "%.120s: getlastmodified '%.40s' rejected", h, v->p);
        }
        it->mtime_ms = t < 0 ? -1 : t;
    }
    if (const kolv_buf *v = value(s->item, F_CREATED)) {
        int no_zone = 0;
        int64_t t = kolv_parse_iso8601(v->p, &no_zone);
        if (t >= 0 && no_zone) {
            kolv_warn(s->d, "%.120s: creationdate without a zone, taken as UTC", h);
        } else if (t < 0) {
            t = kolv_parse_http_date(v->p);
            if (t >= 0)
                kolv_warn(s->d, "%.120s: creationdate is RFC 1123, not ISO 8601", h);
            else
                kolv_warn(s->d, "%.120s: creationdate '%.40s' rejected", h, v->p);
        }
        it->ctime_ms = t < 0 ? -1 : t;
    }
}

void decide_folder(dav *s, kolv_item *it, const kolv_buf *href)
{
    const char *h = href->p;
    it->has_rt = (uint8_t)s->item.has_rt;
    it->rt_col = (uint8_t)s->item.rt_col;
    if (s->item.set[F_ISCOL]) {
        int v;
        if (bool_text(s->item.v[F_ISCOL].p, s->item.v[F_ISCOL].n, &v)) {
            it->has_iscol = 1;
            it->iscol_val = (uint8_t)v;
        } else {
            kolv_warn(s->d, "%.120s: unparseable iscollection ignored", h);
        }
    }
    if (it->has_rt) {
        it->is_col = it->rt_col;
        it->signal = KOLV_SIG_RESOURCETYPE;
        if (it->has_iscol && it->iscol_val != it->rt_col)
            kolv_warn(s->d, "%.120s: resourcetype and iscollection disagree; resourcetype wins", h);
    } else if (it->has_iscol) {
        it->is_col = it->iscol_val;
        it->signal = KOLV_SIG_ISCOLLECTION;
    } else if (h[href->n - 1] == '/') {
        it->is_col = 1;
        it->signal = KOLV_SIG_SLASH;
    } else {
        it->is_col = 0;
        it->signal = KOLV_SIG_DEFAULT;
    }
}

int finish_response(dav *s)
{
    const kolv_buf *href = value(s->item, F_HREF);
    if (!href) {
        kolv_warn(s->d, "response without href dropped");
        return KOLV_OK;
    }
    const char *h = href->p;
    if (s->rstatus != 0 && !is_success(s->rstatus)) {
        kolv_warn(s->d, "response %.120s has status %d: dropped", h, s->rstatus);
        return KOLV_OK;
    }
    if (++s->responses > s->max_responses && s->max_responses)
        return fail(s, KOLV_ERR_XML, "more than %lu responses", s->max_responses);

    kolv_item *it = kolv_items_push(s->out);
    if (!it)
        return oom(s);
    int rc = store(s, &it->href_raw, href);
    if (rc)
        return rc;
    decide_folder(s, it, href);

    if (const kolv_buf *v = value(s->item, F_LENGTH)) {
        if (parse_length(v->p, v->n, &it->length))
            it->has_length = 1;
        else
            kolv_warn(s->d, "%.120s: getcontentlength '%.30s' rejected", h, v->p);
    }
    read_dates(s, it, h);
    if (s->item.set[F_HIDDEN]) {
        int v = 1;  // present but empty or unreadable still means hidden
        bool_text(s->item.v[F_HIDDEN].p, s->item.v[F_HIDDEN].n, &v);
        it->hidden = (uint8_t)v;
    }
    rc = store(s, &it->ctype, value(s->item, F_CTYPE));
    if (!rc)
        rc = store(s, &it->etag, value(s->item, F_ETAG));
    if (!rc)
        rc = store(s, &it->dname_raw, value(s->item, F_DNAME));
    if (!rc && s->fn)
        rc = s->fn(s->user, s->out);
    return rc;
}

int on_end(dav *s)
{
    int d = s->depth;
    int rc = KOLV_OK;
    if (s->cap_field != F_NONE && d == s->cap_depth)
        end_capture(s);
    if (d == s->rtype)
        s->rtype = 0;
    if (d == s->prop)
        s->prop = 0;
    if (d == s->propstat) {
        commit_propstat(s);
        s->propstat = 0;
    }
    if (d == s->response) {
        rc = finish_response(s);
        s->response = 0;
    }
    s->depth--;
    return rc;
}

// Pulls events until the parser has read every byte it was given (then
// KOLV_OK, also at the end of the document) or the reading fails.
int pump(dav *s)
{
    for (;;) {
        int rc;
        switch (kolv_xml_next(&s->x)) {
        case KOLV_XML_START: rc = on_start(s); break;
        case KOLV_XML_END: rc = on_end(s); break;
        case KOLV_XML_TEXT: rc = on_text(s); break;
        case KOLV_XML_MORE: return KOLV_OK;
        case KOLV_XML_EOF:
            if (!s->ended && s->x.bad_utf8)
                kolv_warn(s->d, "%u invalid UTF-8 sequence(s) replaced by U+FFFD", s->x.bad_utf8);
            s->ended = 1;
            return KOLV_OK;
        default: return xml_fail(s);
        }
        if (rc != KOLV_OK)
            return rc;
    }
}

dav *dav_new(kolv_items *out, kolv_diag *d, char *err, size_t errn)
{
    dav *s = (dav *)kolv_malloc(sizeof(dav));
    if (!s)
        return nullptr;
    memset(s, 0, sizeof *s);
    s->out = out;
    s->d = d;
    s->err = err;
    s->errn = errn;
    // A list with strings of unknown origin stays unmarked.
    out->utf8 = out->arena.n == 0 || out->utf8;
    return s;
}

void dav_free(dav *s)
{
    kolv_xml_free(&s->x);
    props_free(&s->item);
    props_free(&s->pend);
    kolv_buf_free(&s->cap);
    kolv_free(s);
}

int no_memory(char *err, size_t errn)
{
    if (err && errn)
        snprintf(err, errn, "out of memory");
    return KOLV_ERR_OOM;
}

}  // namespace

int kolv_dav_parse(const char *body, size_t len, kolv_items *out, kolv_diag *d, char *err,
                   size_t errn)
{
    dav *s = dav_new(out, d, err, errn);
    if (!s)
        return no_memory(err, errn);
    s->max_responses = KOLV_DAV_MAX_RESPONSES;
    int rc = kolv_xml_init(&s->x, body, len) != 0 ? xml_fail(s) : pump(s);
    dav_free(s);
    return rc;
}

struct kolv_dav_reader {
    dav s;
};

kolv_dav_reader *kolv_dav_open(kolv_items *out, kolv_diag *d, char *err, size_t errn,
                               kolv_dav_entry_fn fn, void *user)
{
    dav *s = dav_new(out, d, err, errn);
    if (!s)
        return nullptr;
    kolv_xml_begin(&s->x);
    s->fn = fn;
    s->user = user;
    return (kolv_dav_reader *)s;
}

int kolv_dav_feed(kolv_dav_reader *r, const char *piece, size_t n)
{
    dav *s = &r->s;
    if (s->rc == KOLV_OK)
        s->rc = kolv_xml_feed(&s->x, piece, n) != 0 ? xml_fail(s) : pump(s);
    return s->rc;
}

int kolv_dav_end(kolv_dav_reader *r)
{
    dav *s = &r->s;
    if (s->rc == KOLV_OK) {
        kolv_xml_finish(&s->x);
        s->rc = pump(s);
    }
    return s->rc;
}

void kolv_dav_close(kolv_dav_reader *r)
{
    if (r)
        dav_free(&r->s);
}

}  // namespace kolv
