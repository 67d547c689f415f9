// Named WebDAV properties: names written "{namespace}local" (a bare name is
// in the DAV: namespace), the XML that asks for, sets or removes them, and
// the reader of the multistatus answers that carry their values and
// per-property statuses.
#ifndef KOLV_DAV_PROPS_H
#define KOLV_DAV_PROPS_H

#include <stddef.h>

#include "kolv_util.h"

namespace kolv {

enum {
    KOLV_PROPS_MAX = 32,             // names in one request
    KOLV_PROP_NAME_MAX = 1024,       // bytes of a "{namespace}local" name
    KOLV_PROP_VALUE_MAX = 65536,     // bytes of a value sent or read
    KOLV_PROPS_ANSWER_MAX = 1 << 20  // bytes of an answer about named properties
};

// One name, split: both parts point into the caller's text and are not
// NUL-terminated.
struct kolv_prop_name {
    const char *ns;
    size_t ns_len;
    const char *local;
    size_t local_len;
};

// Splits "{ns}local" or "local" (namespace "DAV:") into out. 0 when the
// local part is an XML name of ASCII letters, digits, "-", "_" and "."
// (not starting with a digit, "-" or ".") and the namespace is valid UTF-8
// without control bytes, "{" or "}"; -1 otherwise.
int kolv_prop_name_parse(const char *text, kolv_prop_name *out);

// 1 when s[0..n) may stand as the text of an XML element once escaped:
// valid UTF-8 without control bytes other than tab, LF and CR.
int kolv_prop_value_ok(const char *s, size_t n);

// Request bodies. Each element carries its own default namespace, so no
// prefix chosen here can clash with a name given by the host. 0, or -1 when
// memory runs out (out then holds a partial body to free).
int kolv_props_find_body(const kolv_prop_name *names, int n, kolv_buf *out);
// value null: a remove; else a set with the value XML-escaped.
int kolv_props_patch_body(const kolv_prop_name *name, const char *value, kolv_buf *out);

// What the answer said about each asked name.
struct kolv_prop_values {
    int status[KOLV_PROPS_MAX];     // the propstat's status: 200 found; 0 not in the answer
    kolv_buf text[KOLV_PROPS_MAX];  // found: the text content, NUL-terminated, valid UTF-8
};
void kolv_prop_values_free(kolv_prop_values *v);

// Reads a multistatus answer about names (n of them) into v, which the
// caller zero-fills. Only the first response counts (a second is a warning).
// Properties are matched by local name, which is why a request must not
// ask for two names with one local name (kolv_props_distinct). A value is
// its text content; one made of elements only (resourcetype, lockdiscovery)
// reads as the local names of its children, each "<name/>". A value longer
// than KOLV_PROP_VALUE_MAX is left out with a warning (status 0).
// KOLV_OK; KOLV_ERR_XML (text in err) for malformed XML or a root other
// than multistatus; KOLV_ERR_OOM.
int kolv_props_parse(const char *body, size_t len, const kolv_prop_name *names, int n,
                     kolv_prop_values *v, kolv_diag *d, char *err, size_t errn);

// 1 when no two of names share a local name (compared as the answer is
// read: ASCII case folded).
int kolv_props_distinct(const kolv_prop_name *names, int n);

}  // namespace kolv

#endif
