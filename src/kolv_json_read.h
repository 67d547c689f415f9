// A strict JSON reader for the texts that hosts hand in (settings objects,
// listed entries). It accepts standard JSON only (RFC 8259) and nothing
// around it:
//   - the text must be well-formed UTF-8 (RFC 3629) and hold exactly one
//     value, with nothing but JSON whitespace after it; a raw NUL byte, a
//     byte-order mark, comments, single quotes, NaN or Infinity, trailing
//     commas and numbers too large for a double are refused;
//   - a \u escape must not leave a surrogate alone, so every string and key
//     of the document is well-formed UTF-8;
//   - containers nest at most KOLV_JSON_MAX_DEPTH levels, so hostile input
//     cannot exhaust the stack.
// Integers are told apart from reals the way they are written: a number
// without fraction and exponent is an integer, KOLV_JUINT when it is 0 or
// more (9223372036854775808 fits there), KOLV_JSINT when negative; a number
// with a fraction or an exponent (8080.0, 1e3), or an integer beyond 64
// bits, is a KOLV_JREAL.
//
// The document is read-only and owned by the caller, who releases it with
// one kolv_json_doc_free. Values, keys and strings point into it and stay
// valid until then. Duplicate keys are all kept; lookups return the first.
#ifndef KOLV_JSON_READ_H
#define KOLV_JSON_READ_H

#include <stddef.h>
#include <stdint.h>

namespace kolv {

enum { KOLV_JSON_MAX_DEPTH = 64 };

enum kolv_jtype : uint8_t {
    KOLV_JNULL,
    KOLV_JBOOL,
    KOLV_JUINT,  // integer 0 or more
    KOLV_JSINT,  // negative integer
    KOLV_JREAL,
    KOLV_JSTR,
    KOLV_JARR,
    KOLV_JOBJ
};

// What kolv_json_read stores in *why.
enum { KOLV_JREAD_OK = 0, KOLV_JREAD_INVALID = -1, KOLV_JREAD_OOM = -2 };

struct kolv_jval {
    kolv_jtype type;
    union {
        bool b;         // KOLV_JBOOL
        uint64_t u;     // KOLV_JUINT
        int64_t i;      // KOLV_JSINT
        double d;       // KOLV_JREAL
        const char *s;  // KOLV_JSTR: NUL-terminated, len bytes (a \u0000 escape is a byte of them)
    };
    size_t len;       // KOLV_JSTR: bytes of s; KOLV_JARR, KOLV_JOBJ: members or elements
    const char *key;  // member key, NUL-terminated, klen bytes; null for elements and the root
    size_t klen;
    size_t span;  // values in this value's subtree, itself included (internal)
};

struct kolv_jdoc;

// Reads n bytes of s. Returns the document (*why KOLV_JREAD_OK), or null
// with *why KOLV_JREAD_INVALID for text that is not strict JSON (a null s
// included) and KOLV_JREAD_OOM when memory ran out; why may be null.
kolv_jdoc *kolv_json_read(const char *s, size_t n, int *why);
void kolv_json_doc_free(kolv_jdoc *d);  // null is fine

// The root value; null for a null document.
const kolv_jval *kolv_json_root(const kolv_jdoc *d);

// The value of the first member of obj whose key has exactly the bytes of
// key (strlen, case-sensitive); null when obj is null, not an object, or has
// no such member.
const kolv_jval *kolv_json_get(const kolv_jval *obj, const char *key);

// Members of an object or elements of an array, in document order:
//   for (const kolv_jval *m = kolv_json_first(v); m; m = kolv_json_next(v, m))
// Both return null past the end, for null, and for values that are not
// containers.
const kolv_jval *kolv_json_first(const kolv_jval *c);
const kolv_jval *kolv_json_next(const kolv_jval *c, const kolv_jval *it);

// The string of a KOLV_JSTR value; null for null and any other type.
static inline const char *kolv_json_str(const kolv_jval *v)
{
    return v && v->type == KOLV_JSTR ? v->s : nullptr;
}

// True for an integer of either sign.
static inline bool kolv_json_is_int(const kolv_jval *v)
{
    return v && (v->type == KOLV_JUINT || v->type == KOLV_JSINT);
}

// An integer read as a signed 64-bit number: an unsigned value above
// INT64_MAX comes out negative, so "0 or more" checks refuse it. 0 for
// anything that is not an integer.
static inline int64_t kolv_json_int64(const kolv_jval *v)
{
    if (!kolv_json_is_int(v))
        return 0;
    return v->type == KOLV_JSINT ? v->i : (int64_t)v->u;
}

}  // namespace kolv

#endif
