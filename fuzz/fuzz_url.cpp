// The server URL parser, the server setting built on it and the request URL
// built from the result. Input: a URL, a NUL byte, a path argument.
// Invariants: an accepted URL splits into parts that cannot leave the
// authority and that rebuild into the same parse; the base path a server URL
// sets is canonical; a request URL built for any accepted path names the
// same origin and decodes to exactly the base path followed by that path.
#include <string>

#include "fuzz_check.h"
#include "kolv.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_util_url.h"

using namespace kolv;

namespace {

void check_parts(const kolv_url &u)
{
    FUZZ_CHECK(strcmp(u.scheme, "http") == 0 || strcmp(u.scheme, "https") == 0);
    size_t hl = strlen(u.host);
    FUZZ_CHECK(hl > 0 && hl < sizeof u.host);
    for (size_t i = 0; i < hl; i++) {
        unsigned char c = (unsigned char)u.host[i];
        FUZZ_CHECK(c > 32 && c != 127 && !strchr("/?#@%\\", c));
    }
    if (u.host[0] == '[')
        FUZZ_CHECK(u.host[hl - 1] == ']');
    else
        FUZZ_CHECK(!strchr(u.host, ':'));
    FUZZ_CHECK(u.port >= 1 && u.port <= 65535);
    if (!u.port_explicit)
        FUZZ_CHECK(u.port == (strcmp(u.scheme, "https") == 0 ? 443 : 80));
    size_t pl = strlen(u.path);
    FUZZ_CHECK(pl < sizeof u.path);
    FUZZ_CHECK(pl == 0 || u.path[0] == '/');
    for (size_t i = 0; i < pl; i++) {
        unsigned char c = (unsigned char)u.path[i];
        FUZZ_CHECK(c >= 32 && c != 127 && c != '?' && c != '#');
    }
}

std::string rebuild(const kolv_url &u)
{
    std::string s = std::string(u.scheme) + "://" + u.host;
    if (u.port_explicit)
        s += ":" + std::to_string(u.port);
    return s + u.path;
}

std::string decoded(const char *s)
{
    kolv_buf b = {};
    FUZZ_CHECK(kolv_pct_decode(s, strlen(s), &b) == 0);
    std::string out(b.p, b.n);
    kolv_buf_free(&b);
    return out;
}

void check_request_url(const kolv_client &c, const char *arg)
{
    char np[KOLV_PATH_MAX];
    int is_dir = 0;
    if (kolv_path_norm(arg, np, sizeof np, &is_dir) != 0)
        return;
    kolv_buf url = {};
    FUZZ_CHECK(kolv_c_url(&c, np, is_dir, &url) == 0);
    // Request URLs may be longer than a server URL may be, so the origin is
    // compared as text rather than parsed again.
    std::string origin = std::string(c.scheme) + "://" + c.host;
    bool dflt = c.port == (strcmp(c.scheme, "https") == 0 ? 443 : 80);
    if (!dflt)
        origin += ":" + std::to_string(c.port);
    std::string full(url.p, url.n);
    FUZZ_CHECK(full.compare(0, origin.size(), origin) == 0);
    std::string path = full.substr(origin.size());
    FUZZ_CHECK(!path.empty() && path[0] == '/');
    for (char ch : path)
        FUZZ_CHECK(ch && strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%",
                          ch));
    std::string want = c.base;
    want.pop_back();
    if (strcmp(np, "/") != 0 || want.empty())
        want += np;
    if (is_dir && want.back() != '/')
        want += '/';
    FUZZ_CHECK(decoded(path.c_str()) == want);
    kolv_buf_free(&url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string url = fuzz_text(data, size);
    std::string arg = url.size() < size ? fuzz_text(data + url.size() + 1, size - url.size() - 1)
                                        : std::string("/");

    kolv_url u;
    int rc = kolv_url_parse(url.c_str(), &u);
    FUZZ_CHECK(rc == 0 || rc == KOLV_ERR_INVALID_ARG);
    if (rc == 0) {
        check_parts(u);
        kolv_url again;
        FUZZ_CHECK(kolv_url_parse(rebuild(u).c_str(), &again) == 0);
        FUZZ_CHECK(memcmp(&u, &again, sizeof u) == 0);
    }

    kolv_client c;
    kolv_client_init(&c);
    static kolv_result r;
    kolv_result_reset(&r, "server");
    int src = kolv_c_set_server(&c, url.c_str(), &r);
    if (rc != 0)
        FUZZ_CHECK(src == KOLV_ERR_INVALID_ARG && !c.has_server);
    if (src == 0) {
        FUZZ_CHECK(c.has_server);
        size_t bl = strlen(c.base);
        FUZZ_CHECK(bl >= 1 && c.base[bl - 1] == '/');
        std::string stem(c.base, bl > 1 ? bl - 1 : 1);
        FUZZ_CHECK(fuzz_canonical(stem.c_str()));
        check_request_url(c, arg.c_str());
    } else {
        FUZZ_CHECK(src == KOLV_ERR_INVALID_ARG || src == KOLV_ERR_UNSAFE_PATH);
        FUZZ_CHECK(r.err[0] != '\0');
    }
    kolv_client_free(&c);
    return 0;
}
