// The reader runs RapidJSON's SAX parser in situ over a copy of the text:
// strings are decoded into that copy, so a document costs three
// allocations (record, copy, value array) however many strings it holds,
// and the parser itself allocates nothing. The text is checked as UTF-8 in
// advance instead of by the parser, whose own check reads past the end of a
// text that stops inside a multi-byte sequence.
#include "kolv_json_read.h"

#include <string.h>

#include "kolv_json_rapid.h"
#include "kolv_util.h"

namespace kolv {

struct kolv_jdoc {
    char *text;  // the copy that keys and strings point into
    size_t text_len;
    kolv_jval *v;  // the values in document order, each followed by its subtree
    size_t n;
    size_t cap;
};

namespace {

// RapidJSON counts string bytes in 32 bits; larger texts are refused.
constexpr size_t MAX_TEXT = 0xFFFFFFFEu;

// Receives the parser's events and appends one value per event. Returning
// false stops the parse.
struct builder {
    kolv_jdoc *d;
    bool oom = false;
    size_t open[KOLV_JSON_MAX_DEPTH] = {};  // indices of the open containers
    int depth = 0;
    const char *key = nullptr;  // key of the member whose value comes next
    size_t klen = 0;

    explicit builder(kolv_jdoc *doc) : d(doc) {}

    kolv_jval *push(kolv_jtype t)
    {
        if (d->n == d->cap) {
            size_t cap = d->cap ? d->cap * 2 : 16;
            void *p = cap < ((size_t)-1) / sizeof(kolv_jval)
                          ? kolv_realloc(d->v, cap * sizeof(kolv_jval))
                          : nullptr;
            if (!p) {
                oom = true;
                return nullptr;
            }
            d->v = (kolv_jval *)p;
            d->cap = cap;
        }
        kolv_jval *v = &d->v[d->n++];
        memset(v, 0, sizeof *v);
        v->type = t;
        v->key = key;
        v->klen = klen;
        v->span = 1;
        key = nullptr;
        klen = 0;
        return v;
    }

    bool sint(int64_t i)
    {
        if (i >= 0)
            return uint(i);
        kolv_jval *v = push(KOLV_JSINT);
        return v && (v->i = i, true);
    }
    bool uint(uint64_t u)
    {
        kolv_jval *v = push(KOLV_JUINT);
        return v && (v->u = u, true);
    }
    bool start(kolv_jtype t)
    {
        if (depth == KOLV_JSON_MAX_DEPTH)
            return false;
        size_t at = d->n;
        if (!push(t))
            return false;
        open[depth++] = at;
        return true;
    }
    bool end(rapidjson::SizeType count)
    {
        size_t at = open[--depth];
        d->v[at].len = count;
        d->v[at].span = d->n - at;
        return true;
    }

    // The handler interface of RapidJSON.
    bool Null() { return push(KOLV_JNULL) != nullptr; }
    bool Bool(bool b)
    {
        kolv_jval *v = push(KOLV_JBOOL);
        return v && (v->b = b, true);
    }
    bool Int(int i) { return sint(i); }
    bool Uint(unsigned u) { return uint(u); }
    bool Int64(int64_t i) { return sint(i); }
    bool Uint64(uint64_t u) { return uint(u); }
    bool Double(double x)
    {
        // RapidJSON refuses exponents above 308 but lets a number just past
        // the largest double (3E308) through as infinity.
        if (!__builtin_isfinite(x))
            return false;
        kolv_jval *v = push(KOLV_JREAL);
        return v && (v->d = x, true);
    }
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return false; }
    // The parser lets a lone low surrogate escape through as invalid UTF-8.
    bool String(const char *s, rapidjson::SizeType n, bool)
    {
        if (!kolv_utf8_valid(s, n))
            return false;
        kolv_jval *v = push(KOLV_JSTR);
        return v && (v->s = s, v->len = n, true);
    }
    bool Key(const char *s, rapidjson::SizeType n, bool)
    {
        if (!kolv_utf8_valid(s, n))
            return false;
        key = s;
        klen = n;
        return true;
    }
    bool StartObject() { return start(KOLV_JOBJ); }
    bool EndObject(rapidjson::SizeType count) { return end(count); }
    bool StartArray() { return start(KOLV_JARR); }
    bool EndArray(rapidjson::SizeType count) { return end(count); }
};

}  // namespace

void kolv_json_doc_free(kolv_jdoc *d)
{
    if (!d)
        return;
    // The handler's settings carry the password.
    if (d->text)
        kolv_wipe(d->text, d->text_len);
    kolv_free(d->text);
    kolv_free(d->v);
    kolv_free(d);
}

kolv_jdoc *kolv_json_read(const char *s, size_t n, int *why)
{
    int ignored;
    if (!why)
        why = &ignored;
    *why = KOLV_JREAD_INVALID;
    // A raw NUL would end the in-situ parse early and hide what follows.
    if (!s || n > MAX_TEXT || memchr(s, 0, n) || !kolv_utf8_valid(s, n))
        return nullptr;

    *why = KOLV_JREAD_OOM;
    kolv_jdoc *d = (kolv_jdoc *)kolv_malloc(sizeof *d);
    if (!d)
        return nullptr;
    memset(d, 0, sizeof *d);
    d->text = (char *)kolv_malloc(n + 1);
    if (!d->text) {
        kolv_json_doc_free(d);
        return nullptr;
    }
    d->text_len = n;
    memcpy(d->text, s, n);
    d->text[n] = '\0';

    builder b(d);
    kolv_rj_heap heap;
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, kolv_rj_heap> reader(&heap);
    rapidjson::InsituStringStream in(d->text);
    // Without kParseStopWhenDoneFlag the parse fails on anything after the
    // root value; without the validation flag it never reads past the copy.
    rapidjson::ParseResult pr = reader.Parse<rapidjson::kParseInsituFlag>(in, b);
    if (pr.IsError()) {
        if (!b.oom)
            *why = KOLV_JREAD_INVALID;
        kolv_json_doc_free(d);
        return nullptr;
    }
    *why = KOLV_JREAD_OK;
    return d;
}

const kolv_jval *kolv_json_root(const kolv_jdoc *d)
{
    return d && d->n ? d->v : nullptr;
}

const kolv_jval *kolv_json_first(const kolv_jval *c)
{
    if (!c || (c->type != KOLV_JOBJ && c->type != KOLV_JARR) || c->span < 2)
        return nullptr;
    return c + 1;
}

const kolv_jval *kolv_json_next(const kolv_jval *c, const kolv_jval *it)
{
    if (!c || !it)
        return nullptr;
    const kolv_jval *n = it + it->span;
    return n < c + c->span ? n : nullptr;
}

const kolv_jval *kolv_json_get(const kolv_jval *obj, const char *key)
{
    if (!obj || obj->type != KOLV_JOBJ || !key)
        return nullptr;
    size_t k = strlen(key);
    for (const kolv_jval *m = kolv_json_first(obj); m; m = kolv_json_next(obj, m))
        if (m->klen == k && memcmp(m->key, key, k) == 0)
            return m;
    return nullptr;
}

}  // namespace kolv
