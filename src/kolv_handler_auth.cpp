/*
 * Wraps a tavrik_http so that answer headers are inspected on their way to the requester. Each
 * request goes to the inner extension with substituted callbacks, which note authentication
 * schemes and then forward to the original ones. The flags only accumulate until auth_watch_init
 * clears them, so the verdict covers all answers seen through one watch.
 */
#include "kolv_handler_auth.h"

#include <string.h>

#include "kolv_util.h"

namespace kolv {

namespace {

// The answer's callbacks and their user, which the watch passes headers on to.
struct relay {
    auth_watch *w;
    const tavrik_http_request *rq;
};

bool is_blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

// The scheme token at s: its length up to a blank, comma or end.
size_t token_len(const char *s)
{
    size_t n = 0;
    // Stopping at "=" too lets the caller tell a parameter name from a scheme.
    while (s[n] && !is_blank(s[n]) && s[n] != ',' && s[n] != '=')
        n++;
    return n;
}

int watch_header(void *user, const char *name, const char *value)
{
    relay *r = (relay *)user;
    if (kolv_ascii_casecmp(name, "www-authenticate") == 0)
        auth_watch_challenge(r->w, value);
    else if (kolv_ascii_casecmp(name, "authentication-info") == 0)
        r->w->digest = 1;
    return r->rq->on_header ? r->rq->on_header(r->rq->user, name, value) : 0;
}

int watch_body(void *user, const void *data, size_t n)
{
    relay *r = (relay *)user;
    return r->rq->on_body ? r->rq->on_body(r->rq->user, data, n) : 0;
}

int watch_request(void *ctx, const tavrik_http_request *rq, long *http_code, char **out_err)
{
    auth_watch *w = (auth_watch *)ctx;
    // r and q live in this frame, so the callbacks must not be used after request() returns.
    relay r = {w, rq};
    tavrik_http_request q = *rq;
    q.on_header = watch_header;
    q.on_body = watch_body;
    q.user = &r;
    return w->inner->request(w->inner->ctx, &q, http_code, out_err);
}

void watch_free(void *ctx, void *p)
{
    // Buffers come from inner, so they go back with its ctx, not the watch's.
    const tavrik_http *inner = ((auth_watch *)ctx)->inner;
    if (inner->free_buf)
        inner->free_buf(inner->ctx, p);
}

}  // namespace

void auth_watch_init(auth_watch *w, const tavrik_http *inner)
{
    memset(w, 0, sizeof *w);
    w->x.struct_size = sizeof w->x;
    w->x.abi = 1;
    // ctx holds w's own address: the watch must stay in place while x is in use.
    w->x.ctx = w;
    w->x.request = watch_request;
    w->x.free_buf = watch_free;
    w->inner = inner;
}

bool auth_watch_digest_only(const auth_watch *w)
{
    return w->digest && !w->basic;
}

void auth_watch_challenge(auth_watch *w, const char *value)
{
    bool at_start = true, quoted = false;
    // With Digest realm="a, b", qop=auth, Basic the quoted comma starts nothing, qop is skipped as
    // a parameter, and both flags end up set.
    for (const char *s = value; *s; s++) {
        if (quoted) {
            // Testing s[1] keeps a trailing backslash from stepping past the terminator.
            if (*s == '\\' && s[1])
                s++;
            else if (*s == '"')
                quoted = false;
        } else if (*s == '"') {
            quoted = true;
            at_start = false;
        } else if (*s == ',') {
            at_start = true;
        } else if (at_start && !is_blank(*s)) {
            size_t n = token_len(s);
            // A token followed by "=" is a parameter of the challenge before it.
            if (s[n] != '=') {
                w->basic |= n == 5 && kolv_ascii_ncasecmp(s, "basic", 5) == 0;
                w->digest |= n == 6 && kolv_ascii_ncasecmp(s, "digest", 6) == 0;
            }
            at_start = false;
        }
    }
}

}  // namespace kolv
