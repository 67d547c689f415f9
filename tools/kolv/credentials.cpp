#include "credentials.h"

#include <stdio.h>
#include <stdlib.h>

#include "netrc.h"
#include "report.h"
#include "session.h"
#include "tty_prompt.h"

namespace kolv_tool {

namespace {

// The first line of FILE, without its line end.
bool first_line_of(const std::string &path, Secret *out)
{
    Secret whole;
    if (!read_text_file(path, &whole.text))
        return false;
    size_t end = whole.text.find('\n');
    out->text.assign(whole.text, 0, end);
    if (!out->text.empty() && out->text.back() == '\r')
        out->text.pop_back();
    return true;
}

// The netrc file asked for, "" when none: --netrc-file, or ~/.netrc with
// --netrc.
std::string netrc_path(const Args &args)
{
    if (args.has("--netrc-file"))
        return args.value("--netrc-file");
    if (!args.has("--netrc"))
        return "";
    const char *home = getenv("HOME");
    return std::string(home ? home : "") + "/.netrc";
}

int from_netrc(const Args &args, const std::string &server, const Credentials &out, bool *found)
{
    std::string &user = *out.user;
    Secret &password = *out.password;
    *found = false;
    std::string path = netrc_path(args);
    if (path.empty())
        return 0;
    Secret text;
    if (!read_text_file(path, &text.text))
        return kExitUsage;
    NetrcEntry e = netrc_lookup(text.text, url_host(server), user);
    if (e.found && e.has_password) {
        if (user.empty())
            user = e.login;
        password.text.swap(e.password);
        *found = !user.empty();
    }
    explicit_bzero(&e.password[0], e.password.size());
    return 0;
}

// A token goes into a header line as it is: it must be one visible word.
bool token_is_safe(const std::string &t)
{
    if (t.empty())
        return false;
    for (unsigned char c : t)
        if (c <= 0x20 || c >= 0x7F)
            return false;
    return true;
}

int read_bearer(const Args &args, const Credentials &out)
{
    Secret &bearer = *out.bearer;
    if (args.has("--bearer-file")) {
        if (!first_line_of(args.value("--bearer-file"), out.bearer))
            return kExitUsage;
    } else if (const char *env = getenv("KOLV_BEARER"); env && *env) {
        bearer.text = env;  // set but empty counts as unset, as for KOLV_USER
    } else {
        return 0;
    }
    if (!token_is_safe(bearer.text)) {
        complain("bearer token", "it must be one word of visible ASCII characters");
        return kExitUsage;
    }
    return 0;
}

}  // namespace

std::string url_host(const std::string &url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[')
        return authority.substr(1, authority.find(']') - 1);
    return authority.substr(0, authority.find(':'));
}

int read_credentials(const Args &args, const std::string &server, const Credentials &out)
{
    std::string &user = *out.user;
    Secret &password = *out.password;
    const Secret &bearer = *out.bearer;
    int rc = read_bearer(args, out);
    if (rc != 0)
        return rc;
    user = args.value("--user");
    if (user.empty() && getenv("KOLV_USER"))
        user = getenv("KOLV_USER");
    bool has_password = false;
    if (args.has("--password-file")) {
        if (!first_line_of(args.value("--password-file"), out.password))
            return kExitUsage;
        has_password = true;
    } else if (const char *env = getenv("KOLV_PASSWORD")) {
        password.text = env;
        has_password = true;
    } else if (bearer.text.empty() && (rc = from_netrc(args, server, out, &has_password)) != 0) {
        return rc;
    }
    if (!bearer.text.empty()) {
        if (!user.empty()) {
            complain("bearer token", "give either a user name or a bearer token, not both");
            return kExitUsage;
        }
        return 0;
    }
    if (user.empty()) {
        if (has_password)
            fprintf(stderr, "kolv: the password is not used without --user\n");
        password.text.clear();
        return 0;
    }
    if (has_password)
        return 0;
    std::string prompt =
        "Password for " + printable(user) + " at " + printable(url_host(server)) + ": ";
    switch (prompt_password(prompt, out.password)) {
    case PromptResult::kAnswered: return 0;
    case PromptResult::kNoTerminal:
        complain("--user " + user,
                 "no password given and no terminal to ask on: set KOLV_PASSWORD, or use "
                 "--password-file FILE or --netrc");
        return kExitUsage;
    case PromptResult::kFailed: break;
    }
    complain("--user " + user, "the password could not be read from the terminal");
    return kExitUsage;
}

}  // namespace kolv_tool
