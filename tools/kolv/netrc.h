// The netrc file curl, ftp and git read: "machine HOST login NAME password
// SECRET" entries, a "default" entry for every other host, "account" and
// "macdef" entries skipped.
#ifndef KOLV_TOOL_NETRC_H
#define KOLV_TOOL_NETRC_H

#include <string>

namespace kolv_tool {

struct NetrcEntry {
    bool found = false;
    std::string login;     // "" when the entry names none
    std::string password;  // the caller wipes it after use
    bool has_password = false;
};

// The entry of text (a netrc file's content) for host, the first "machine"
// entry whose name equals host (ASCII case ignored) and, when login is not
// empty, whose login is login; else the "default" entry under the same rule.
// Tokens are separated by blanks or line ends; a token may be written in
// double quotes, with \" and \\ inside; "#" starts a comment at a token's
// start.
NetrcEntry netrc_lookup(const std::string &text, const std::string &host, const std::string &login);

}  // namespace kolv_tool

#endif
