/*
 * Settles who the tool logs in as, filling strings the caller owns through the pointers in
 * Credentials. read_credentials drives the order: bearer token first, then the user name, then a
 * password from a file, the environment, netrc or the terminal. The helpers write into those same
 * strings, so a later step can test what an earlier one left. A source that fails ends the
 * gathering with an exit status instead of letting the next one stand in.
 */
#include "credentials.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "netrc.h"
#include "report.h"
#include "session.h"
#include "tty_prompt.h"

namespace kolv_tool {

namespace {

// The longest first line taken from a password or token file.
constexpr size_t kLineMax = 4096;

// The first line of FILE, without its line end, read no further than that
// (a password file may be /dev/zero, or a tape).
bool first_line_of(const std::string &path, Secret *out)
{
    // "-" reads standard input, which is therefore left open below.
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) {
        complain(path, strerror(errno));
        return false;
    }
    out->text.clear();
    out->text.reserve(kLineMax + 1);  // no reallocation leaves copies behind
    int ch;
    bool too_long = false;
    while (!too_long && (ch = getc(f)) != EOF && ch != '\n') {
        // A line of exactly 4096 bytes passes; reading byte 4097 finds the size already at the
        // limit and stops the loop.
        too_long = out->text.size() == kLineMax;
        if (!too_long)
            out->text += (char)ch;
    }
    // ferror has to be asked before fclose ends the stream. End of file alone is no failure: an
    // empty file gives an empty line and true.
    bool failed = ferror(f);
    if (f != stdin)
        fclose(f);
    if (too_long || failed) {
        complain(path, too_long
                           ? "its first line is longer than " + std::to_string(kLineMax) + " bytes"
                           : std::string("read failed"));
        return false;
    }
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

// *found becomes true only when both a password and a user name are at hand. A user name already
// set is kept, and an entry without a password changes nothing, not even the user.
int from_netrc(const Args &args, const std::string &server, const Credentials &out, bool *found)
{
    std::string &user = *out.user;
    Secret &password = *out.password;
    *found = false;
    std::string path = netrc_path(args);
    if (path.empty())
        return 0;
    Secret text;
    if (!read_text_file(path, kTextFileMax, &text.text))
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

// The file wins over the environment. An empty first line in the file is refused by token_is_safe,
// while with neither source the token stays empty and the result is 0.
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

// The user name and the password go into a header line (Basic's Base64 or
// Digest's quoted strings): whatever could end or split that line is
// refused, a tab is not. Returns 0 or the exit status.
int checked(const std::string &user, const Secret &password)
{
    const char *bad = !credential_text_ok(user)            ? "the user name"
                      : !credential_text_ok(password.text) ? "the password"
                                                           : nullptr;
    if (!bad)
        return 0;
    complain(bad, "it must not contain a line break, a NUL or another control byte (a tab "
                  "is fine)");
    return kExitUsage;
}

}  // namespace

bool credential_text_ok(const std::string &text)
{
    // The bytes must be unsigned: as signed chars, those of a UTF-8 name would be negative and
    // fail the < 0x20 test.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

std::string url_host(const std::string &url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    // The last @ ends the user part, so an earlier one inside it does no harm.
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    // Brackets come before the port cut, since an IPv6 address has colons of its own. In
    // "[::1]:8080" the ] is at 4, so 3 characters are taken from position 1.
    if (!authority.empty() && authority[0] == '[')
        return authority.substr(1, authority.find(']') - 1);
    return authority.substr(0, authority.find(':'));
}

int read_credentials(const Args &args, const std::string &server, const Credentials &out)
{
    std::string &user = *out.user;
    Secret &password = *out.password;
    const Secret &bearer = *out.bearer;
    // The token comes first because the netrc file is consulted only when there is none.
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
        // An empty first line still counts as a given password, and so does an empty KOLV_PASSWORD
        // below; neither leads to a prompt.
        has_password = true;
    } else if (const char *env = getenv("KOLV_PASSWORD")) {
        password.text = env;
        has_password = true;
    } else if (bearer.text.empty() && (rc = from_netrc(args, server, out, &has_password)) != 0) {
        // Only a failed netrc read gets here. Otherwise from_netrc has set has_password, and
        // perhaps the user, and rc is 0.
        return rc;
    }
    if (!bearer.text.empty()) {
        // This user can only come from --user or KOLV_USER, as a token keeps the netrc file from
        // being read.
        if (!user.empty()) {
            complain("bearer token", "give either a user name or a bearer token, not both");
            return kExitUsage;
        }
        return 0;
    }
    // No user and no token means going on without a login, which is no error. The password is
    // emptied so that none is left without its user.
    if (user.empty()) {
        if (has_password)
            fprintf(stderr, "kolv: the password is not used without --user\n");
        password.text.clear();
        return 0;
    }
    if (has_password)
        return checked(user, password);
    std::string prompt =
        "Password for " + printable(user) + " at " + printable(url_host(server)) + ": ";
    switch (prompt_password(prompt, out.password)) {
    case PromptResult::kAnswered: return checked(user, password);
    case PromptResult::kNoTerminal:
        complain("--user " + user,
                 "no password given and no terminal to ask on: set KOLV_PASSWORD, or use "
                 "--password-file FILE or --netrc");
        return kExitUsage;
    // Leaves the switch for the message below it; the other cases return.
    case PromptResult::kFailed: break;
    }
    complain("--user " + user, "the password could not be read from the terminal");
    return kExitUsage;
}

}  // namespace kolv_tool
