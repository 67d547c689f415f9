// The strict JSON reader. Invariants: it accepts exactly the texts that a
// reference RFC 8259 recogniser accepts, less those nested deeper than the
// limit and those with numbers out of a double's range; every accepted
// document is a consistent tree whose strings and keys are valid UTF-8; and
// writing the tree out and reading it again gives the same tree.
#include <math.h>

#include <string>

#include "fuzz_check.h"
#include "kolv_json_read.h"

using namespace kolv;

namespace {

// A recursive-descent recogniser of RFC 8259 texts. It notes what the reader
// may refuse on top of the grammar (nesting depth, numbers a double cannot
// hold) in doubtful instead of deciding it.
struct recogniser {
    // Neither pointer relies on a terminating NUL: a read through p comes after a check against e.
    const char *p, *e;
    // Counts the containers open at p. A failed parse leaves it raised, which is harmless because
    // the first failure ends the whole run.
    int depth = 0;
    int max_depth = 0;
    bool doubtful = false;

    void ws()
    {
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            p++;
    }
    bool lit(const char *w)
    {
        size_t n = strlen(w);
        if ((size_t)(e - p) < n || memcmp(p, w, n) != 0)
            return false;
        p += n;
        return true;
    }
    bool digits()
    {
        const char *s = p;
        while (p < e && *p >= '0' && *p <= '9')
            p++;
        return p > s;
    }
    bool number()
    {
        const char *s = p;
        if (p < e && *p == '-')
            p++;
        // A leading zero stands alone: for "01" only the 0 is taken, and the 1 left over makes
        // container() or text() refuse the document.
        if (p < e && *p == '0')
            p++;
        else if (!(p < e && *p >= '1' && *p <= '9' && digits()))
            return false;
        if (p < e && *p == '.') {
            p++;
            if (!digits())
                return false;
        }
        long exp = 0;
        if (p < e && (*p == 'e' || *p == 'E')) {
            p++;
            if (p < e && (*p == '+' || *p == '-'))
                p++;
            const char *d = p;
            if (!digits())
                return false;
            // Stopping once exp reaches 100000 keeps a very long exponent from overflowing it. The
            // sign is dropped, so 1e-400 gives 400 just as 1e400 does, and both count as doubtful.
            for (; d < p && exp < 100000; d++)
                exp = exp * 10 + (*d - '0');
        }
        // strtod() needs a terminated text, which the input is not, so the number is copied first.
        std::string text(s, p);
        double v = strtod(text.c_str(), nullptr);
        // The negated comparison also catches infinity and NaN. The bounds are kept well inside a
        // double's range, so a number near its edge may be accepted or refused by the reader.
        if (exp > 300 || p - s > 300 || !(fabs(v) < 1e300))
            doubtful = true;
        return true;
    }
    // Moves p only when all four digits are good. For "00e9" the value grows 0, 0, 14, 233.
    int hex4(unsigned *out)
    {
        if (e - p < 4)
            return 0;
        unsigned v = 0;
        for (int i = 0; i < 4; i++) {
            char c = p[i];
            int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0)
                return 0;
            v = v * 16 + (unsigned)d;
        }
        p += 4;
        *out = v;
        return 1;
    }
    // Bytes from 0x80 up pass unchecked here, because the entry point tests the whole input for
    // valid UTF-8 before it runs the recogniser.
    bool string()
    {
        if (!(p < e && *p == '"'))
            return false;
        p++;
        for (;;) {
            if (p == e)
                return false;
            // Read as unsigned, since a negative char would otherwise fall under the control-byte
            // test below.
            unsigned char c = (unsigned char)*p++;
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (p == e)
                return false;
            char k = *p++;
            // strchr() also finds the terminating NUL of its list, so k is tested for zero as
            // well.
            if (strchr("\"\\/bfnrt", k) && k)
                continue;
            unsigned u;
            if (k != 'u' || !hex4(&u))
                return false;
            if (u >= 0xDC00 && u <= 0xDFFF)
                return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
                unsigned lo;
                if (!(lit("\\u") && hex4(&lo) && lo >= 0xDC00 && lo <= 0xDFFF))
                    return false;
            }
        }
    }
    // Expects p on the opening bracket, and recurses through value() for each element.
    bool container(char close, bool members)
    {
        p++;
        if (++depth > max_depth)
            max_depth = depth;
        // One level past the limit is still parsed to its end and left for text() to mark. The
        // second level past it stops the descent, which bounds the recursion on a long run of "[".
        if (depth > KOLV_JSON_MAX_DEPTH + 1) {
            // Deeper than the reader goes: decided, no need to look further.
            doubtful = true;
            return false;
        }
        ws();
        // Only this test accepts an empty container. After a comma the loop demands another
        // element, so "[1,]" fails in value() and a trailing comma in an object fails in string().
        if (p < e && *p == close) {
            p++;
            depth--;
            return true;
        }
        for (;;) {
            if (members) {
                if (!string())
                    return false;
                ws();
                if (!(p < e && *p == ':'))
                    return false;
                p++;
            }
            if (!value())
                return false;
            // value() has already skipped the blanks before the comma. Those after it are skipped
            // here because string() does not skip any before a key.
            if (p < e && *p == ',') {
                p++;
                ws();
                continue;
            }
            if (p < e && *p == close) {
                p++;
                depth--;
                return true;
            }
            return false;
        }
    }
    bool value()
    {
        ws();
        if (p == e)
            return false;
        bool ok;
        switch (*p) {
        case '{': ok = container('}', true); break;
        case '[': ok = container(']', false); break;
        case '"': ok = string(); break;
        case 't': ok = lit("true"); break;
        case 'f': ok = lit("false"); break;
        case 'n': ok = lit("null"); break;
        default: ok = number(); break;
        }
        ws();
        return ok;
    }
    bool text()
    {
        // Requiring p == e refuses anything left after the root value, such as a second value.
        bool ok = value() && p == e;
        if (max_depth > KOLV_JSON_MAX_DEPTH)
            doubtful = true;
        return ok;
    }
};

// depth: containers open around v, v included when it is one.
void check_tree(const kolv_jval *v, bool member, int depth)
{
    // Only an object's members carry a key; the root and array elements must have none.
    FUZZ_CHECK(member == (v->key != nullptr));
    if (member)
        FUZZ_CHECK(v->key[v->klen] == '\0' && fuzz_utf8_ok(v->key, v->klen));
    switch (v->type) {
    case KOLV_JSTR:
        FUZZ_CHECK(v->s[v->len] == '\0' && fuzz_utf8_ok(v->s, v->len));
        break;
    case KOLV_JSINT: FUZZ_CHECK(v->i < 0); break;
    case KOLV_JREAL: FUZZ_CHECK(isfinite(v->d)); break;
    case KOLV_JOBJ:
    case KOLV_JARR: {
        FUZZ_CHECK(depth <= KOLV_JSON_MAX_DEPTH);
        size_t n = 0;
        for (const kolv_jval *m = kolv_json_first(v); m; m = kolv_json_next(v, m)) {
            check_tree(m, v->type == KOLV_JOBJ, depth + 1);
            if (v->type == KOLV_JOBJ) {
                std::string key(m->key, m->klen);
                if (key.find('\0') == std::string::npos) {
                    const kolv_jval *first = kolv_json_get(v, key.c_str());
                    // With duplicate keys the look-up may not return a member later than m.
                    // Comparing addresses relies on siblings lying in memory in document order.
                    // The length check keeps "a" from matching a longer key that begins with "a"
                    // and a NUL.
                    FUZZ_CHECK(first && first <= m && first->klen == m->klen);
                }
            }
            n++;
        }
        FUZZ_CHECK(n == v->len);
        break;
    }
    default: break;
    }
}

void write_str(std::string &o, const char *s, size_t n)
{
    o += '"';
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            o += '\\';
            o += (char)c;
        } else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += (char)c;
        }
    }
    o += '"';
}

void write(std::string &o, const kolv_jval *v)
{
    if (v->key) {
        write_str(o, v->key, v->klen);
        o += ':';
    }
    char b[40];
    switch (v->type) {
    case KOLV_JNULL: o += "null"; break;
    case KOLV_JBOOL: o += v->b ? "true" : "false"; break;
    case KOLV_JUINT: o += std::to_string(v->u); break;
    case KOLV_JSINT: o += std::to_string(v->i); break;
    case KOLV_JREAL:
        // Seventeen significant digits are enough to tell any two doubles apart. check_tree() has
        // run before, so no infinity or NaN, which JSON cannot express, gets here.
        snprintf(b, sizeof b, "%.17g", v->d);
        o += b;
        // A real of 2 prints as "2", which would read back as an integer and fail the type
        // comparison in same(), so it becomes "2.0".
        if (!strpbrk(b, ".e"))
            o += ".0";
        break;
    case KOLV_JSTR: write_str(o, v->s, v->len); break;
    default: {
        o += v->type == KOLV_JOBJ ? '{' : '[';
        for (const kolv_jval *m = kolv_json_first(v); m; m = kolv_json_next(v, m)) {
            if (m != kolv_json_first(v))
                o += ',';
            write(o, m);
        }
        o += v->type == KOLV_JOBJ ? '}' : ']';
    }
    }
}

bool same(const kolv_jval *a, const kolv_jval *b)
{
    if (a->type != b->type || (a->key == nullptr) != (b->key == nullptr))
        return false;
    if (a->key && (a->klen != b->klen || memcmp(a->key, b->key, a->klen) != 0))
        return false;
    switch (a->type) {
    case KOLV_JBOOL: return a->b == b->b;
    case KOLV_JUINT: return a->u == b->u;
    case KOLV_JSINT: return a->i == b->i;
    // The reader rounds decimal texts fast rather than exactly.
    case KOLV_JREAL: return fabs(a->d - b->d) <= 1e-12 * fabs(a->d) + 1e-300;
    case KOLV_JSTR: return a->len == b->len && memcmp(a->s, b->s, a->len) == 0;
    case KOLV_JOBJ:
    case KOLV_JARR: {
        if (a->len != b->len)
            return false;
        const kolv_jval *x = kolv_json_first(a), *y = kolv_json_first(b);
        for (; x && y; x = kolv_json_next(a, x), y = kolv_json_next(b, y))
            if (!same(x, y))
                return false;
        // Both lists must end together, so a chain shorter than its stored length is noticed.
        return !x && !y;
    }
    default: return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *s = (const char *)data;
    int why = 1;
    kolv_jdoc *d = kolv_json_read(s, size, &why);
    FUZZ_CHECK((d != nullptr) == (why == KOLV_JREAD_OK));
    FUZZ_CHECK(why == KOLV_JREAD_OK || why == KOLV_JREAD_INVALID);

    recogniser rec{s, s + size};
    // The order matters: the recogniser runs only on valid UTF-8 without NUL bytes, and any other
    // input counts as outside the grammar.
    bool grammar = fuzz_utf8_ok(s, size) && memchr(s, 0, size) == nullptr && rec.text();
    // The test is stricter one way: an accepted document must match the grammar even when
    // doubtful, while a refusal is also allowed for a doubtful one.
    if (d)
        FUZZ_CHECK(grammar);
    else
        FUZZ_CHECK(!grammar || rec.doubtful);
    if (!d)
        return 0;

    const kolv_jval *root = kolv_json_root(d);
    FUZZ_CHECK(root != nullptr);
    check_tree(root, false, 1);
    std::string out;
    write(out, root);
    int why2 = 1;
    kolv_jdoc *d2 = kolv_json_read(out.data(), out.size(), &why2);
    FUZZ_CHECK(d2 != nullptr);
    // Both documents must stay alive until this comparison is done, as it walks both trees.
    FUZZ_CHECK(same(root, kolv_json_root(d2)));
    kolv_json_doc_free(d2);
    kolv_json_doc_free(d);
    return 0;
}
