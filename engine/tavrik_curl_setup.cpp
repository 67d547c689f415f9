/*
 * Checks a caller's request, then turns it into header lines, a request target and curl options.
 * The functions after request_problem read the method, the URL and the header lines without checks
 * of their own, so they rely on it having returned null. build_headers and asks_continue take the
 * same ExpectLine and must agree on it, or the engine would misjudge what was sent. Curl keeps
 * pointers to the header list and to an in-memory body, so both have to outlive the transfer.
 */
#include "tavrik_curl_setup.h"

#include <string.h>
#include <strings.h>

#include <string_view>

#include "tavrik_curl_response.h"

namespace tavrik_curl_detail {

namespace {

bool tchar(unsigned char c)
{
    // strchr also finds the terminating zero of its string, so without the test for 0 a zero byte
    // would count as a token character.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool token(std::string_view s)
{
    if (s.empty()) {
        return false;
    }
    for (unsigned char c : s) {
        if (!tchar(c)) {
            return false;
        }
    }
    return true;
}

bool same_name(std::string_view a, const char *b)
{
    // Comparing the lengths first keeps "Accept-Encoding" from matching "Accept", and the bounded
    // compare is needed because a view has no terminator.
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The end of "scheme://authority" in url, and where the authority starts;
// start is npos for a URL without "://".
void authority(std::string_view url, size_t &start, size_t &end)
{
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) {
        start = end = std::string_view::npos;
        return;
    }
    start = sep + 3;
    end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) {
        end = url.size();
    }
}

// Zero and negative values both count as unset: a request value of 0 with a default of 30000 gives
// 30000.
long positive_or(long value, long fallback)
{
    return value > 0 ? value : fallback;
}

}  // namespace

bool HeaderList::add(const std::string &line)
{
    curl_slist *n = curl_slist_append(list_, line.c_str());
    if (!n) {
        return false;
    }
    // Replaced only after success: a failed append returns null and leaves the old list intact,
    // which the destructor still has to free.
    list_ = n;
    return true;
}

const char *request_problem(const tavrik_http_request *rq)
{
    // The size comes before any other field, since a smaller record may end before the fields read
    // below.
    if (!rq || rq->struct_size < TAVRIK_HTTP_REQUEST_SIZE_V1) {
        return "request record missing or too small";
    }
    if (!rq->method || !token(rq->method)) {
        return "method is not a token";
    }
    if (!rq->url || !*rq->url) {
        return "no URL";
    }
    // A line break in a user name would otherwise start a header line of its
    // own in a Digest Authorization header.
    // A tab is harmless in both places credentials go: Base64 in Basic, a
    // quoted string in Digest.
    if ((rq->username && has_control_byte(rq->username)) ||
        (rq->password && has_control_byte(rq->password))) {
        return "user name or password holds a control character other than a tab";
    }
    if (rq->header_count > 0 && !rq->headers) {
        return "header lines missing";
    }
    for (size_t i = 0; i < rq->header_count; ++i) {
        const char *line = rq->headers[i];
        // Each entry must stay one line on the wire; a break inside it would start a second
        // header.
        if (!line || strpbrk(line, "\r\n")) {
            return "header line missing or holding a line break";
        }
        const char *colon = strchr(line, ':');
        // The name runs to the first colon, so ": x" fails as an empty token and "Name : x" fails
        // on the space. The functions below use the colon's position without looking whether there
        // is one.
        if (!colon || !token(std::string_view(line, colon - line))) {
            return "header line is not \"Name: value\"";
        }
    }
    return nullptr;
}

bool asks_continue(const tavrik_http_request &rq, ExpectLine expect)
{
    // build_headers leaves the caller's Expect lines out in this case, so they must not be looked
    // at here either.
    if (expect == ExpectLine::kWithout) {
        return false;
    }
    for (size_t i = 0; i < rq.header_count; ++i) {
        std::string_view line(rq.headers[i]);
        size_t colon = line.find(':');
        // The first Expect line decides; later ones are not examined.
        if (same_name(line.substr(0, colon), "Expect")) {
            // The value is a list; curl too only looks for the token in it.
            return strcasestr(rq.headers[i] + colon + 1, "100-continue") != nullptr;
        }
    }
    return expect == ExpectLine::kContinue;
}

// False means a line could not be added; out may then hold part of the lines and is not fit to
// send.
bool build_headers(const tavrik_http_request &rq, HeaderList &out, const std::string &authorization,
                   ExpectLine expect_line)
{
    // These record which of the three names the caller sent, so that the end neither doubles nor
    // suppresses a line of the caller's.
    bool expect = false, accept = false, content_type = false;
    for (size_t i = 0; i < rq.header_count; ++i) {
        std::string_view line(rq.headers[i]);
        size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        if (same_name(name, "Expect")) {
            if (expect_line == ExpectLine::kWithout) {
                continue;
            }
            expect = true;
        }
        accept |= same_name(name, "Accept");
        content_type |= same_name(name, "Content-Type");
        // Curl drops "Name:" with nothing after the colon (that form removes
        // one of its own headers) and sends "Name;" as an empty header.
        bool empty = line.find_first_not_of(" \t", colon + 1) == std::string_view::npos;
        // "X-A: " goes in as "X-A;", while "X-A: 1" goes in unchanged.
        if (!out.add(empty ? std::string(name) + ";" : std::string(line))) {
            return false;
        }
    }
    if (!authorization.empty() && !out.add("Authorization: " + authorization)) {
        return false;
    }
    // Curl would add "Expect: 100-continue" to large bodies, "Accept: */*"
    // to every request and a form Content-Type to every body.
    bool ours = expect_line == ExpectLine::kContinue;
    // A bare "Name:" tells curl to leave out its own line. Under kWithout the caller's Expect was
    // skipped above, so expect is still false and "Expect:" is added, which keeps curl from
    // putting one back.
    return (expect || out.add(ours ? "Expect: 100-continue" : "Expect:")) &&
           (accept || out.add("Accept:")) && (content_type || out.add("Content-Type:"));
}

std::string request_target(const char *url)
{
    std::string_view u(url);
    size_t start, end;
    authority(u, start, end);
    if (start == std::string_view::npos) {
        return "/";
    }
    std::string_view rest = u.substr(end);
    // Without a '#', find gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] == '?') {
        return "/" + std::string(rest);
    }
    return std::string(rest);
}

CURLcode apply_request(CURL *h, const tavrik_http_request &rq, const Defaults &d,
                       const HeaderList &headers, unsigned long auth)
{
    // The first failure sticks: set does nothing once rc is not CURLE_OK, so the result is the
    // error of the first option curl refused.
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(h, opt, value);
        }
    };
    set(CURLOPT_URL, rq.url);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The caller has normalised and encoded the path; send it as it is.
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_HTTPHEADER, headers.get());

    std::string_view method(rq.method);
    bool streamed = rq.read_body != nullptr;
    // A read_body callback takes precedence over body and body_len, and a streamed body_size of 0
    // counts as no body.
    bool has_body = streamed ? rq.body_size > 0 : rq.body && rq.body_len > 0;
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !has_body) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        // A GET with a body lands here as well: the POST options carry the body and
        // CURLOPT_CUSTOMREQUEST puts the caller's method on the request line. A DELETE without a
        // body gets only the method name.
        if (streamed && has_body) {
            // Pulled through the read function the caller of this sets.
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.body_size));
        } else if (has_body || method == "PUT" || method == "POST") {
            // An empty PUT or POST still says "Content-Length: 0".
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_body ? rq.body_len : 0));
            set(CURLOPT_POSTFIELDS, has_body ? static_cast<const char *>(rq.body) : "");
        }
        set(CURLOPT_CUSTOMREQUEST, rq.method);
    }

    // An empty user name still switches authentication on; only a null one leaves it off.
    if (rq.username) {
        set(CURLOPT_USERNAME, rq.username);
        set(CURLOPT_PASSWORD, rq.password ? rq.password : "");
        set(CURLOPT_HTTPAUTH, auth);
    }

    // The request's own limit wins over the engine's default. When neither is positive, no option
    // is set below.
    long timeout = positive_or(rq.timeout_ms, d.timeout_ms);
    long connect = positive_or(rq.connect_timeout_ms, d.connect_timeout_ms);
    if (timeout > 0) {
        set(CURLOPT_TIMEOUT_MS, timeout);
    }
    if (connect > 0) {
        set(CURLOPT_CONNECTTIMEOUT_MS, connect);
    }

    if (!d.ca_file.empty()) {
        set(CURLOPT_CAINFO, d.ca_file.c_str());
    }
    if (d.tls_no_verify) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return rc;
}

std::string failure_text(const tavrik_http_request &rq, const char *what)
{
    std::string text(what);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // An empty password must be skipped: it would match at every position and the loop would never
    // end.
    if (rq.password && *rq.password) {
        std::string_view pw(rq.password);
        for (size_t at = text.find(pw); at != std::string::npos; at = text.find(pw, at)) {
            text.replace(at, pw.size(), "***");
            // Steps over the mask just written; otherwise a password of "*" would be found again
            // inside "***" without end.
            at += 3;
        }
    }
    return text;
}

std::string auth_key(const char *url, const char *username)
{
    std::string_view u(url);
    size_t start, end;
    authority(u, start, end);
    std::string key(u.substr(0, start == std::string_view::npos ? u.size() : end));
    if (start != std::string_view::npos) {
        // The last '@' inside the authority ends the user information, which is cut so that the
        // same origin gives the same key with or without it.
        size_t at = key.rfind('@');
        if (at != std::string::npos && at >= start) {
            key.erase(start, at + 1 - start);
        }
    }
    // Lower-cased before the user name is appended, because user names that differ in case must
    // keep separate keys.
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key + "\n" + username;
}

}  // namespace tavrik_curl_detail
