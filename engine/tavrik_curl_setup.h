// Translation of one tavrik_http_request into the options of a curl easy
// handle, and the texts of the failures the engine reports.
#ifndef TAVRIK_CURL_SETUP_H
#define TAVRIK_CURL_SETUP_H

#include <curl/curl.h>

#include <string>

#include "tavrik_curl.h"

namespace tavrik_curl_detail {

// Curl's receive buffer: its 16 KiB default costs about 1.6 times the CPU of
// the curl tool for media-sized ranged reads over plain http; 64 KiB comes
// within 1.1 times, 256 KiB levels off at par for ranged reads. A whole-file
// download of 2 GiB on loopback took 1.2-1.4 times davix-get's CPU at
// 256 KiB (8192 reads and as many writes) and 0.8-1.1 times at 1 MiB
// (2048 of each); 2 MiB gained nothing more. Each pooled handle holds it.
constexpr long kReceiveBufferBytes = 1024 * 1024;

// The engine's defaults, as created.
struct Defaults {
    long timeout_ms = 0;
    long connect_timeout_ms = 0;
    long stall_ms = 0;
    bool tls_no_verify = false;
    std::string ca_file;
};

// A curl header list that frees itself.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList &) = delete;
    HeaderList &operator=(const HeaderList &) = delete;
    ~HeaderList() { curl_slist_free_all(list_); }
    // False when curl could not allocate.
    bool add(const std::string &line);
    curl_slist *get() const { return list_; }

private:
    curl_slist *list_ = nullptr;
};

// Null when the request may be sent, else what is wrong with it (a method
// that is no token, a header line that is not "Name: value" or that holds a
// line break, a control character other than a tab in the user name or
// password, missing fields).
const char *request_problem(const tavrik_http_request *rq);

// The Expect line of one attempt.
enum class ExpectLine {
    kNone,      // the caller's, if any
    kContinue,  // the caller's, if any, else "Expect: 100-continue"
    kWithout,   // none at all, the caller's left out: a server answered 417 to it
};

// Whether the lines built with expect ask for 100 Continue.
bool asks_continue(const tavrik_http_request &rq, ExpectLine expect);

// The lines to send: the caller's, in order, each "Name: value" (an empty
// value in the form curl sends as such), then authorization when not empty
// ("Authorization: " in front), then the lines that switch off curl's own
// Expect, Accept and Content-Type where the caller sent none; expect says
// what becomes of the Expect line.
bool build_headers(const tavrik_http_request &rq, HeaderList &out, const std::string &authorization,
                   ExpectLine expect);

// The request target of url as it goes on the request line: the path and
// query ("/" when there is none), without any fragment.
std::string request_target(const char *url);

// Everything but the callbacks and the error buffer: URL, method and body
// (for a streamed body its size; the read function is the caller's),
// headers, authentication (auth is a CURLAUTH_* mask), the overall and
// connect time limits (the stall limit is the transfer loop's), TLS, no
// redirects, http and https only.
CURLcode apply_request(CURL *h, const tavrik_http_request &rq, const Defaults &d,
                       const HeaderList &headers, unsigned long auth);

// What went wrong, without line end and with every occurrence of the
// password masked. The method and URL stay out: the library puts them in
// front of the text, and a host calling the engine directly knows them.
std::string failure_text(const tavrik_http_request &rq, const char *what);

// The origin of url ("scheme://host:port", lower case) followed by the user
// name: the key under which the authentication scheme is remembered.
std::string auth_key(const char *url, const char *username);

}  // namespace tavrik_curl_detail

#endif
