// The media-source handler's settings and entry loading, through validate
// and stream_url against the fake transport. Input: byte 0 picks the size
// of the caller's buffer, then the settings JSON, a NUL byte and the entry
// JSON. The fake answers the PROPFIND that validate and stream_url send
// with a listing of the base folder and a description of the entry.
// Invariants: loaded settings give a complete server with a canonical base
// path; the answer is whole strict JSON or nothing (the caller's buffer is
// untouched for "does not fit"); a stream URL names the server's origin
// and decodes to exactly the base path followed by the entry's normalised
// path; the Authorization header appears exactly with credentials and
// carries them; no error text quotes the password.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kolv.h"
#include "kolv_client_config.h"
#include "kolv_handler.h"
#include "kolv_json_read.h"
#include "kolv_util_check.h"
#include "kolv_util_url.h"
#include "tavrik_http_fake.h"

using namespace kolv;

namespace {

const char SENTINEL = '\x5A';

// A password that a message could not contain by chance: the handler's own
// texts are ASCII words, paths and punctuation, and a password inside a
// client's text is masked with asterisks.
bool telltale(const std::string &pw)
{
    if (pw.size() < 4)
        return false;
    for (unsigned char ch : pw)
        if (ch >= 0x80 || strchr("#$&+<=>?@[]^`{|}~!;", ch))
            return true;
    return false;
}

std::string decode(const std::string &s)
{
    kolv_buf b = {};
    FUZZ_CHECK(kolv_pct_decode(s.data(), s.size(), &b) == 0);
    std::string out(b.p, b.n);
    kolv_buf_free(&b);
    return out;
}

std::string origin_of(const kolv_client &c)
{
    std::string o = std::string(c.scheme) + "://" + c.host;
    if (c.port != (strcmp(c.scheme, "https") == 0 ? 443 : 80))
        o += ":" + std::to_string(c.port);
    return o;
}

std::string request_url(const kolv_client &c, const char *np, int dir)
{
    kolv_buf u = {};
    FUZZ_CHECK(kolv_c_url(&c, np, dir, &u) == 0);
    std::string s(u.p, u.n);
    kolv_buf_free(&u);
    return s;
}

// Scripts the answers: the base folder with one file, and the entry
// (found by the same path rules the handler applies) with 42 bytes.
void script_fake(const kolv_client &c, const std::string &entry, const std::string &origin)
{
    tavrik_fake_reset();
    std::string base = request_url(c, "/", 1);
    std::string body = "<multistatus xmlns=\"DAV:\"><response><href>" + base.substr(origin.size()) +
                       "</href><propstat><prop><resourcetype><collection/></resourcetype></prop>"
                       "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    tavrik_fake_set("PROPFIND", base.c_str(), 207, nullptr, (const unsigned char *)body.data(),
                    body.size());
    kolv_jdoc *d = kolv_json_read(entry.data(), entry.size(), nullptr);
    const char *p = kolv_json_str(kolv_json_get(kolv_json_root(d), "path"));
    char np[KOLV_PATH_MAX];
    if (p && kolv_path_norm(p, np, sizeof np, nullptr) == 0 && strcmp(np, "/") != 0) {
        std::string url = request_url(c, np, 0);
        body = "<multistatus xmlns=\"DAV:\"><response><href>" + url.substr(origin.size()) +
               "</href><propstat><prop><getcontentlength>42</getcontentlength><resourcetype/>"
               "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
        tavrik_fake_set("PROPFIND", url.c_str(), 207, nullptr, (const unsigned char *)body.data(),
                        body.size());
    }
    kolv_json_doc_free(d);
}

const kolv_jval *member(const kolv_jval *obj, const char *key, kolv_jtype t)
{
    const kolv_jval *v = kolv_json_get(obj, key);
    FUZZ_CHECK(v && v->type == t);
    return v;
}

void check_stream_doc(const hcall &h, const std::string &entry, const std::string &origin,
                      const kolv_jval *doc)
{
    std::string url = kolv_json_str(member(doc, "url", KOLV_JSTR));
    FUZZ_CHECK(url.compare(0, origin.size(), origin) == 0);
    kolv_jdoc *e = kolv_json_read(entry.data(), entry.size(), nullptr);
    const char *p = kolv_json_str(kolv_json_get(kolv_json_root(e), "path"));
    FUZZ_CHECK(p != nullptr);
    char np[KOLV_PATH_MAX];
    FUZZ_CHECK(kolv_path_norm(p, np, sizeof np, nullptr) == 0);
    std::string want = h.c.base;
    want.pop_back();
    if (strcmp(np, "/") != 0 || want.empty())
        want += np;
    FUZZ_CHECK(decode(url.substr(origin.size())) == want);

    const kolv_jval *size = kolv_json_get(kolv_json_root(e), "size");
    int64_t given = kolv_json_is_int(size) ? kolv_json_int64(size) : -1;
    int64_t got = kolv_json_int64(member(doc, "size", KOLV_JUINT));
    FUZZ_CHECK(got == (given >= 0 ? given : 42));
    kolv_json_doc_free(e);

    const kolv_jval *headers = member(doc, "headers", KOLV_JOBJ);
    FUZZ_CHECK(strcmp(kolv_json_str(member(headers, "translate", KOLV_JSTR)), "f") == 0);
    const kolv_jval *auth = kolv_json_get(headers, "Authorization");
    FUZZ_CHECK((auth != nullptr) == (h.c.user != nullptr));
    if (auth) {
        std::string plain = std::string(h.c.user) + ":" + (h.c.pass ? h.c.pass : "");
        kolv_buf b = {};
        kolv_base64(plain.data(), plain.size(), &b);
        FUZZ_CHECK(kolv_json_str(auth) == "Basic " + std::string(b.p, b.n));
        kolv_buf_free(&b);
    }
}

void check_validation_doc(const hcall &h, const kolv_jval *doc)
{
    std::string full = kolv_json_str(member(doc, "FullUrl", KOLV_JSTR));
    FUZZ_CHECK(strcmp(kolv_json_str(member(doc, "RuntimeType", KOLV_JSTR)), "WebDAV") == 0);
    std::string origin = std::string(h.c.scheme) + "://" + h.c.host + ":" + std::to_string(h.c.port);
    FUZZ_CHECK(full.compare(0, origin.size(), origin) == 0);
    FUZZ_CHECK(decode(full.substr(origin.size())) == h.c.base);
    if (!h.id || !*h.id)
        FUZZ_CHECK(strlen(kolv_json_str(member(doc, "ID", KOLV_JSTR))) == 36);
}

// Runs one handler operation into a buffer of cap bytes and checks the
// output rules; returns the parsed answer of a success (or null).
kolv_jdoc *run(int rc, const std::vector<char> &out, const std::string &password)
{
    const char *end = (const char *)memchr(out.data(), 0, out.size());
    if (rc == TOVEL_E_BUFFER) {
        for (char ch : out)
            FUZZ_CHECK(ch == SENTINEL);
        return nullptr;
    }
    if (!end) {
        // Nothing written: only a failure document that did not fit.
        FUZZ_CHECK(rc != TOVEL_OK);
        for (char ch : out)
            FUZZ_CHECK(ch == SENTINEL);
        return nullptr;
    }
    kolv_jdoc *d = kolv_json_read(out.data(), (size_t)(end - out.data()), nullptr);
    FUZZ_CHECK(d != nullptr);
    const kolv_jval *root = kolv_json_root(d);
    FUZZ_CHECK(root->type == KOLV_JOBJ);
    if (rc != TOVEL_OK) {
        const char *err = kolv_json_str(member(root, "error", KOLV_JSTR));
        if (telltale(password))
            FUZZ_CHECK(strstr(err, password.c_str()) == nullptr);
        kolv_json_doc_free(d);
        return nullptr;
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cap = data[0] ? (size_t)data[0] * 16 : 65536;
    std::string settings = fuzz_text(data + 1, size - 1);
    std::string entry = settings.size() + 1 < size - 1
                            ? fuzz_text(data + settings.size() + 2, size - settings.size() - 2)
                            : std::string("{\"path\":\"/a.mp3\"}");
    const tavrik_io *io = kolv_io_fake();

    static hcall h;
    memset(&h, 0, sizeof h);
    int lrc = load(&h, io, settings.c_str(), "fuzz");
    FUZZ_CHECK(lrc == TOVEL_OK || lrc == TOVEL_E_CONFIG);
    std::string origin;
    std::string password = h.c.pass ? h.c.pass : "";
    if (lrc == TOVEL_OK) {
        FUZZ_CHECK(h.c.has_server && h.c.http);
        FUZZ_CHECK(h.c.port >= 1 && h.c.port <= 65535);
        size_t bl = strlen(h.c.base);
        FUZZ_CHECK(bl >= 1 && h.c.base[bl - 1] == '/');
        std::string stem(h.c.base, bl > 1 ? bl - 1 : 1);
        FUZZ_CHECK(fuzz_canonical(stem.c_str()));
        FUZZ_CHECK((h.c.user == nullptr) || (h.c.user[0] && h.c.pass));
        origin = origin_of(h.c);
        script_fake(h.c, entry, origin);
    } else {
        FUZZ_CHECK(h.r.err[0] != '\0');
    }

    std::vector<char> out(cap, SENTINEL);
    int rc = h_stream_url(io, settings.c_str(), entry.c_str(), out.data(), (int)cap);
    if (lrc != TOVEL_OK)
        FUZZ_CHECK(rc == lrc);
    kolv_jdoc *doc = run(rc, out, password);
    if (doc)
        check_stream_doc(h, entry, origin, kolv_json_root(doc));
    kolv_json_doc_free(doc);

    std::fill(out.begin(), out.end(), SENTINEL);
    rc = h_validate(io, settings.c_str(), out.data(), (int)cap);
    doc = run(rc, out, password);
    if (doc)
        check_validation_doc(h, kolv_json_root(doc));
    kolv_json_doc_free(doc);

    char last[KOLV_ERR_LEN];
    kolv_h_last(last, sizeof last, nullptr);
    if (telltale(password))
        FUZZ_CHECK(strstr(last, password.c_str()) == nullptr);
    hcall_free(&h);
    return 0;
}
