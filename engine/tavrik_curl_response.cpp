#include "tavrik_curl_response.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace tavrik_curl_detail {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool named(std::string_view name, const char *want)
{
    return name.size() == strlen(want) && strncasecmp(name.data(), want, name.size()) == 0;
}

// "HTTP/1.1 207 Multi-Status" and "HTTP/2 200" both give their code.
long status_of(std::string_view line)
{
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) {
        return 0;
    }
    long code = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// The value of a Content-Length line: digits, or a list of them that curl
// would take only the first of. -1 for anything else; -2 for a list whose
// members differ.
long long length_of(std::string_view value)
{
    long long length = -1;
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && blank(item.front())) {
            item.remove_prefix(1);
        }
        while (!item.empty() && blank(item.back())) {
            item.remove_suffix(1);
        }
        if (item.empty() || item.size() > 18) {
            return -1;
        }
        long long n = 0;
        for (char c : item) {
            if (c < '0' || c > '9') {
                return -1;
            }
            n = n * 10 + (c - '0');
        }
        if (length >= 0 && n != length) {
            return -2;
        }
        length = n;
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return length;
}

}  // namespace

bool has_control_byte(std::string_view s)
{
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

Response::Response(const tavrik_http_request &rq, bool retry_on_401, bool retry_on_417)
    : on_header_(rq.on_header),
      on_body_(rq.on_body),
      user_(rq.user),
      body_user_(rq.user),
      retry_on_401_(retry_on_401),
      retry_on_417_(retry_on_417),
      has_credentials_(rq.username != nullptr),
      bodiless_request_(rq.method && strcmp(rq.method, "HEAD") == 0)
{
}

bool Response::header_line(const char *p, size_t n)
{
    if (released_) {
        // Trailers of a chunked body: the headers went out before the body.
        return true;
    }
    std::string_view line(p, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.substr(0, 5) == "HTTP/") {
        return status_line(line);
    }
    if (line.empty()) {
        return end_of_headers();
    }
    held_bytes_ += n;
    if (held_bytes_ > kMaxHeldHeaderBytes) {
        problem_ = "response headers too large";
        return false;
    }
    if (blank(line[0])) {
        // An obsolete folded continuation belongs to the header before it.
        size_t start = line.find_first_not_of(" \t");
        if (!held_.empty() && answered(held_.back().first) && !challenge_ok(line)) {
            return false;
        }
        if (!held_.empty() && start != std::string_view::npos) {
            held_.back().second.append(" ").append(line.substr(start));
        }
        return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return true;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && blank(value.front())) {
        value.remove_prefix(1);
    }
    std::string_view name = line.substr(0, colon);
    if (named(name, "Content-Length") && !content_length(value)) {
        return false;
    }
    if (named(name, "Transfer-Encoding")) {
        held_chunked_ = true;
    }
    if (answered(name) && !challenge_ok(value)) {
        return false;
    }
    if (held_status_ == 401 && named(name, "WWW-Authenticate")) {
        challenges_.emplace_back(value);
    }
    held_.emplace_back(std::string(name), std::string(value));
    return true;
}

bool Response::status_line(std::string_view line)
{
    held_.clear();
    held_bytes_ = 0;
    held_status_ = status_of(line);
    held_http2_ = line.substr(0, 7) != "HTTP/1." && line.substr(0, 7) != "HTTP/0.";
    held_length_ = -1;
    held_chunked_ = false;
    if (held_status_ == 101) {
        // Nothing here asks for an upgrade: what follows is no HTTP this
        // engine could read, and curl would wait for the server to close.
        problem_ = "unrequested 101 Switching Protocols response";
        return false;
    }
    if (held_status_ == 417 && retry_on_417_) {
        // Curl would repeat the request with the same Expect line for as
        // long as the server refuses it.
        expectation_failed_ = true;
        return false;
    }
    if (held_status_ == 401) {
        challenged_ = true;
        challenges_.clear();
    }
    return true;
}

// Chunks and a length for one body: whichever the reader goes by, the other
// may be where the server meant it to end (request smuggling works this
// way), and an HTTP/1.0 answer has no chunked coding at all. Nothing of such
// an answer can be trusted, and waiting for the end of either framing may
// wait for ever.
bool Response::end_of_headers()
{
    bool bodiless =
        bodiless_request_ || held_status_ < 200 || held_status_ == 204 || held_status_ == 304;
    if (held_chunked_ && held_length_ >= 0 && !bodiless) {
        problem_ = "response framed both by Transfer-Encoding and by Content-Length";
        return false;
    }
    return true;
}

// A 401's challenge is answered where the request carries credentials, a
// proxy's where curl has some for it (which only curl knows).
bool Response::answered(std::string_view name) const
{
    return (held_status_ == 401 && has_credentials_ && named(name, "WWW-Authenticate")) ||
           (held_status_ == 407 && named(name, "Proxy-Authenticate"));
}

// A challenge is echoed into the next request's Authorization header (the
// realm, nonce and opaque of Digest, by this engine or by curl): a control
// byte in it could end that header line and start one of the server's
// choosing.
bool Response::challenge_ok(std::string_view value)
{
    if (has_control_byte(value)) {
        problem_ = "authentication challenge refused: it holds a control byte";
        return false;
    }
    return true;
}

// Two lengths for one body leave it open where the body ends, and curl would
// go by the last one it saw: a smuggled or truncated answer must not pass as
// complete.
bool Response::content_length(std::string_view value)
{
    std::string_view v = value;
    while (!v.empty() && blank(v.back())) {
        v.remove_suffix(1);
    }
    long long length = length_of(v);
    if (length == -2 || (length >= 0 && held_length_ >= 0 && length != held_length_)) {
        problem_ = "conflicting Content-Length values in the response";
        return false;
    }
    if (length >= 0) {
        held_length_ = length;
    }
    return true;
}

bool Response::drain()
{
    stopped_ = true;
    start_draining();
    return draining_;
}

void Response::start_draining()
{
    draining_ = small_rest();
    drain_start_ = std::chrono::steady_clock::now();
}

bool Response::drain_overdue() const
{
    return draining_ && std::chrono::steady_clock::now() - drain_start_ > kMaxDrainTime;
}

// HTTP/2 resets only the stream; without a length (or with a chunked body,
// whose length curl goes by instead) the end is unknown.
bool Response::small_rest() const
{
    return !held_http2_ && !held_chunked_ && held_length_ >= body_bytes_ &&
           held_length_ - body_bytes_ <= kMaxDrainBytes;
}

bool Response::release()
{
    if (retry_on_401_ && held_status_ == 401) {
        // The error page of the refused round is read away where small.
        retry_ = true;
        start_draining();
        return false;
    }
    released_ = true;
    status_ = held_status_;
    if (on_header_) {
        char code[24];
        snprintf(code, sizeof code, "%ld", held_status_);
        bool stop = on_header_(user_, ":status", code) != 0;
        for (size_t i = 0; i < held_.size() && !stop; ++i) {
            stop = on_header_(user_, held_[i].first.c_str(), held_[i].second.c_str()) != 0;
        }
        if (stop) {
            // body() tells curl whether to read on (drain) or abort.
            drain();
            return false;
        }
    }
    held_.clear();
    return true;
}

bool Response::body(const char *p, size_t n)
{
    body_bytes_ += static_cast<long long>(n);
    if (retry_ || stopped_) {
        // Never more than the announced rest.
        return draining_ && body_bytes_ <= held_length_;
    }
    if (!released_ && !release()) {
        return draining_;
    }
    if (on_body_ && n > 0 && on_body_(body_user_, p, n) != 0) {
        return drain();
    }
    return true;
}

void Response::finish()
{
    if (!released_ && !stopped_ && !retry_ && held_status_ >= 200) {
        release();
    }
}

}  // namespace tavrik_curl_detail
