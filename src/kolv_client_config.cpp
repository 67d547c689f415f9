// Connection settings of a client and the operation guards.
#include "kolv_client_config.h"

#include <stdio.h>
#include <string.h>

#include "kolv_alloc.h"
#include "kolv_util_check.h"
#include "kolv_util_url.h"

namespace kolv {

// Normalises a decoded base path and stores it with its final "/". The
// normalised form is kept one byte short of the field for that "/".
static int store_base(kolv_client *c, const char *path, kolv_result *r)
{
    char np[KOLV_PATH_MAX - 1];
    int rc = kolv_path_norm(path, np, sizeof np, nullptr);
    if (rc != 0) {
        kolv_c_error(c, r, rc, "base path rejected");
        return rc;
    }
    // A base such as "/dav" has n = 4 and grows to the five bytes "/dav/". The root "/" has n = 1
    // and already ends as the field requires, so a second slash is not added.
    size_t n = strlen(np);
    if (n > 1)
        np[n++] = '/';
    // The appended slash may have overwritten the terminator of np, so exactly n bytes are copied
    // and the base gets its own terminator. The old base is untouched until normalisation has
    // succeeded.
    memcpy(c->base, np, n);
    c->base[n] = '\0';
    return 0;
}

int kolv_c_set_server(kolv_client *c, const char *url, kolv_result *r)
{
    kolv_url u;
    if (kolv_url_parse(url, &u) != 0) {
        kolv_c_error(
            c, r, KOLV_ERR_INVALID_ARG,
            "server must be http(s)://host[:port][/path] without userinfo, query or fragment");
        return KOLV_ERR_INVALID_ARG;
    }
    memcpy(c->scheme, u.scheme, sizeof c->scheme);
    memcpy(c->host, u.host, sizeof c->host);
    c->port = u.port;
    c->has_server = 1;
    // A URL without a path of its own leaves the stored base as it is, so a base set earlier stays
    // in force for the new server.
    if (!u.path[0] || strcmp(u.path, "/") == 0)
        return 0;
    int rc = kolv_c_set_base_encoded(c, u.path, r);
    // Scheme, host and port are already replaced here. Clearing has_server makes
    // kolv_c_check_ready refuse every request, so none reaches the new host under the previous
    // base.
    if (rc != 0 && rc != KOLV_ERR_OOM)
        c->has_server = 0;
    return rc;
}

int kolv_c_set_base(kolv_client *c, const char *path, kolv_result *r)
{
    return store_base(c, path ? path : "/", r);
}

int kolv_c_set_base_encoded(kolv_client *c, const char *path, kolv_result *r)
{
    kolv_buf dec = {};
    if (kolv_pct_decode(path, strlen(path), &dec) != 0) {
        kolv_buf_free(&dec);
        return kolv_c_oom(c, r);
    }
    int rc;
    // The check uses the decoded length, not strlen: "/a%00b" decodes to four bytes, of which
    // store_base would see only "/a".
    if (memchr(dec.p, '\0', dec.n)) {
        rc = KOLV_ERR_UNSAFE_PATH;
        kolv_c_error(c, r, rc, "base path rejected");
    } else {
        rc = store_base(c, dec.p, r);
    }
    kolv_buf_free(&dec);
    return rc;
}

int kolv_c_set_credentials(kolv_client *c, const char *user, const char *password, kolv_result *r)
{
    // Both values are checked before anything is released, which is what keeps the stored pair
    // intact on a refusal.
    if ((user && !kolv_credential_ok(user)) || (password && !kolv_credential_ok(password))) {
        kolv_c_error(c, r, KOLV_ERR_UNSAFE_PATH,
                     "credentials rejected: user name and password must not contain control "
                     "bytes (CR/LF injection guard)");
        return KOLV_ERR_UNSAFE_PATH;
    }
    // The old strings go before the new ones are copied, so user and password must not point at
    // the client's own fields.
    kolv_free(c->user);
    c->user = nullptr;
    kolv_c_free_pass(c);
    if (!user || !*user)
        return 0;
    c->user = kolv_strdup(user);
    c->pass = kolv_strdup(password ? password : "");
    if (c->user && c->pass)
        return 0;
    // A user without its password would be sent with the wrong one.
    kolv_free(c->user);
    c->user = nullptr;
    kolv_c_free_pass(c);
    return KOLV_ERR_OOM;
}

int kolv_c_set_user_agent(kolv_client *c, const char *ua, kolv_result *r)
{
    if (ua && !kolv_header_value_ok(ua)) {
        kolv_c_error(c, r, KOLV_ERR_UNSAFE_PATH,
                     "User-Agent contains a control byte (CR/LF injection guard)");
        return KOLV_ERR_UNSAFE_PATH;
    }
    // The copy is made before the old value is freed, so a failed allocation keeps the stored
    // agent. For a null or empty ua, copy stays null, which selects the default.
    char *copy = nullptr;
    if (ua && *ua && !(copy = kolv_strdup(ua)))
        return kolv_c_oom(c, r);
    kolv_free(c->ua);
    c->ua = copy;
    return 0;
}

int kolv_c_add_header(kolv_client *c, const char *name, const char *value, kolv_result *r)
{
    if (!name || !value)
        return KOLV_ERR_INVALID_ARG;
    if (!kolv_header_name_ok(name) || !kolv_header_value_ok(value)) {
        kolv_c_error(c, r, KOLV_ERR_UNSAFE_PATH,
                     "header rejected: name must be a token, value must not contain CR, LF or NUL");
        return KOLV_ERR_UNSAFE_PATH;
    }
    if (c->nhdr >= KOLV_MAX_HEADERS) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "at most %d custom headers", KOLV_MAX_HEADERS);
        return KOLV_ERR_INVALID_ARG;
    }
    char *n = kolv_strdup(name);
    char *v = kolv_strdup(value);
    // Either copy may have failed alone, so both are freed. The table is written only once both
    // exist, and nhdr grows last, so kolv_c_clear_headers meets complete pairs only.
    if (!n || !v) {
        kolv_free(n);
        kolv_free(v);
        return KOLV_ERR_OOM;
    }
    c->hname[c->nhdr] = n;
    c->hval[c->nhdr] = v;
    c->nhdr++;
    return 0;
}

void kolv_c_clear_headers(kolv_client *c)
{
    for (int i = 0; i < c->nhdr; i++) {
        kolv_free(c->hname[i]);
        kolv_free(c->hval[i]);
        c->hname[i] = c->hval[i] = nullptr;
    }
    // With the count at zero and the slots nulled, a second call does nothing and
    // kolv_c_add_header starts again at slot 0.
    c->nhdr = 0;
}

int kolv_c_set_propfind_mode(kolv_client *c, int prop_list)
{
    if (prop_list != 0 && prop_list != 1)
        return KOLV_ERR_INVALID_ARG;
    c->prop_mode = prop_list;
    return 0;
}

void kolv_c_arm_writes(kolv_client *c, int armed)
{
    c->armed = armed != 0;
}

// The scheme's default port is left out, as browsers and servers write it.
static int origin(const kolv_client *c, kolv_buf *out)
{
    if (kolv_buf_adds(out, c->scheme) != 0 || kolv_buf_add(out, "://", 3) != 0 ||
        kolv_buf_adds(out, c->host) != 0)
        return -1;
    // Scheme and port are judged together: https on 443 adds nothing, while http on 443 still gets
    // ":443".
    int dflt = (strcmp(c->scheme, "http") == 0 && c->port == 80) ||
               (strcmp(c->scheme, "https") == 0 && c->port == 443);
    if (dflt)
        return 0;
    char port[16];
    snprintf(port, sizeof port, ":%d", c->port);
    return kolv_buf_adds(out, port);
}

int kolv_c_url(const kolv_client *c, const char *norm_path, int dir, kolv_buf *out)
{
    out->n = 0;
    if (origin(c, out) != 0)
        return -1;
    // Base without its final "/", then the path: both fit in their fields.
    char path[2 * KOLV_PATH_MAX + 1];
    // At most 4095 bytes come from each of base and path, so with a final slash and the terminator
    // the worst case is 8192 bytes, within the 8193 of the array.
    size_t bl = strnlen(c->base, KOLV_PATH_MAX - 1);
    // Dropping the slash avoids a double one at the joint: "/dav/" and "/a" give "/dav/a". A base
    // of "/" contributes nothing.
    if (bl > 0 && c->base[bl - 1] == '/')
        bl--;
    memcpy(path, c->base, bl);
    size_t pl = norm_path ? strnlen(norm_path, KOLV_PATH_MAX - 1) : 0;
    if (pl)
        memcpy(path + bl, norm_path, pl);
    size_t n = bl + pl;
    if (n == 0)
        path[n++] = '/';
    // With base "/dav/" and path "/", dir keeps "/dav/" and its absence gives "/dav". The n > 1
    // test below keeps a lone "/" from becoming an empty path.
    if (dir && path[n - 1] != '/')
        path[n++] = '/';
    else if (!dir && n > 1 && path[n - 1] == '/')
        n--;
    path[n] = '\0';
    // Base and path are both held decoded, so they are encoded once, here, and appended after the
    // origin. Encoding either one earlier would turn its "%" signs into "%25".
    return kolv_path_encode(path, out);
}

int kolv_c_armed(const kolv_client *c, kolv_result *r, const char *verb)
{
    if (c->armed)
        return 0;
    kolv_c_error(c, r, KOLV_ERR_NOT_ARMED, "%s refused: writes are not armed (kolv_arm_writes)",
                 verb);
    return KOLV_ERR_NOT_ARMED;
}

int kolv_c_check_ready(const kolv_client *c, kolv_result *r)
{
    // The transport is tested before the server, so a client lacking both reports KOLV_ERR_NO_IO.
    if (!c->http || !c->http->request) {
        kolv_c_error(c, r, KOLV_ERR_NO_IO,
                     "no transport: the tavrik_io has no tavrik_http extension");
        return KOLV_ERR_NO_IO;
    }
    if (!c->has_server) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "no server set");
        return KOLV_ERR_INVALID_ARG;
    }
    return 0;
}

int kolv_c_norm_arg(const kolv_client *c, kolv_result *r, const char *path, char *np, int *is_dir)
{
    if (!path) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "path is NULL");
        return KOLV_ERR_INVALID_ARG;
    }
    // The capacity is passed as a constant because np is a bare pointer here; a caller's smaller
    // array could be overrun.
    int rc = kolv_path_norm(path, np, KOLV_PATH_MAX, is_dir);
    if (rc == KOLV_ERR_UNSAFE_PATH)
        kolv_c_error(c, r, rc, "unsafe path: '..', '.', '\\' or a control byte");
    else if (rc != 0)
        kolv_c_error(c, r, rc, "path too long");
    return rc;
}

}  // namespace kolv
