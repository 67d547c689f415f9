// Who the tool says it is: a user name with its password, or a bearer
// token, gathered from the options, the environment, a netrc file and,
// last, the terminal.
#ifndef KOLV_TOOL_CREDENTIALS_H
#define KOLV_TOOL_CREDENTIALS_H

#include <string>

#include "args.h"
#include "secret.h"

namespace kolv_tool {

struct Credentials {
    std::string *user;  // "" for none
    Secret *password;   // meaningful when user is set
    Secret *bearer;     // the token alone; "" for none
};

// The user: --user, else KOLV_USER, else the login of the netrc entry when
// --netrc or --netrc-file is given. Its password: the first line of
// --password-file, else KOLV_PASSWORD, else the netrc entry's, else typed
// on the terminal; with no terminal that is an error. The token: the first
// line of --bearer-file, else KOLV_BEARER (when not empty); it excludes a
// user name.
// server is the URL whose host picks the netrc entry. Returns 0, or the exit
// status with the reason on stderr.
int read_credentials(const Args &args, const std::string &server, const Credentials &out);

// Whether text may stand in a credential: no control byte but the tab (no
// CR, LF, NUL or DEL).
bool credential_text_ok(const std::string &text);

// The host of an http(s) URL, without brackets or port; "" when there is
// none.
std::string url_host(const std::string &url);

}  // namespace kolv_tool

#endif
