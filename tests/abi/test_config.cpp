// The configuration exports and the write guard through the built shared
// object: codes, exact texts and what a refusal leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "kolv.h"

namespace {

// Declared first: ctest runs every case in a fresh process, and so does a
// plain run for this one, as it comes before anything arms writes.
TEST(ConfigAbi, WritesDisarmedAfterLoadAndAskingRecordsNothing)
{
    EXPECT_EQ(kolv_writes_armed(), 0);
    // Plants a known error text first, so the query on the next line can be shown to leave it
    // untouched.
    EXPECT_EQ(kolv_set_propfind_mode(7), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_writes_armed(), 0);
    EXPECT_STREQ(kolv_last_error(), "ERR_INVALID_ARG");
    // Any nonzero argument arms: 5 is accepted here and reads back as 1 below. The success also
    // empties the error text, so the refusal is planted again before the armed query.
    EXPECT_EQ(kolv_arm_writes(5), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    EXPECT_EQ(kolv_set_propfind_mode(7), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_writes_armed(), 1);
    EXPECT_STREQ(kolv_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(kolv_arm_writes(0), 0);
    EXPECT_EQ(kolv_writes_armed(), 0);
}

TEST(ConfigAbi, WriteGuardComesBeforeTransportAndServer)
{
    // The flag outlives a test case when all cases share one process, so this one sets its own
    // starting state.
    ASSERT_EQ(kolv_arm_writes(0), 0);
    EXPECT_EQ(kolv_mkcol("/new"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "MKCOL refused: writes are not armed (kolv_arm_writes)");
    // Two null paths still give the not-armed code, which shows that the guard runs before the
    // arguments are looked at.
    EXPECT_EQ(kolv_move(nullptr, nullptr), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "MOVE refused: writes are not armed (kolv_arm_writes)");

    // Armed, the next guard speaks: the lazy start leaves no transport.
    ASSERT_EQ(kolv_arm_writes(1), 0);
    EXPECT_EQ(kolv_mkcol("/new"), KOLV_ERR_NO_IO);
    EXPECT_STREQ(kolv_last_error(), "no transport: the tavrik_io has no tavrik_http extension");
    ASSERT_EQ(kolv_arm_writes(0), 0);
}

TEST(ConfigAbi, Server)
{
    EXPECT_EQ(kolv_set_server("http://127.0.0.1:8080/dav"), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    EXPECT_EQ(kolv_last_http_code(), 0);
    EXPECT_NE(kolv_result_json(), nullptr);
    // In order: userinfo, a query, an empty fragment (the bare # is enough), another scheme, the
    // empty string, and port 0.
    for (const char *bad : {"http://user:pw@h/", "http://h/?q", "http://h/#", "ftp://h/", "", "http://h:0"}) {
        EXPECT_EQ(kolv_set_server(bad), KOLV_ERR_INVALID_ARG) << bad;
        EXPECT_STREQ(kolv_last_error(),
                     "server must be http(s)://host[:port][/path] without userinfo, query or fragment");
    }
    EXPECT_EQ(kolv_set_server(nullptr), KOLV_ERR_INVALID_ARG);
    // %2E%2e stands for "..", so a dot segment is caught in its percent-encoded form too, in
    // either letter case.
    EXPECT_EQ(kolv_set_server("http://h/a/%2E%2e/b"), KOLV_ERR_UNSAFE_PATH);
    EXPECT_STREQ(kolv_last_error(), "base path rejected");
    // The slash and 4094 letters make a path of 4095 bytes. Being too long shares its text with
    // the unsafe path above, so only the code tells the two apart.
    EXPECT_EQ(kolv_set_server(("http://h/" + std::string(4094, 'a')).c_str()), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "base path rejected");
}

TEST(ConfigAbi, BasePath)
{
    // Doubled and trailing slashes are accepted, and so is null below, unlike a null server.
    EXPECT_EQ(kolv_set_base_path("/music//rock/"), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    EXPECT_EQ(kolv_set_base_path(nullptr), 0);
    // Climbing above the root, a bare "..", a backslash and a control byte are each refused.
    for (const char *bad : {"/a/../..", "..", "/a\\b", "/a\nb"}) {
        EXPECT_EQ(kolv_set_base_path(bad), KOLV_ERR_UNSAFE_PATH) << bad;
        EXPECT_STREQ(kolv_last_error(), "base path rejected");
    }
    EXPECT_EQ(kolv_set_base_path(("/" + std::string(4094, 'b')).c_str()), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "base path rejected");
}

TEST(ConfigAbi, CredentialsSucceedUnlessTheyHoldAControlByte)
{
    EXPECT_EQ(kolv_set_credentials("user", "secret"), 0);
    EXPECT_EQ(kolv_set_credentials("user", nullptr), 0);
    EXPECT_EQ(kolv_set_credentials("", "secret"), 0);
    EXPECT_EQ(kolv_set_credentials(nullptr, nullptr), 0);
    EXPECT_STREQ(kolv_last_error(), "");
    // The refusal reuses the unsafe-path code although no path is involved; the text is what names
    // the credentials.
    EXPECT_EQ(kolv_set_credentials("user\r\nX-Injected: 1", "secret"), KOLV_ERR_UNSAFE_PATH);
    EXPECT_EQ(kolv_set_credentials("user", "sec\nret"), KOLV_ERR_UNSAFE_PATH);
    EXPECT_STREQ(kolv_last_error(), "credentials rejected: user name and password must not "
                                    "contain control bytes (CR/LF injection guard)");
}

TEST(ConfigAbi, UserAgent)
{
    EXPECT_EQ(kolv_set_user_agent("Player/1.0"), 0);
    EXPECT_EQ(kolv_set_user_agent("Player/1.0\r\nX-Evil: 1"), KOLV_ERR_UNSAFE_PATH);
    EXPECT_STREQ(kolv_last_error(), "User-Agent contains a control byte (CR/LF injection guard)");
    EXPECT_EQ(kolv_set_user_agent(""), 0);
    EXPECT_EQ(kolv_set_user_agent(nullptr), 0);
    EXPECT_STREQ(kolv_last_error(), "");
}

TEST(ConfigAbi, CustomHeaders)
{
    kolv_clear_headers();
    // Repeating one name fills all 32 places, so duplicates are counted separately and do not
    // replace each other.
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(kolv_add_header("X-Client-Id", std::to_string(i).c_str()), 0);
    EXPECT_EQ(kolv_add_header("X-One-More", "v"), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "at most 32 custom headers");
    kolv_clear_headers();
    EXPECT_STREQ(kolv_last_error(), "");
    // Another 32 fit only if the clear really emptied the list. An empty value is allowed.
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(kolv_add_header("X-Again", ""), 0);
    // Makes room again, so the refusals below come from the header itself and not from the limit.
    kolv_clear_headers();

    const char *rejected = "header rejected: name must be a token, value must not contain CR, LF or NUL";
    EXPECT_EQ(kolv_add_header("X Id", "v"), KOLV_ERR_UNSAFE_PATH);
    EXPECT_STREQ(kolv_last_error(), rejected);
    EXPECT_EQ(kolv_add_header("X-Id", "v\r\nHost: evil"), KOLV_ERR_UNSAFE_PATH);
    EXPECT_STREQ(kolv_last_error(), rejected);
    // A null name or value is a plain argument error with the generic text, unlike the malformed
    // content above.
    EXPECT_EQ(kolv_add_header(nullptr, "v"), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(kolv_add_header("X-Id", nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "ERR_INVALID_ARG");
}

TEST(ConfigAbi, PropfindMode)
{
    EXPECT_EQ(kolv_set_propfind_mode(1), 0);
    EXPECT_EQ(kolv_set_propfind_mode(0), 0);
    // 2 and -1 are the nearest values on either side of the accepted 0 and 1.
    EXPECT_EQ(kolv_set_propfind_mode(2), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(kolv_set_propfind_mode(-1), KOLV_ERR_INVALID_ARG);
}

}  // namespace
