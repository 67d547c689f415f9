// The netrc reader on its own: which entry a host and a login pick.
#include <gtest/gtest.h>

#include "netrc.h"

namespace {

using kolv_tool::netrc_lookup;

TEST(CliNetrc, PicksTheEntryOfTheHostAndLogin)
{
    const std::string file =
        "# a comment line\n"
        "machine nas.local login anna password first\n"
        "machine NAS.local\n  login bert\n  password \"with space \\\" quote\"\n"
        "macdef init\nmachine nas.local login mallory password from-macro\n\n"
        "machine other login carl password third account ignored\n"
        "default login guest password anyone\n";
    struct Case {
        const char *host, *login;
        bool found;
        const char *want_login, *want_password;
    } cases[] = {
        {"nas.local", "", true, "anna", "first"},                    // the first entry of the host
        {"nas.local", "bert", true, "bert", "with space \" quote"},  // case-blind host
        {"nas.local", "mallory", false, "", ""},                     // a macro body is no entry
        {"other", "", true, "carl", "third"},
        {"unknown", "", true, "guest", "anyone"},  // the default entry
        {"unknown", "anna", false, "", ""},        // the default's login differs
    };
    for (const Case &c : cases) {
        kolv_tool::NetrcEntry e = netrc_lookup(file, c.host, c.login);
        EXPECT_EQ(e.found, c.found) << c.host << " " << c.login;
        EXPECT_EQ(e.login, c.want_login) << c.host << " " << c.login;
        EXPECT_EQ(e.password, c.want_password) << c.host << " " << c.login;
    }
}

TEST(CliNetrc, AnEntryWithoutPasswordOrATruncatedFileGivesNoPassword)
{
    for (const char *file : {"machine h login anna", "machine h login anna password", "machine", "",
                             "login anna password x"}) {
        kolv_tool::NetrcEntry e = netrc_lookup(file, "h", "");
        EXPECT_FALSE(e.has_password) << file;
        EXPECT_EQ(e.password, "") << file;
    }
}

}  // namespace
