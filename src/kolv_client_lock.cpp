// Exclusive write locks: LOCK and UNLOCK.
#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_client_config.h"
#include "kolv_client_props.h"
#include "kolv_client_run.h"

namespace kolv {

// Room for a Lock-Token header value; a longer one is cut and refused.
enum { KOLV_LOCK_HEADER_MAX = 256 };

namespace {

// Sent without its terminating NUL: the length given to the request is sizeof minus one.
const char k_lockinfo[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                          "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                          "<D:locktype><D:write/></D:locktype></D:lockinfo>";
// Holds the same two statuses kolv_c_lock tests before it reads the token, so the two must change
// together.
const long ok_lock[2] = {200, 201};
const long ok_unlock[2] = {200, 204};

// The guards of both operations; the normalised path into np.
int prepare(kolv_client *c, kolv_result *r, const char *method, const char *path, char *np,
            int *dir)
{
    // The first guard that fails ends the chain and its code is returned, so np and dir may be
    // used only after 0.
    int rc = kolv_c_armed(c, r, method);
    if (!rc)
        rc = kolv_c_check_ready(c, r);
    if (!rc)
        rc = kolv_c_norm_arg(c, r, path, np, dir);
    return rc;
}

// The token of a Lock-Token value "<token>" (blanks around allowed; a bare
// token too, as webdav-server sends it) into token; 0, or -1 when the
// value holds no acceptable token.
int take_token(const char *value, char *token)
{
    while (*value == ' ' || *value == '\t')
        value++;
    size_t n = strlen(value);
    while (n && (value[n - 1] == ' ' || value[n - 1] == '\t'))
        n--;
    // The length test comes first so that an empty value never reads value[-1]. For "<urn:x> " the
    // trailing blank leaves n = 7, and dropping the brackets leaves n = 5, "urn:x". A bare "<>"
    // ends with n = 0 and is refused below.
    bool coded = n >= 2 && value[0] == '<' && value[n - 1] == '>';
    if (coded) {
        value++;
        n -= 2;
    }
    // A value the sink cut short is no token at all.
    if (n == 0 || n >= KOLV_LOCK_TOKEN_MAX || strlen(value) >= KOLV_LOCK_HEADER_MAX - 1)
        return -1;
    // The caller's buffer must hold KOLV_LOCK_TOKEN_MAX bytes; n is below that, which leaves room
    // for the NUL.
    memcpy(token, value, n);
    token[n] = '\0';
    // An opening "<" without its ">" was not stripped, so it is refused here. The refused text
    // stays in token, and kolv_c_lock clears it.
    return kolv_lock_token_ok(token) ? 0 : -1;
}

}  // namespace

int kolv_lock_token_ok(const char *token)
{
    if (!token)
        return 0;
    size_t n = strlen(token);
    if (n < 1 || n >= KOLV_LOCK_TOKEN_MAX)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = (unsigned char)token[i];
        // Tokens are written between "<" and ">" in header values: a bracket would end one early,
        // and a line break would end the header.
        if (ch <= 0x20 || ch >= 0x7F || ch == '<' || ch == '>')
            return 0;
    }
    return 1;
}

int kolv_c_set_lock_token(kolv_client *c, kolv_result *r, const char *token)
{
    // Null or an empty string drops the stored condition instead of being refused as a bad token.
    if (!token || !*token) {
        kolv_free(c->lock_if);
        c->lock_if = nullptr;
        return 0;
    }
    if (!kolv_lock_token_ok(token)) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG,
                     "a lock token is printable ASCII without spaces or angle brackets");
        return KOLV_ERR_INVALID_ARG;
    }
    size_t n = strlen(token);
    // Five more bytes hold "(<", ">)" and the NUL: the token "ab" becomes "(<ab>)", six characters
    // in seven bytes.
    char *v = (char *)kolv_malloc(n + 5);
    if (!v)
        return kolv_c_oom(c, r);
    snprintf(v, n + 5, "(<%s>)", token);
    // The old value is released only once the new one is built, so a refused token or exhausted
    // memory leaves the previous condition in force.
    kolv_free(c->lock_if);
    c->lock_if = v;
    return 0;
}

// Keeps the last Lock-Token value, cut to KOLV_LOCK_HEADER_MAX - 1 bytes, in
// the buffer at user.
static int keep_lock_token(void *user, const char *name, const char *value)
{
    if (kolv_ascii_casecmp(name, "Lock-Token") == 0)
        snprintf((char *)user, KOLV_LOCK_HEADER_MAX, "%s", value);
    return 0;
}

// The token is only handed back, not stored in the client; kolv_c_set_lock_token does that.
int kolv_c_lock(kolv_client *c, kolv_result *r, const char *path, long timeout_s, char *token)
{
    char np[KOLV_PATH_MAX];
    int dir = 0;
    int rc = prepare(c, r, "LOCK", path, np, &dir);
    if (rc)
        return rc;
    if (!token || timeout_s < 0) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG,
                     !token ? "token is NULL" : "a lock timeout is 0 or more seconds");
        return KOLV_ERR_INVALID_ARG;
    }
    // From here on every failure leaves an empty token; the argument checks above return with the
    // buffer untouched.
    token[0] = '\0';
    char timeout[32];
    if (timeout_s == 0)
        snprintf(timeout, sizeof timeout, "Infinite");
    else
        snprintf(timeout, sizeof timeout, "Second-%ld", timeout_s);
    kolv_buf url = {};
    hdrs h = {};
    sink s = sink_buffer(KOLV_PROPS_ANSWER_MAX);
    char lock_token[KOLV_LOCK_HEADER_MAX] = "";
    // The sink writes through this pointer while the request runs, so lock_token has to live as
    // long as s is in use.
    s.on_header = keep_lock_token;
    s.header_user = lock_token;
    if (kolv_c_url(c, np, dir, &url) || hdr_add(&h, "Depth", "0") ||
        hdr_add(&h, "Timeout", timeout) || hdr_add(&h, "Content-Type", "text/xml; charset=utf-8"))
        rc = kolv_c_oom(c, r);
    else
        rc = run(c, r, "LOCK", url.p, &h, k_lockinfo, sizeof k_lockinfo - 1, &s);
    // Only the header matters: the lock discovery body is not read.
    if (rc == 0 && (s.status == 200 || s.status == 201)) {
        if (take_token(lock_token, token) != 0) {
            token[0] = '\0';
            kolv_c_error(c, r, KOLV_ERR_HTTP, "LOCK %s: HTTP %ld without a usable Lock-Token", np,
                         s.status);
            rc = KOLV_ERR_HTTP;
        }
    } else if (rc == 0) {
        // Reached only when the exchange itself succeeded; a failure of run() keeps its own code
        // and passes both branches.
        rc = map_status(s.status, ok_lock, 2);
        http_error(c, r, rc, "LOCK", np, &s);
    }
    hdrs_free(&h);
    kolv_buf_free(&s.body);
    kolv_buf_free(&url);
    return rc;
}

int kolv_c_unlock(kolv_client *c, kolv_result *r, const char *path, const char *token)
{
    char np[KOLV_PATH_MAX];
    int dir = 0;
    int rc = prepare(c, r, "UNLOCK", path, np, &dir);
    if (rc)
        return rc;
    if (!kolv_lock_token_ok(token)) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG,
                     "a lock token is printable ASCII without spaces or angle brackets");
        return KOLV_ERR_INVALID_ARG;
    }
    kolv_buf url = {}, coded = {};
    hdrs h = {};
    // The order matters: coded.p is read only after all three appends succeeded, as the chain
    // stops at the first failure.
    if (kolv_c_url(c, np, dir, &url) || kolv_buf_addc(&coded, '<') ||
        kolv_buf_adds(&coded, token) || kolv_buf_addc(&coded, '>') ||
        hdr_add(&h, "Lock-Token", coded.p))
        rc = kolv_c_oom(c, r);
    else
        rc = simple_request(c, r, "UNLOCK", url.p, np, &h, nullptr, 0, ok_unlock, 2);
    hdrs_free(&h);
    kolv_buf_free(&coded);
    kolv_buf_free(&url);
    return rc;
}

}  // namespace kolv
