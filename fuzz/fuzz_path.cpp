// Path normalisation, percent-decoding and encoding. The first byte picks the
// output size for the normaliser (exactly that many bytes on the heap, so a
// write past them is caught); the rest is the path.
// Invariants: the normaliser agrees with a reference written from the
// canonical form's definition (result, code and is_dir), every accepted path
// is canonical and normalises to itself, the decoder agrees with a reference
// decoder, and encoding only emits unreserved bytes and escapes and decodes
// back to the path it was given.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kolv.h"
#include "kolv_util_url.h"

using namespace kolv;

namespace {

struct norm_ref {
    int rc;
    std::string out;
    int is_dir;
};

bool unsafe_byte(unsigned char c) { return (c >= 1 && c <= 31) || c == '\\' || c == 127; }

norm_ref reference_norm(const std::string &in, size_t n)
{
    if (n < 2 || in.size() >= 4096)
        return {KOLV_ERR_INVALID_ARG, "", 0};
    std::string out = "/";
    size_t i = 0;
    for (;;) {
        while (i < in.size() && in[i] == '/')
            i++;
        if (i == in.size())
            break;
        size_t e = in.find('/', i);
        if (e == std::string::npos)
            e = in.size();
        std::string seg = in.substr(i, e - i);
        i = e;
        for (unsigned char c : seg)
            if (unsafe_byte(c))
                return {KOLV_ERR_UNSAFE_PATH, "", 0};
        if (seg == "." || seg == "..")
            return {KOLV_ERR_UNSAFE_PATH, "", 0};
        size_t grown = out.size() + (out.size() > 1 ? 1 : 0) + seg.size();
        if (grown + 1 > n)
            return {KOLV_ERR_INVALID_ARG, "", 0};
        if (out.size() > 1)
            out += '/';
        out += seg;
    }
    int is_dir = (!in.empty() && in.back() == '/') || out == "/";
    return {0, out, is_dir};
}

int hexv(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string reference_decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && hexv(s[i + 1]) >= 0 && hexv(s[i + 2]) >= 0) {
            out += (char)(hexv(s[i + 1]) * 16 + hexv(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string decode(const std::string &s)
{
    kolv_buf b = {};
    FUZZ_CHECK(kolv_pct_decode(s.data(), s.size(), &b) == 0);
    FUZZ_CHECK(b.p && b.p[b.n] == '\0');
    std::string out(b.p, b.n);
    kolv_buf_free(&b);
    return out;
}

// Normalises with an output of exactly n bytes and checks it against the
// reference; returns the result.
norm_ref norm(const std::string &in, size_t n)
{
    std::vector<char> out(n);
    int is_dir = -1;
    norm_ref got = {kolv_path_norm(in.c_str(), out.data(), n, &is_dir), "", is_dir};
    norm_ref want = reference_norm(in, n);
    FUZZ_CHECK(got.rc == want.rc);
    if (got.rc == 0) {
        got.out = out.data();
        FUZZ_CHECK(got.out == want.out && got.is_dir == want.is_dir);
        FUZZ_CHECK(fuzz_canonical(got.out.c_str()));
    }
    return got;
}

void check_encoding(const std::string &canon)
{
    kolv_buf b = {};
    FUZZ_CHECK(kolv_path_encode(canon.c_str(), &b) == 0);
    std::string enc(b.p, b.n);
    kolv_buf_free(&b);
    for (size_t i = 0; i < enc.size(); i++) {
        char c = enc[i];
        if (c == '%') {
            FUZZ_CHECK(i + 2 < enc.size());
            FUZZ_CHECK(strchr("0123456789ABCDEF", enc[i + 1]) && strchr("0123456789ABCDEF", enc[i + 2]));
            i += 2;
            continue;
        }
        FUZZ_CHECK(c && strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/", c));
    }
    FUZZ_CHECK(decode(enc) == canon);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t n = (data[0] & 1) ? 4096 : 2 + (data[0] >> 1) % 64;
    std::string raw((const char *)data + 1, size - 1);
    std::string text = fuzz_text(data + 1, size - 1);

    norm_ref direct = norm(text, n);
    if (direct.rc == 0) {
        norm_ref again = norm(direct.out, 4096);
        FUZZ_CHECK(again.rc == 0 && again.out == direct.out);
        check_encoding(direct.out);
    }

    // A path as it arrives in an href: decoded once, refused when it holds
    // a NUL, then normalised.
    std::string dec = decode(raw);
    FUZZ_CHECK(dec == reference_decode(raw));
    if (dec.find('\0') == std::string::npos) {
        norm_ref href = norm(dec, 4096);
        if (href.rc == 0)
            check_encoding(href.out);
    }
    return 0;
}
