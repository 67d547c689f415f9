/*
 * Walks netrc text once, token by token, and returns the login and password that fit a host.
 * Tokens cuts the text, and netrc_lookup gathers one entry at a time in a Reading. An entry is
 * judged when the next "machine" or "default", or the end of the text, closes it, because its
 * login comes after its host. A fitting machine entry ends the walk, while the first fitting
 * default waits in case a later machine entry fits.
 */
#include "netrc.h"

#include <strings.h>

namespace kolv_tool {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Tokens {
    const std::string &text;
    size_t at = 0;

    // The next token; false at the end of the text.
    bool next(std::string *tok)
    {
        tok->clear();
        // Loops because a comment may be followed by blanks and further comments; a "#" inside a
        // token, as in ab#c, is kept.
        for (;;) {
            while (at < text.size() && is_blank(text[at]))
                at++;
            if (at >= text.size() || text[at] != '#')
                break;
            while (at < text.size() && text[at] != '\n')
                at++;
        }
        if (at >= text.size())
            return false;
        if (text[at] == '"') {
            for (at++; at < text.size() && text[at] != '"'; at++) {
                if (text[at] == '\\' && at + 1 < text.size())
                    at++;
                *tok += text[at];
            }
            // Steps over the closing quote; when it is missing, at ends one past the text's size,
            // which the >= tests above still take as the end.
            at++;
            return true;
        }
        while (at < text.size() && !is_blank(text[at]))
            *tok += text[at++];
        return true;
    }

    // A macro's body runs to the next empty line.
    void skip_macro()
    {
        size_t end = text.find("\n\n", at);
        at = end == std::string::npos ? text.size() : end + 2;
    }
};

// One entry while it is read; the password is wiped when it is not taken.
struct Reading {
    bool open = false, is_default = false, host_matches = false;
    NetrcEntry entry;

    void wipe()
    {
        for (char &c : entry.password)
            c = 0;
        entry = NetrcEntry();
        open = false;
    }
};

}  // namespace

NetrcEntry netrc_lookup(const std::string &text, const std::string &host, const std::string &login)
{
    Tokens in{text};
    Reading cur;
    NetrcEntry fallback;
    std::string tok;
    // Closes the entry read so far: the result when it fits.
    auto close_entry = [&](NetrcEntry *out) {
        // An empty login accepts whatever the entry holds. Values read before the first "machine"
        // or "default" are dropped, since open is still false.
        bool fits = cur.open && (login.empty() || cur.entry.login == login);
        if (fits && cur.host_matches) {
            *out = cur.entry;
            out->found = true;
            return true;
        }
        if (fits && cur.is_default && !fallback.found) {
            fallback = cur.entry;
            fallback.found = true;
        }
        cur.wipe();
        return false;
    };
    NetrcEntry result;
    bool done = false;
    while (!done && in.next(&tok)) {
        if (tok == "machine" || tok == "default") {
            done = close_entry(&result);
            if (done)
                break;
            cur.open = true;
            cur.is_default = tok == "default";
            cur.host_matches = false;
            // The host is consumed here, so a host called "login" is not taken for a keyword.
            if (!cur.is_default && in.next(&tok))
                cur.host_matches = strcasecmp(tok.c_str(), host.c_str()) == 0;
        } else if (tok == "macdef") {
            in.next(&tok);
            in.skip_macro();
        } else if (tok == "login" || tok == "password" || tok == "account") {
            std::string key = tok;
            if (!in.next(&tok))
                break;
            if (key == "login")
                cur.entry.login = tok;
            if (key == "password") {
                cur.entry.password = tok;
                cur.entry.has_password = true;
            }
        }
        for (char &c : tok)
            c = 0;
    }
    // No keyword follows the last entry, so it is closed here; the default counts if that one does
    // not fit either.
    if (!done && !close_entry(&result))
        result = fallback;
    cur.wipe();
    for (char &c : fallback.password)
        c = 0;
    return result;
}

}  // namespace kolv_tool
