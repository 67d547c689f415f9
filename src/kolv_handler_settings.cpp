// The settings object of a media source: the server, the base path and the
// credentials a handler call works with.
//
// Keys match exactly and only their first occurrence counts. "FullUrl",
// when non-empty, names scheme, host, port and base path alone; otherwise
// the server comes from "ServerUrl" (an http(s) URL or a bare host,
// host:port or host/path) with "ServerPort", "UseHttps" and "Path" or
// "BasePath" overriding the parts it gives. "UserName" and "Password" are
// the credentials. Strings, integers and booleans are read as text (see
// setting()); anything else counts as absent.
#include <stdio.h>
#include <string.h>

#include "kolv.h"
#include "kolv_client_config.h"
#include "kolv_handler.h"
#include "kolv_transport.h"
#include "kolv_util_url.h"

namespace kolv {

namespace {

// Room for "http://" and a server text, or a formatted origin: a server
// text longer than this cannot hold a path short enough to be accepted.
constexpr size_t SERVER_TEXT_LEN = 4396;

// The messages of the loader are its own, never a settings value, so no
// password or host a player typed ends up in an error text.
int refuse(hcall *h, const char *msg)
{
    kolv_c_error(nullptr, &h->r, KOLV_ERR_INVALID_ARG, "%s", msg);
    return TOVEL_E_CONFIG;
}

int oom(hcall *h)
{
    kolv_c_oom(nullptr, &h->r);
    return TOVEL_E_NETWORK;
}

// The code of a setter of the client that refused: exhausted memory is not
// the settings' fault.
int setter_failed(int rc)
{
    return rc == KOLV_ERR_OOM ? TOVEL_E_NETWORK : TOVEL_E_CONFIG;
}

bool empty(const char *s)
{
    return !s || !*s;
}

// The base path when the settings name none: the path of the server URL,
// percent-decoded, else the root.
int base_from_url(hcall *h, const kolv_url *u)
{
    if (!u->path[0])
        return kolv_c_set_base(&h->c, "/", &h->r);
    return kolv_c_set_base_encoded(&h->c, u->path, &h->r);
}

struct server_keys {
    const char *server, *port, *https, *path;
};

// The server from "ServerUrl" and the keys that override its parts.
int server_from_parts(hcall *h, const server_keys &k)
{
    if (empty(k.server))
        return refuse(h, "settings need FullUrl or ServerUrl");
    kolv_url u;
    char text[SERVER_TEXT_LEN];
    int https = 0;
    if (kolv_url_parse(k.server, &u) == 0) {
        https = strcmp(u.scheme, "https") == 0;
    } else {
        int n = snprintf(text, sizeof text, "http://%s", k.server);
        if (n < 0 || (size_t)n >= sizeof text || kolv_url_parse(text, &u) != 0)
            return refuse(h, "ServerUrl is not a host or an http(s) URL");
    }
    if (k.https)
        parse_bool(k.https, &https);

    int port = u.port_explicit ? u.port : https ? 443 : 80;
    if (!empty(k.port) && kolv_url_port(k.port, strlen(k.port), &port) != 0)
        return refuse(h, "ServerPort is not a port number");

    snprintf(text, sizeof text, "%s://%s:%d", https ? "https" : "http", u.host, port);
    int rc = kolv_c_set_server(&h->c, text, &h->r);
    if (rc != 0)
        return setter_failed(rc);
    rc = empty(k.path) ? base_from_url(h, &u) : kolv_c_set_base(&h->c, k.path, &h->r);
    return rc ? setter_failed(rc) : TOVEL_OK;
}

// The canonical server URL the validation answers: the port always
// written, the base path encoded with its closing "/".
int format_full_url(hcall *h)
{
    kolv_buf enc = {};
    if (kolv_path_encode(h->c.base, &enc) != 0) {
        kolv_buf_free(&enc);
        return oom(h);
    }
    snprintf(h->full_url, sizeof h->full_url, "%s://%s:%d%s", h->c.scheme, h->c.host, h->c.port,
             enc.p);
    kolv_buf_free(&enc);
    return TOVEL_OK;
}

}  // namespace

const char *setting(const kolv_jval *root, const char *key, char *tmp)
{
    const kolv_jval *v = kolv_json_get(root, key);
    if (!v)
        return nullptr;
    switch (v->type) {
    case KOLV_JSTR: return strlen(v->s) == v->len ? v->s : nullptr;
    case KOLV_JUINT: snprintf(tmp, KOLV_SETTING_TMP, "%llu", (unsigned long long)v->u); return tmp;
    case KOLV_JSINT: snprintf(tmp, KOLV_SETTING_TMP, "%lld", (long long)v->i); return tmp;
    case KOLV_JBOOL: return v->b ? "True" : "False";
    default: return nullptr;
    }
}

int parse_bool(const char *s, int *b)
{
    while (*s == ' ')
        s++;
    size_t n = strcspn(s, " ");
    if (n == 4 && kolv_ascii_ncasecmp(s, "true", 4) == 0) {
        *b = 1;
        return 1;
    }
    if (n == 5 && kolv_ascii_ncasecmp(s, "false", 5) == 0) {
        *b = 0;
        return 1;
    }
    return 0;
}

int load(hcall *h, const tavrik_io *io, const char *settings_json, const char *op)
{
    kolv_client_init(&h->c);
    memset(&h->r, 0, sizeof h->r);
    kolv_result_reset(&h->r, op);
    if (!settings_json)
        return refuse(h, "settings_json is NULL");

    int why;
    h->doc = kolv_json_read(settings_json, strlen(settings_json), &why);
    if (why == KOLV_JREAD_OOM)
        return oom(h);
    const kolv_jval *root = kolv_json_root(h->doc);
    if (!root || root->type != KOLV_JOBJ)
        return refuse(h, "settings_json is not a JSON object");

    char tmp[7][KOLV_SETTING_TMP];
    const char *full = setting(root, "FullUrl", tmp[0]);
    server_keys k;
    k.server = setting(root, "ServerUrl", tmp[1]);
    k.port = setting(root, "ServerPort", tmp[2]);
    k.https = setting(root, "UseHttps", tmp[3]);
    k.path = setting(root, "Path", tmp[4]);
    if (empty(k.path))
        k.path = setting(root, "BasePath", tmp[4]);
    const char *user = setting(root, "UserName", tmp[5]);
    const char *pass = setting(root, "Password", tmp[6]);
    h->id = kolv_json_str(kolv_json_get(root, "ID"));

    int rc;
    if (!empty(full)) {
        int src = kolv_c_set_server(&h->c, full, &h->r);
        rc = src ? setter_failed(src) : TOVEL_OK;
    } else {
        rc = server_from_parts(h, k);
    }
    if (rc != TOVEL_OK)
        return rc;

    if (!empty(user)) {
        rc = kolv_c_set_credentials(&h->c, user, pass, &h->r);
        if (rc == KOLV_ERR_OOM)
            return oom(h);
        if (rc != 0)
            return TOVEL_E_CONFIG;
    }
    rc = format_full_url(h);
    if (rc != TOVEL_OK)
        return rc;

    h->c.http = kolv_http_for(io);
    if (!h->c.http) {
        kolv_c_error(nullptr, &h->r, KOLV_ERR_NO_IO,
                     "the tavrik_io has no tavrik_http extension bound");
        return TOVEL_E_NOTSUPPORTED;
    }
    return TOVEL_OK;
}

}  // namespace kolv
