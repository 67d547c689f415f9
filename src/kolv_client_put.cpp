// Uploads with PUT: a whole file, or one byte range of it with
// Content-Range. Many servers ignore Content-Range on PUT and replace the
// whole file with the few bytes sent, so a ranged upload measures the file
// before and after and fails when it came out shorter than the range demands,
// or when either measurement fails (an unverified write is no success).
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kolv_client_config.h"
#include "kolv_client_list.h"
#include "kolv_client_source.h"
#include "kolv_client_transfer.h"

namespace kolv {

namespace {

const long ok_put[3] = {200, 201, 204};

// The bytes and, for a ranged upload, their place in the file. The range's
// end stays below LLONG_MAX, so end + 1 (the length the file must reach)
// is always defined.
int check_body(const kolv_client *c, kolv_result *r, const unsigned char *d, int64_t n,
               const body_source *src, long long s, long long e, int ranged)
{
    if (!src && !d && n > 0) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "data is NULL");
        return KOLV_ERR_INVALID_ARG;
    }
    if (src && (!src->read || n < 0)) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "upload needs a read callback and a size >= 0");
        return KOLV_ERR_INVALID_ARG;
    }
    if (ranged && (s < 0 || e < s || e == LLONG_MAX || n == 0 ||
                   (unsigned long long)(e - s) != (unsigned long long)(n - 1))) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG,
                     "upload_range needs n == end - start + 1 (end inclusive)");
        return KOLV_ERR_INVALID_ARG;
    }
    return 0;
}

int put_once(kolv_client *c, kolv_result *r, const char *np, const unsigned char *d, size_t n,
             body_source *src, long long s, long long e, int ranged)
{
    kolv_buf url = {};
    hdrs h = {};
    char range[64];
    snprintf(range, sizeof range, "bytes %lld-%lld/*", s, e);
    int rc;
    if (kolv_c_url(c, np, 0, &url) || hdr_add(&h, "Content-Type", "application/octet-stream") ||
        (ranged && hdr_add(&h, "Content-Range", range)))
        rc = kolv_c_oom(c, r);
    else
        rc = simple_request(c, r, "PUT", url.p, np, &h, d, n, ok_put, 3, src);
    // The engine reports a source that ended the body as its own failure.
    if (src && src->fault)
        rc = source_fault(c, r, "PUT", np, src);
    hdrs_free(&h);
    kolv_buf_free(&url);
    return rc;
}

// What a size query met, for an error text: its own error, or that the
// answer gave no size.
const char *why_text(const kolv_stat_why &why)
{
    return why.code ? why.err : "the answer gives no size";
}

// The size before a ranged PUT, or -1 for a file that does not exist yet.
// Without it the write could not be verified, so the PUT is not sent: the
// result is the query's failure (KOLV_ERR_HTTP for an answer without a size)
// and -2.
long long size_before(kolv_client *c, kolv_result *r, const char *np)
{
    kolv_stat_why why;
    long long before = stat_length(c, r, np, &why);
    if (before >= 0 || (before == -1 && why.code == KOLV_ERR_NOT_FOUND))
        return before;
    r->http = why.http;
    kolv_c_error(c, r, why.code ? why.code : KOLV_ERR_HTTP,
                 "PUT %s not sent: a ranged PUT could not be verified, since the size before "
                 "it is unknown (%s)",
                 np, why_text(why));
    return -2;
}

// A correct ranged PUT only grows a file or leaves its size: it must reach
// at least the range's last byte and be no shorter than before. A size that
// cannot be learnt afterwards leaves the write unverified, which is no
// success either.
int verify(kolv_client *c, kolv_result *r, const char *np, long long before, long long e)
{
    kolv_stat_why why;
    long long after = stat_length(c, r, np, &why);
    if (after < 0) {
        // A file missing after a successful PUT contradicts the PUT.
        int code = why.code && why.code != KOLV_ERR_NOT_FOUND ? why.code : KOLV_ERR_HTTP;
        kolv_c_error(c, r, code,
                     "PUT %s: the write is unverified: the size after the ranged PUT is "
                     "unknown (%s)",
                     np, why_text(why));
        return code;
    }
    long long expected = before > e + 1 ? before : e + 1;
    if (after < expected) {
        kolv_c_error(c, r, KOLV_ERR_HTTP,
                     "PUT %s: the server ignored Content-Range and replaced the file "
                     "(size %lld before, %lld after, expected at least %lld)",
                     np, before, after, expected);
        return KOLV_ERR_HTTP;
    }
    return 0;
}

// A PUT of the n bytes at d, or of the body from src (n its size).
int put(kolv_client *c, kolv_result *r, const char *path, const unsigned char *d, int64_t n,
        body_source *src, long long s, long long e, int ranged)
{
    char np[KOLV_PATH_MAX];
    int is_dir = 0;
    int rc = kolv_c_armed(c, r, "PUT");
    if (!rc)
        rc = kolv_c_check_ready(c, r);
    if (!rc)
        rc = check_body(c, r, d, n, src, s, e, ranged);
    if (!rc)
        rc = kolv_c_norm_arg(c, r, path, np, &is_dir);
    if (rc)
        return rc;
    if (is_dir || strcmp(np, "/") == 0) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "PUT target is a collection path");
        return KOLV_ERR_INVALID_ARG;
    }
    if (src) {
        // Refused before the size query of a ranged PUT goes out.
        rc = source_refused(c, r, "PUT");
        if (!rc) {
            source_start(src);
            rc = source_fault(c, r, "PUT", np, src);
        }
        if (rc)
            return rc;
    }
    long long before = ranged ? size_before(c, r, np) : -1;
    if (before == -2)
        return r->code;
    rc = put_once(c, r, np, d, src ? 0 : (size_t)n, src, s, e, ranged);
    if (rc || !ranged)
        return rc;
    return verify(c, r, np, before, e);
}

}  // namespace

int kolv_c_put(kolv_client *c, kolv_result *r, const char *path, const unsigned char *d, size_t n,
               long long s, long long e, int ranged)
{
    return put(c, r, path, d, (int64_t)n, nullptr, s, e, ranged);
}

int kolv_c_put_from(kolv_client *c, kolv_result *r, const char *path, int64_t size,
                    long long (*read)(void *user, void *buf, size_t n), void *user, long long s,
                    long long e, int ranged)
{
    body_source src;
    source_init(&src, size, read, user);
    return put(c, r, path, nullptr, size, &src, s, e, ranged);
}

}  // namespace kolv
