// The curl engine's response-header handling (Response), fed as curl feeds
// it: the header lines of every response of a transfer, then body pieces.
// Input: byte 0 holds the request's traits (bit 0: HEAD, bit 1: a user
// name, bit 2: a 401 may be retried, bit 3: the request asks for 100
// Continue, bit 4: the header callback stops at the third header); byte 1
// the size of the body pieces; then header lines, each ending at "\n" and
// free of NUL bytes (as curl passes them), until a line "--body--", and the
// body. Each line is handed over in a
// buffer of its own exact size, so that a read past it is caught.
// Invariants: ":status" comes once, first, before any body, and never for
// a 101, a retried 401 or a 417 to an Expect line; what is delivered never
// has two different Content-Length values, nor (with a body) chunks and a
// length at once; with credentials no challenge holding a control byte
// other than a tab gets through, and the Digest answer the engine would
// build from any challenge it kept holds no such byte; header values never
// hold a line feed or end in a carriage return; no more body comes out
// than went in; a refused answer delivers nothing.
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "tavrik_curl_digest.h"
#include "tavrik_curl_response.h"

using tavrik_curl_detail::Response;

namespace {

struct Seen {
    std::vector<std::pair<std::string, std::string>> headers;
    size_t body = 0;
    int stop_header_at = -1;
};

int on_header(void *u, const char *name, const char *value)
{
    auto *s = static_cast<Seen *>(u);
    FUZZ_CHECK(s->body == 0);
    s->headers.emplace_back(name, value);
    return static_cast<int>(s->headers.size()) - 1 == s->stop_header_at ? 1 : 0;
}

int on_body(void *u, const void *, size_t n)
{
    auto *s = static_cast<Seen *>(u);
    FUZZ_CHECK(n > 0);
    s->body += n;
    return 0;
}

bool line_safe(const std::string &s)
{
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}

bool is(const std::string &name, const char *want) { return strcasecmp(name.c_str(), want) == 0; }

// Plain digits, as curl reads a length; -1 for anything else.
long long digits(const std::string &v)
{
    size_t e = v.find_last_not_of(" \t");
    std::string t = e == std::string::npos ? "" : v.substr(0, e + 1);
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(t);
}

// Feeds one piece in a heap buffer of exactly its size.
template<typename F> bool feed(const std::string &piece, F f)
{
    std::vector<char> exact(piece.begin(), piece.end());
    return f(exact.data(), exact.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned traits = data[0];
    size_t piece = data[1] % 64 + 1;
    std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);

    Seen seen;
    seen.stop_header_at = traits & 16 ? 2 : -1;
    tavrik_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = traits & 1 ? "HEAD" : "GET";
    rq.username = traits & 2 ? "u" : nullptr;
    rq.password = traits & 2 ? "p" : nullptr;
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &seen;
    Response r(rq, traits & 4, traits & 8);

    size_t split = rest.find("\n--body--\n");
    std::string head = split == std::string::npos ? rest : rest.substr(0, split + 1);
    std::string body = split == std::string::npos ? "" : rest.substr(split + 10);
    // Curl itself refuses a header line holding a NUL, and passes only
    // whole lines.
    if (head.find('\0') != std::string::npos || (!head.empty() && head.back() != '\n'))
        return 0;
    bool refused = false, ended = false;
    for (size_t at = 0; at < head.size() && !refused;) {
        size_t end = head.find('\n', at) + 1;
        std::string line = head.substr(at, end - at);
        refused = !feed(line, [&](const char *p, size_t n) { return r.header_line(p, n); });
        ended = line == "\n" || line == "\r\n";
        at = end;
    }
    // Curl passes a body, or reports a transfer complete, only after the
    // blank line that ends the headers.
    size_t fed = 0;
    for (size_t at = 0; ended && at < body.size() && !refused; at += piece) {
        std::string p = body.substr(at, piece);
        fed += p.size();
        refused = !feed(p, [&](const char *q, size_t n) { return r.body(q, n); });
    }
    if (ended && !refused)
        r.finish();

    FUZZ_CHECK(seen.body <= fed);
    if (r.problem()) {
        // Refused while the headers were still held: nothing went out.
        if (r.in_headers())
            FUZZ_CHECK(seen.headers.empty());
    }
    int statuses = 0;
    long status = -1;
    long long length = -1;
    bool chunked = false;
    for (size_t i = 0; i < seen.headers.size(); ++i) {
        const auto &h = seen.headers[i];
        if (h.first == ":status") {
            FUZZ_CHECK(i == 0);
            ++statuses;
            status = std::stol(h.second);
            continue;
        }
        FUZZ_CHECK(h.second.find('\n') == std::string::npos);
        FUZZ_CHECK(h.second.empty() || h.second.back() != '\r');
        if (is(h.first, "Content-Length") && digits(h.second) >= 0) {
            FUZZ_CHECK(length < 0 || digits(h.second) == length);
            length = digits(h.second);
        }
        chunked |= is(h.first, "Transfer-Encoding");
        if (rq.username && status == 401 && is(h.first, "WWW-Authenticate"))
            FUZZ_CHECK(line_safe(h.second));
    }
    FUZZ_CHECK(statuses <= 1);
    FUZZ_CHECK(status != 101);
    FUZZ_CHECK(!(traits & 8) || status != 417);
    FUZZ_CHECK(!(traits & 4) || status != 401);
    bool bodiless = (traits & 1) || status < 200 || status == 204 || status == 304;
    FUZZ_CHECK(!(chunked && length >= 0 && !bodiless));
    FUZZ_CHECK(seen.body == 0 || statuses == 1);

    for (const std::string &c : r.challenges()) {
        if (rq.username)
            FUZZ_CHECK(line_safe(c));
        tavrik_curl_detail::DigestChallenge d;
        if (tavrik_curl_detail::parse_digest_challenge(c, &d))
            FUZZ_CHECK(line_safe(tavrik_curl_detail::digest_authorization(
                d, "u\t\"", "p", "GET", "/", 1, "00")));
    }
    return 0;
}
