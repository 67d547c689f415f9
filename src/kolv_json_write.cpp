#include "kolv_json_write.h"

#include <string.h>

namespace kolv {

bool kolv_jw_out::grow(size_t k)
{
    if (kolv_grow((void **)&b.p, &b.cap, b.n, k) != 0)
        failed = true;
    return !failed;
}

kolv_jw::kolv_jw() : failed(false), root_done(false), depth(0), in_array(), has_value() {}

kolv_jw::~kolv_jw()
{
    kolv_buf_free(&out.b);
}

namespace {

// A byte of v that JSON text must escape: a control byte, the quotation
// mark or the backslash (each test flags a byte below 0x20, or equal to 0).
bool word_needs_escape(uint64_t v)
{
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t q = v ^ (ones * '"'), bs = v ^ (ones * '\\');
    return (((v - ones * 0x20) & ~v) | ((q - ones) & ~q) | ((bs - ones) & ~bs)) & highs;
}

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

// The first byte at or after i that needs an escape, or n.
size_t plain_run(const char *s, size_t i, size_t n)
{
    for (uint64_t v; n - i >= 8 && (memcpy(&v, s + i, 8), !word_needs_escape(v));)
        i += 8;
    while (i < n && !needs_escape((unsigned char)s[i]))
        i++;
    return i;
}

// Whether no byte of s[0..n) needs an escape: whole words, the last one
// overlapping the one before.
bool all_plain(const char *s, size_t n)
{
    uint64_t v;
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            memcpy(&v, s + i, 8);
            if (word_needs_escape(v))
                return false;
        }
        memcpy(&v, s + n - 8, 8);
        return !word_needs_escape(v);
    }
    if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, s, 4);
        memcpy(&tail, s + n - 4, 4);
        return !word_needs_escape(head | (uint64_t)tail << 32);
    }
    for (size_t i = 0; i < n; i++)
        if (needs_escape((unsigned char)s[i]))
            return false;
    return true;
}

void put_bytes(kolv_jw_out *o, const char *s, size_t k)
{
    if (k && o->reserve(k)) {
        memcpy(o->b.p + o->b.n, s, k);
        o->b.n += k;
    }
}

// The quoted, escaped string: \b \t \n \f \r short, other control bytes
// as \u00XX in upper case, '"' and '\\' behind a backslash, nothing else
// (not even "/"). Server text rarely needs an escape, so runs without one
// are found a word at a time and copied whole, and a string without any
// goes out with a single reservation.
void put_escaped(kolv_jw_out *o, const char *s, size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    static const char shortc[32] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};
    if (all_plain(s, n)) {
        if (o->reserve(n + 2)) {
            char *d = o->b.p + o->b.n;
            d[0] = '"';
            memcpy(d + 1, s, n);
            d[n + 1] = '"';
            o->b.n += n + 2;
        }
        return;
    }
    o->put('"');
    size_t run = 0, i = plain_run(s, 0, n);
    for (;;) {
        put_bytes(o, s + run, i - run);
        if (i == n)
            break;
        unsigned char c = (unsigned char)s[i++];
        char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        size_t k = 2;
        if (c == '"' || c == '\\')
            e[1] = (char)c;
        else if (shortc[c])
            e[1] = shortc[c];
        else
            k = 6;
        put_bytes(o, e, k);
        run = i;
        i = plain_run(s, i, n);
    }
    o->put('"');
}

// Checks that a value with this key may come next and writes what goes
// before the value: the comma after an earlier value, then the key and
// its colon.
bool begin_value(kolv_jw *w, const char *key)
{
    if (w->failed)
        return false;
    if (w->depth == 0) {
        if (key || w->root_done)
            w->failed = true;
        return !w->failed;
    }
    int top = w->depth - 1;
    size_t kl = 0;
    bool ok = w->in_array[top] ? !key : key && kolv_utf8_valid(key, kl = strlen(key));
    if (!ok) {
        w->failed = true;
        return false;
    }
    if (w->has_value[top])
        w->out.put(',');
    w->has_value[top] = true;
    if (key) {
        put_escaped(&w->out, key, kl);
        w->out.put(':');
    }
    return true;
}

// begin_value for a member whose key text is already written out.
bool begin_member(kolv_jw *w, const kolv_jw_key &key)
{
    if (w->failed)
        return false;
    int top = w->depth - 1;
    if (top < 0 || w->in_array[top]) {
        w->failed = true;
        return false;
    }
    if (w->has_value[top])
        w->out.put(',');
    w->has_value[top] = true;
    put_bytes(&w->out, key.text, key.n);
    return true;
}

void put_int(kolv_jw_out *o, int64_t v)
{
    char digits[24];
    char *e = rapidjson::internal::i64toa(v, digits);
    put_bytes(o, digits, (size_t)(e - digits));
}

void put_bool(kolv_jw_out *o, bool v)
{
    if (v)
        put_bytes(o, "true", 4);
    else
        put_bytes(o, "false", 5);
}

// Records the end of a value at the current depth.
void end_value(kolv_jw *w)
{
    if (w->depth == 0)
        w->root_done = true;
}

void open(kolv_jw *w, const char *key, bool array)
{
    if (w->depth == KOLV_JW_MAX_DEPTH)
        w->failed = true;
    if (!begin_value(w, key))
        return;
    w->in_array[w->depth] = array;
    w->has_value[w->depth] = false;
    w->depth++;
    w->out.put(array ? '[' : '{');
}

}  // namespace

void kolv_jw_obj(kolv_jw *w, const char *key)
{
    open(w, key, false);
}
void kolv_jw_arr(kolv_jw *w, const char *key)
{
    open(w, key, true);
}

void kolv_jw_end(kolv_jw *w)
{
    if (w->failed)
        return;
    if (w->depth == 0) {
        w->failed = true;
        return;
    }
    w->out.put(w->in_array[--w->depth] ? ']' : '}');
    end_value(w);
}

void kolv_jw_str(kolv_jw *w, const char *key, const char *s, size_t n)
{
    if (!s && n == 0)
        s = "";
    if (!s || !kolv_utf8_valid(s, n)) {
        w->failed = true;
        return;
    }
    kolv_jw_str_checked(w, key, s, n);
}

void kolv_jw_str_checked(kolv_jw *w, const char *key, const char *s, size_t n)
{
    // The documented bound of one string (32-bit lengths, as RapidJSON has).
    if (n > 0xFFFFFFFFu) {
        w->failed = true;
        return;
    }
    if (!begin_value(w, key))
        return;
    put_escaped(&w->out, s, n);
    end_value(w);
}

void kolv_jw_int(kolv_jw *w, const char *key, int64_t v)
{
    if (!begin_value(w, key))
        return;
    put_int(&w->out, v);
    end_value(w);
}

void kolv_jw_bool(kolv_jw *w, const char *key, bool v)
{
    if (!begin_value(w, key))
        return;
    put_bool(&w->out, v);
    end_value(w);
}

void kolv_jw_str_k(kolv_jw *w, kolv_jw_key key, const char *s, size_t n)
{
    if (n > 0xFFFFFFFFu) {
        w->failed = true;
        return;
    }
    if (begin_member(w, key))
        put_escaped(&w->out, s, n);
}

void kolv_jw_text_k(kolv_jw *w, kolv_jw_key key, const char *s, size_t n)
{
    if (kolv_utf8_valid(s, n)) {
        kolv_jw_str_k(w, key, s, n);
        return;
    }
    kolv_buf fixed = {};
    if (kolv_utf8_sanitize(s, n, &fixed, nullptr) == 0)
        kolv_jw_str_k(w, key, fixed.p, fixed.n);
    else
        w->failed = true;
    kolv_buf_free(&fixed);
}

void kolv_jw_int_k(kolv_jw *w, kolv_jw_key key, int64_t v)
{
    if (begin_member(w, key))
        put_int(&w->out, v);
}

void kolv_jw_bool_k(kolv_jw *w, kolv_jw_key key, bool v)
{
    if (begin_member(w, key))
        put_bool(&w->out, v);
}

void kolv_jw_reserve(kolv_jw *w, size_t n)
{
    if (!w->failed && !w->out.failed && kolv_buf_reserve(&w->out.b, n) != 0)
        w->out.failed = true;
}

bool kolv_jw_failed(const kolv_jw *w)
{
    return w->failed || w->out.failed;
}

void kolv_jw_fail(kolv_jw *w)
{
    w->failed = true;
}

char *kolv_jw_finish(kolv_jw *w)
{
    bool whole = !kolv_jw_failed(w) && w->root_done && w->depth == 0 && w->out.b.p;
    // No later call may add to a document that was handed out or refused.
    w->failed = true;
    if (!whole)
        return nullptr;
    char *text = w->out.b.p;
    text[w->out.b.n] = '\0';
    w->out.b = kolv_buf{};
    return text;
}

}  // namespace kolv
