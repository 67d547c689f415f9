// The client and result records and the engine's failure reporting.
#include "kolv_client.h"

#include "kolv_util_blocks.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_config.h"

namespace kolv {

void kolv_client_init(kolv_client *c)
{
    memset(c, 0, sizeof *c);
    c->base[0] = '/';
}

void kolv_client_free(kolv_client *c)
{
    kolv_free(c->user);
    kolv_c_free_pass(c);
    kolv_free(c->ua);
    kolv_free(c->lock_if);
    c->user = c->pass = c->ua = c->lock_if = nullptr;
    kolv_c_clear_headers(c);
}

void kolv_c_free_pass(kolv_client *c)
{
    if (c->pass)
        kolv_wipe(c->pass, strlen(c->pass));
    kolv_free(c->pass);
    c->pass = nullptr;
}

void kolv_result_reset(kolv_result *r, const char *op)
{
    r->code = 0;
    r->http = 0;
    r->err[0] = '\0';
    r->items.n = 0;
    r->items.arena.n = 0;
    r->diag.kept = 0;
    r->diag.total = 0;
    r->chunk_len = 0;
    r->range_total = -1;
    kolv_free(r->json);
    r->json = nullptr;
    r->op = op;
    r->failure = KOLV_FAIL_NONE;
    r->no_items = 0;
    r->counted = 0;
}

void kolv_result_free(kolv_result *r)
{
    kolv_items_free(&r->items);
    kolv_free(r->chunk);
    kolv_free(r->json);
    memset(r, 0, sizeof *r);
}

// The header value is cut off first: a password that happens to occur
// inside the word "Authorization" would otherwise break the word by masking
// and let the header value survive. cut tells that the text was cut at the
// bound, where a password may have lost its end but not its first bytes.
static void scrub(const kolv_client *c, char *err, int cut)
{
    char *auth = strstr(err, "Authorization");
    if (auth) {
        *auth = '\0';
        cut = 0;
    }
    if (!c || !c->pass || !c->pass[0])
        return;
    size_t plen = strlen(c->pass);
    for (char *m = strstr(err, c->pass); m; m = strstr(m + 1, c->pass))
        memset(m, '*', plen);
    if (!cut)
        return;
    size_t n = strlen(err);
    for (size_t k = plen - 1 < n ? plen - 1 : n; k > 0; k--) {
        if (memcmp(err + n - k, c->pass, k) == 0) {
            memset(err + n - k, '*', k);
            break;
        }
    }
}

void kolv_c_error(const kolv_client *c, kolv_result *r, int code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(r->err, sizeof r->err, fmt, ap);
    if (len < 0)
        r->err[0] = '\0';
    va_end(ap);
    r->code = code;
    scrub(c, r->err, len >= (int)sizeof r->err);
    kolv_utf8_fix(r->err, sizeof r->err);
}

int kolv_c_oom(const kolv_client *c, kolv_result *r)
{
    kolv_c_error(c, r, KOLV_ERR_OOM, "out of memory");
    return KOLV_ERR_OOM;
}

const char *kolv_code_name(int code)
{
    static const char *const names[] = {
        "OK",
        "ERR_TRANSPORT",
        "ERR_HTTP",
        "ERR_XML",
        "ERR_AUTH",
        "ERR_NOT_FOUND",
        "ERR_CONFLICT",
        "ERR_NOT_ARMED",
        "ERR_UNSAFE_PATH",
        "ERR_NO_IO",
        "ERR_INVALID_ARG",
        "ERR_OOM",
        "ERR_CANCELLED",
        "ERR_CHANGED",
    };
    if (code > 0 || code < KOLV_ERR_CHANGED)
        return "ERR_UNKNOWN";
    return names[-code];
}

}  // namespace kolv
