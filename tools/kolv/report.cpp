/*
 * Turns result codes into exit statuses and words the tool's output on stderr and stdout. Most
 * library calls end in finish(), which prints the pending warnings, then the error text with its
 * HTTP reason phrase, then the hints, and returns the status to exit with. Errors pass through
 * complain(), which also records the last one under a lock, because worker threads report here
 * too.
 */
#include "report.h"

#include <stdio.h>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "dav.h"
#include "hints.h"
#include "kolv.h"
#include "traced_http.h"

namespace kolv_tool {

int exit_for_code(int code)
{
    if (code == 0)
        return 0;
    // A code of -1 gives 2, and -18 or lower gives 19. A positive code, which is not expected,
    // also gives 19, so a failure cannot exit with 0.
    return 1 + (code < 0 ? std::min(-code, 18) : 18);
}

int exit_for_tovel(int code)
{
    if (code == 0)
        return 0;
    return 20 + (code < 0 ? std::min(-code, 19) : 19);
}

std::string printable(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char ch = (unsigned char)s[i];
        if (ch < 0x20 || ch == 0x7F) {
            // In UTF-8 the C1 controls are two bytes, 0xC2 and then 0x80 to 0x9F; the pair becomes
            // one '?'. Other characters led by 0xC2, such as 0xC2 0xA9, are copied whole.
            out += '?';
        } else if (ch == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 &&
                   (unsigned char)s[i + 1] <= 0x9F) {
            out += '?';  // U+0080..U+009F, the C1 controls
            i++;
        } else {
            out += (char)ch;
        }
    }
    return out;
}

namespace {
// Complaints come from the workers of a parallel transfer too.
std::mutex g_complaint_lock;
std::string g_last_complaint;
}  // namespace

std::string last_complaint()
{
    std::lock_guard<std::mutex> g(g_complaint_lock);
    return g_last_complaint;
}

void complain(const std::string &what, const std::string &message)
{
    {
        std::lock_guard<std::mutex> g(g_complaint_lock);
        // Kept as given; printable() is applied only to the copy for the terminal. The lock covers
        // the record and not the printing.
        g_last_complaint = what + ": " + message;
    }
    fprintf(stderr, "kolv: %s: %s\n", printable(what).c_str(), printable(message).c_str());
}

void print_warnings()
{
    int n = warning_count();
    for (int i = 0; i < n; i++) {
        std::string w = warning(i);
        if (!w.empty())
            fprintf(stderr, "kolv: warning: %s\n", printable(w).c_str());
    }
}

std::string with_reason_phrase(const std::string &text, long status)
{
    const char *phrase = reason_phrase(status);
    std::string mark = ": HTTP " + std::to_string(status);
    size_t at = text.find(mark);
    size_t after = at + mark.size();
    // The mark must end the text or be followed by a space, so status 40 does not match inside
    // "HTTP 404". When the mark is absent, the wrapped value of after is not used, because the
    // test on at comes first.
    if (!*phrase || at == std::string::npos || (after < text.size() && text[after] != ' '))
        return text;
    return text.substr(0, after) + " " + phrase + text.substr(after);
}

void print_transport_hint()
{
    switch (last_transport_failure()) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        fprintf(stderr, "kolv: the server's certificate was not accepted: give the "
                        "certificate of the private CA that signed it (or the server's own, "
                        "when it signed itself) with --cacert FILE, or set CURL_CA_BUNDLE or "
                        "SSL_CERT_FILE; --insecure skips the check\n");
        break;
    default: break;
    }
}

int finish(const std::string &what, int code)
{
    // Warnings are printed on success too, and ahead of the error they may help to explain.
    print_warnings();
    if (code != KOLV_OK) {
        complain(what, with_reason_phrase(last_error(), last_http()));
        if (code == KOLV_ERR_NOT_ARMED)
            fprintf(stderr, "kolv: the tool writes only with --allow-writes\n");
        if (code == KOLV_ERR_TRANSPORT)
            print_transport_hint();
        print_hints(code);
        print_failure_document();
    }
    return exit_for_code(code);
}

void print_result_document()
{
    printf("%s\n", result_json().c_str());
}

std::string json_quote(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += (char)ch;
        } else if (ch < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        } else {
            out += (char)ch;
        }
    }
    return out + "\"";
}

}  // namespace kolv_tool
