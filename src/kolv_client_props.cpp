// PROPFIND of named properties, PROPPATCH and the quota.
#include "kolv_client_props.h"

#include <string.h>

#include "kolv_client_config.h"
#include "kolv_client_run.h"

namespace kolv {

namespace {

// Reads and changes named properties in fixed stages: prepare runs the guards and parses the
// names, a kolv_props_ function builds the XML body, and exchange sends it and reads a 207 answer
// into a kolv_prop_values. kolv_c_propget fills the caller's values, while kolv_c_proppatch and
// kolv_c_quota use and free their own. kolv_c_quota is a kolv_c_propget of two names whose texts
// are then turned into numbers.
int bad_arg(const kolv_client *c, kolv_result *r, const char *what)
{
    kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "%s", what);
    return KOLV_ERR_INVALID_ARG;
}

// The guards, then the names parsed into out. 0 or a result code.
int prepare(kolv_client *c, kolv_result *r, const char *method, const char *path,
            const char *const *names, int n, kolv_prop_name *out, char *np, int *dir)
{
    // Only PROPPATCH changes state, so a PROPFIND works without writes being armed.
    int rc = strcmp(method, "PROPPATCH") == 0 ? kolv_c_armed(c, r, method) : 0;
    if (!rc)
        rc = kolv_c_check_ready(c, r);
    if (rc)
        return rc;
    // The count is checked before the loop below fills out: kolv_c_propget passes an array of
    // exactly KOLV_PROPS_MAX entries.
    if (!names || n < 1 || n > KOLV_PROPS_MAX)
        return bad_arg(c, r, "give 1 to 32 property names");
    for (int i = 0; i < n; i++)
        if (kolv_prop_name_parse(names[i], &out[i]))
            return bad_arg(c, r,
                           "a property name is \"{namespace}name\" or a DAV: name, the name an "
                           "XML name of letters, digits, \"-\", \"_\" and \".\"");
    if (!kolv_props_distinct(out, n))
        return bad_arg(c, r, "two property names with the same local name in one request");
    return kolv_c_norm_arg(c, r, path, np, dir);
}

// One request carrying an XML body about named properties; the answer's
// multistatus is read into v. *status gets the HTTP status. 0 or a result
// code (an answer that is neither 200 nor 207 fails here).
int exchange(kolv_client *c, kolv_result *r, const char *method, const char *np, int dir,
             const kolv_buf &body, const kolv_prop_name *names, int n, kolv_prop_values *v)
{
    kolv_buf url = {};
    hdrs h = {};
    sink s = sink_buffer(KOLV_PROPS_ANSWER_MAX);
    int rc;
    if (kolv_c_url(c, np, dir, &url) ||
        (strcmp(method, "PROPFIND") == 0 && hdr_add(&h, "Depth", "0")) ||
        hdr_add(&h, "Content-Type", "text/xml; charset=utf-8"))
        rc = kolv_c_oom(c, r);
    else
        rc = run(c, r, method, url.p, &h, body.p, body.n, &s);
    // Overflow is tested before the status, because collect drops the piece that would pass the
    // cap and the incomplete body must not reach the parser.
    if (rc == 0 && s.overflow) {
        kolv_c_error(c, r, KOLV_ERR_XML, "%s %s: response larger than %u bytes", method, np,
                     (unsigned)KOLV_PROPS_ANSWER_MAX);
        rc = KOLV_ERR_XML;
    } else if (rc == 0 && s.status == 207) {
        // A 207 without a body leaves s.body.p null, so the parser gets "" and length 0. It writes
        // its text straight into r->err, which is why r->code is set by hand afterwards.
        rc = kolv_props_parse(s.body.p ? s.body.p : "", s.body.n, names, n, v, &r->diag, r->err,
                              sizeof r->err);
        r->code = rc;
    } else if (rc == 0 && s.status != 200 && s.status != 204) {
        // With an empty list of good statuses map_status cannot return KOLV_OK: 404 gives
        // KOLV_ERR_NOT_FOUND, 500 gives KOLV_ERR_HTTP. A 200 or 204 skips this branch and returns
        // 0 with v untouched.
        rc = map_status(s.status, nullptr, 0);
        http_error(c, r, rc, method, np, &s);
    }
    hdrs_free(&h);
    kolv_buf_free(&s.body);
    kolv_buf_free(&url);
    return rc;
}

// A byte count of a quota property: 1 to 19 digits (surrounding blanks
// allowed); -1 otherwise.
long long byte_count(const kolv_buf &b)
{
    const char *p = b.p;
    size_t n = b.n;
    // n is tested before p is read, so an empty value with a null p is never dereferenced. "
    // 1024\n" shrinks from 6 bytes to 4; "12 34" keeps its inner blank and fails in the digit
    // loop.
    while (n && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        p++, n--;
    while (n && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\n' || p[n - 1] == '\r'))
        n--;
    if (n < 1 || n > 18)
        return -1;
    long long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        // This cannot overflow: at most 18 digits get here, and 999999999999999999 is below
        // LLONG_MAX.
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

}  // namespace

int kolv_c_propget(kolv_client *c, kolv_result *r, const char *path, const char *const *names,
                   int n, kolv_prop_values *v)
{
    kolv_prop_name parsed[KOLV_PROPS_MAX];
    char np[KOLV_PATH_MAX];
    int dir = 0;
    int rc = prepare(c, r, "PROPFIND", path, names, n, parsed, np, &dir);
    if (rc)
        return rc;
    kolv_buf body = {};
    if (kolv_props_find_body(parsed, n, &body))
        rc = kolv_c_oom(c, r);
    else
        rc = exchange(c, r, "PROPFIND", np, dir, body, parsed, n, v);
    kolv_buf_free(&body);
    return rc;
}

int kolv_c_proppatch(kolv_client *c, kolv_result *r, const char *path, const char *name,
                     const char *value)
{
    kolv_prop_name parsed;
    char np[KOLV_PATH_MAX];
    int dir = 0;
    int rc = prepare(c, r, "PROPPATCH", path, &name, 1, &parsed, np, &dir);
    if (rc)
        return rc;
    if (value && (strlen(value) > KOLV_PROP_VALUE_MAX || !kolv_prop_value_ok(value, strlen(value))))
        return bad_arg(c, r,
                       "a property value is at most 65536 bytes of UTF-8 without control bytes "
                       "other than tab, LF and CR");
    kolv_buf body = {};
    kolv_prop_values v;
    // The zero fill matters twice: a status still 0 after a 207 means the answer did not name the
    // property, and the values can be freed even when no request was made.
    memset(&v, 0, sizeof v);
    if (kolv_props_patch_body(&parsed, value, &body))
        rc = kolv_c_oom(c, r);
    else
        rc = exchange(c, r, "PROPPATCH", np, dir, body, &parsed, 1, &v);
    // A 207 says per property whether it was changed; only a 2xx there is
    // a change (a remove of a property that was never there is one too).
    long st = rc == 0 && r->http == 207 ? v.status[0] : 200;
    if (rc == 0 && (st < 200 || st > 299)) {
        rc = st == 409 || st == 423 || st == 424 ? KOLV_ERR_CONFLICT : KOLV_ERR_HTTP;
        // The property's own status replaces the 207, so the host sees what happened to the
        // property and not to the envelope.
        r->http = st;
        if (st == 0)
            kolv_c_error(c, r, KOLV_ERR_HTTP, "PROPPATCH %s: the answer says nothing of %s", np,
                         name);
        else
            kolv_c_error(c, r, rc, "PROPPATCH %s: %s: HTTP %ld", np, name, st);
    }
    kolv_prop_values_free(&v);
    kolv_buf_free(&body);
    return rc;
}

int kolv_c_quota(kolv_client *c, kolv_result *r, const char *path, long long *avail,
                 long long *used)
{
    static const char *const names[2] = {"quota-available-bytes", "quota-used-bytes"};
    long long *out[2] = {avail, used};
    kolv_prop_values v;
    memset(&v, 0, sizeof v);
    int rc = kolv_c_propget(c, r, path, names, 2, &v);
    for (int i = 0; i < 2; i++) {
        long long n = -1;
        // A failed request or a property with another status, such as 404, keeps -1 without a
        // warning. So does an empty text; only a non-empty one that is no number is warned about.
        if (rc == 0 && v.status[i] == 200) {
            n = byte_count(v.text[i]);
            if (n < 0 && v.text[i].n)
                kolv_warn(&r->diag, "%s '%.40s' is no byte count: ignored", names[i], v.text[i].p);
        }
        // Either output pointer may be null. The others are written even when the request failed,
        // so the caller finds -1 there and no stale number.
        if (out[i])
            *out[i] = n;
    }
    kolv_prop_values_free(&v);
    return rc;
}

}  // namespace kolv
