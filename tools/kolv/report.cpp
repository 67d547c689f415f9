#include "report.h"

#include <stdio.h>

#include <algorithm>

#include "kolv.h"

namespace kolv_tool {

int exit_for_code(int code)
{
    if (code == 0)
        return 0;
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

void complain(const std::string &what, const std::string &message)
{
    fprintf(stderr, "kolv: %s: %s\n", printable(what).c_str(), printable(message).c_str());
}

void print_warnings()
{
    int n = kolv_warning_count();
    for (int i = 0; i < n; i++) {
        const char *w = kolv_warning(i);
        if (*w)
            fprintf(stderr, "kolv: warning: %s\n", printable(w).c_str());
    }
}

int finish(const std::string &what, int code)
{
    print_warnings();
    if (code != KOLV_OK) {
        complain(what, kolv_last_error());
        if (code == KOLV_ERR_NOT_ARMED)
            fprintf(stderr, "kolv: the tool writes only with --allow-writes\n");
    }
    return exit_for_code(code);
}

void print_result_document()
{
    printf("%s\n", kolv_result_json());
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
