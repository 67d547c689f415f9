// The curl engine's Digest challenge reader (parse_digest_challenge) and the
// Authorization value it builds from what it read (digest_authorization).
// Input: one WWW-Authenticate value, NUL bytes included. Invariants: a
// challenge taken on has a nonce, and none of its realm, nonce and opaque
// holds a control byte other than a tab; the Authorization value built from
// it, for user names with quotes, backslashes and tabs, holds no such byte
// either (nothing in it can end or split the header line); read by the
// grammar, it names each parameter once, and every value reads back,
// unescaped, as exactly the value that went in.
#include <map>
#include <string>

#include "fuzz_check.h"
#include "tavrik_curl_digest.h"

using tavrik_curl_detail::DigestChallenge;

namespace {

bool line_safe(const std::string &s)
{
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}

// The parameters of an Authorization value, read from the grammar
// ("Digest " then name=value pairs joined by ", ", each value a token or a
// quoted string), not from the engine's quoting. Breaks the invariant where
// the value does not follow it or names a parameter twice.
std::map<std::string, std::string> params_of(const std::string &v)
{
    FUZZ_CHECK(v.rfind("Digest ", 0) == 0);
    std::map<std::string, std::string> out;
    for (size_t at = 7; at < v.size();) {
        size_t eq = v.find('=', at);
        FUZZ_CHECK(eq != std::string::npos);
        std::string name = v.substr(at, eq - at), value;
        at = eq + 1;
        if (at < v.size() && v[at] == '"') {
            for (++at; at < v.size() && v[at] != '"'; ++at) {
                if (v[at] == '\\')
                    ++at;
                FUZZ_CHECK(at < v.size());
                value += v[at];
            }
            FUZZ_CHECK(at < v.size());
            ++at;
        } else {
            size_t end = v.find(',', at);
            value = v.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? v.size() : end;
        }
        FUZZ_CHECK(out.emplace(name, value).second);
        if (at < v.size()) {
            FUZZ_CHECK(v.compare(at, 2, ", ") == 0);
            at += 2;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string value(reinterpret_cast<const char *>(data), size);
    DigestChallenge c;
    if (!tavrik_curl_detail::parse_digest_challenge(value, &c))
        return 0;
    FUZZ_CHECK(!c.nonce.empty());
    FUZZ_CHECK(line_safe(c.realm) && line_safe(c.nonce) && line_safe(c.opaque));

    static const char *const users[] = {"dav", "a\"b\\c\td", "\\", "\"\""};
    for (const char *user : users) {
        std::string v = tavrik_curl_detail::digest_authorization(c, user, "p\tw", "PROPFIND",
                                                                 "/dav/a%20b/", 7, "0123abcd");
        FUZZ_CHECK(line_safe(v));
        std::map<std::string, std::string> p = params_of(v);
        FUZZ_CHECK(p["username"] == user);
        FUZZ_CHECK(p["realm"] == c.realm);
        FUZZ_CHECK(p["nonce"] == c.nonce);
        FUZZ_CHECK(p["uri"] == "/dav/a%20b/");
        FUZZ_CHECK(p.count("opaque") == (c.opaque.empty() ? 0u : 1u) && p["opaque"] == c.opaque);
        FUZZ_CHECK(p["response"].size() == 32);
        FUZZ_CHECK(p.count("cnonce") == (c.qop_auth ? 1u : 0u));
        FUZZ_CHECK(!c.qop_auth || (p["cnonce"] == "0123abcd" && p["qop"] == "auth"));
    }
    return 0;
}
