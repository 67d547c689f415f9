// A compact JSON writer that yields the whole document or nothing.
//
// Every document of the library is written through it: compact (no space or
// line break between tokens), members in the order they are added, non-ASCII
// text as raw UTF-8, "/" not escaped; quotation mark, backslash and control
// bytes are escaped (\b \t \n \f \r, the others as \u00XX with upper-case
// hex digits, an embedded NUL as \u0000).
//
// Use:
//   kolv_jw w;
//   kolv_jw_obj(&w, nullptr);             // the root
//   kolv_jw_str(&w, "op", "list", 4);
//   kolv_jw_arr(&w, "items");
//   kolv_jw_int(&w, nullptr, 7);          // array elements take no key
//   kolv_jw_end(&w);
//   kolv_jw_end(&w);
//   char *text = kolv_jw_finish(&w);      // heap text for kolv_free, or null
//
// Failure is sticky: once an output allocation fails or a call is out of
// place, every later call does nothing and kolv_jw_finish returns null. So
// callers may add a whole document without checking each step and test
// only the end; a document is never handed out cut short. Out of place
// means: a key missing inside an object or given inside an array or at the
// root, a second root, an end without an open container, nesting deeper
// than KOLV_JW_MAX_DEPTH, a key or string that is not valid UTF-8 (repair
// text first: kolv_json_add_str in kolv_json.h), a string longer than
// 4 GiB, or finishing with a container still open.
//
// The writer allocates nothing but its output text, which grows with
// kolv_realloc; the destructor releases whatever kolv_jw_finish did not
// hand out. One writer writes one document.
#ifndef KOLV_JSON_WRITE_H
#define KOLV_JSON_WRITE_H

#include <stddef.h>
#include <stdint.h>

#include "kolv_json_rapid.h"
#include "kolv_util.h"

namespace kolv {

// The library's documents nest three levels deep at most.
enum { KOLV_JW_MAX_DEPTH = 16 };

// The output text: a growing buffer that stops taking bytes after its
// first failed growth. A listing document runs to tens of megabytes, so
// each token reserves its room once and is then stored without further
// checks. The text is NUL-terminated only by kolv_jw_finish; every
// reservation keeps room for that terminator.
struct kolv_jw_out {
    kolv_buf b = {};
    bool failed = false;
    // Room for k more bytes; false once the stream has failed.
    bool reserve(size_t k) { return !failed && (b.cap - b.n > k || grow(k)); }
    bool grow(size_t k);
    void put(char c)
    {
        if (reserve(1))
            b.p[b.n++] = c;
    }
};

struct kolv_jw {
    kolv_jw();
    ~kolv_jw();
    kolv_jw(const kolv_jw &) = delete;
    kolv_jw &operator=(const kolv_jw &) = delete;

    // Implementation state; use the functions below. Per open container:
    // whether it is an array and whether it holds a value yet (the next one
    // is then preceded by a comma).
    kolv_jw_out out;
    bool failed;
    bool root_done;
    int depth;
    bool in_array[KOLV_JW_MAX_DEPTH];
    bool has_value[KOLV_JW_MAX_DEPTH];
};

// Each adder writes the member key (inside an object; key must be null in
// an array and at the root) followed by its value.
void kolv_jw_obj(kolv_jw *w, const char *key);
void kolv_jw_arr(kolv_jw *w, const char *key);
void kolv_jw_end(kolv_jw *w);  // closes the innermost object or array
// s must be n bytes of valid UTF-8 (a null s with n 0 is the empty string).
void kolv_jw_str(kolv_jw *w, const char *key, const char *s, size_t n);
// kolv_jw_str for text the caller has already found valid (kolv_utf8_valid).
void kolv_jw_str_checked(kolv_jw *w, const char *key, const char *s, size_t n);
void kolv_jw_int(kolv_jw *w, const char *key, int64_t v);
void kolv_jw_bool(kolv_jw *w, const char *key, bool v);

// A member key known when the library is compiled, kept as its quoted text
// and colon, so that writing it is one copy with no check or escape: for
// the fixed keys of the library's own documents (plain ASCII literals with
// nothing to escape).
struct kolv_jw_key {
    const char *text;
    size_t n;
};
#define KOLV_JW_KEY(k) (kolv_jw_key{"\"" k "\":", sizeof("\"" k "\":") - 1})

// The adders above for an object member with such a key. s must be n bytes
// of valid UTF-8 (text the XML reader or a check already vouched for).
void kolv_jw_str_k(kolv_jw *w, kolv_jw_key key, const char *s, size_t n);
void kolv_jw_int_k(kolv_jw *w, kolv_jw_key key, int64_t v);
void kolv_jw_bool_k(kolv_jw *w, kolv_jw_key key, bool v);
// kolv_jw_str_k for any bytes: invalid UTF-8 is repaired first (each byte
// that starts no well-formed sequence becomes U+FFFD).
void kolv_jw_text_k(kolv_jw *w, kolv_jw_key key, const char *s, size_t n);

// Room for n more bytes of text, taken at once: a caller that knows about
// how long its document runs spares the buffer its doublings.
void kolv_jw_reserve(kolv_jw *w, size_t n);

// True once the writer has failed; the document will not be handed out.
bool kolv_jw_failed(const kolv_jw *w);
// Fails the writer on the caller's behalf, when something the document
// needs (a repair buffer, say) could not be allocated.
void kolv_jw_fail(kolv_jw *w);

// The complete document as a NUL-terminated heap text that the caller frees
// with kolv_free, or null when anything failed or the root is not closed.
// The writer takes no further calls afterwards.
char *kolv_jw_finish(kolv_jw *w);

}  // namespace kolv

#endif
