// Client settings, request URLs and the operation guards.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fail_alloc.h"
#include "freed_watch.h"
#include "kolv_client_config.h"

using namespace kolv;

namespace {

// Checks how the client's settings are accepted, stored in kolv_client and joined into request
// URLs, and how the guards before an operation answer. The fixture gives each of its tests a new
// client, result and URL buffer; nothing is sent, so this stub only has to be a non-null request
// function. Steps within a test build on each other: a base path set earlier still applies to a
// later server address that has no path. Several tests also check which values survive a refused
// call or a failed allocation.
int no_request(void *, const tavrik_http_request *, long *, char **)
{
    return -1;
}

// r is shared by the calls of a test, so its err text has to be checked before another call can
// overwrite it.
struct Config : testing::Test {
    kolv_client c;
    kolv_result r = {};
    tavrik_http engine = {sizeof(tavrik_http), 1, nullptr, no_request, nullptr};
    kolv_buf url = {};

    void SetUp() override { kolv_client_init(&c); }
    void TearDown() override
    {
        kolv_client_free(&c);
        kolv_result_free(&r);
        kolv_buf_free(&url);
    }
    // Copies by length into a string of its own, so the result outlives the next call, which
    // rewrites the shared buffer. A failed call is reported but does not stop the test.
    std::string url_of(const char *np, int dir)
    {
        EXPECT_EQ(kolv_c_url(&c, np, dir, &url), 0);
        return std::string(url.p, url.n);
    }
};

TEST_F(Config, ServerPortsAndOrigins)
{
    ASSERT_EQ(kolv_c_set_server(&c, "http://Example.org", &r), 0);
    EXPECT_EQ(c.has_server, 1);
    EXPECT_STREQ(c.scheme, "http");
    EXPECT_EQ(c.port, 80);
    // The host keeps its letter case and the default port 80 is left out of the URL.
    EXPECT_EQ(url_of("/a", 0), "http://Example.org/a");

    // The scheme is accepted in capitals and written in lower case; 443 is the default for https
    // and disappears from the URL.
    ASSERT_EQ(kolv_c_set_server(&c, "HTTPS://h:443/", &r), 0);
    EXPECT_STREQ(c.base, "/");
    EXPECT_EQ(url_of("/a", 0), "https://h/a");

    ASSERT_EQ(kolv_c_set_server(&c, "http://h:8080/dav", &r), 0);
    EXPECT_STREQ(c.base, "/dav/");
    EXPECT_EQ(url_of("/a", 0), "http://h:8080/dav/a");

    // This address has no path, so /dav/ from the step before stays. Port 80 is the default for
    // http only and has to remain visible under https, as 443 does under http below.
    ASSERT_EQ(kolv_c_set_server(&c, "https://[::1]:80", &r), 0);
    EXPECT_EQ(url_of("/a", 0), "https://[::1]:80/dav/a");
    ASSERT_EQ(kolv_c_set_server(&c, "http://[::1]:443", &r), 0);
    EXPECT_EQ(url_of("/a", 0), "http://[::1]:443/dav/a");
}

TEST_F(Config, RefusedServerKeepsTheOldOne)
{
    ASSERT_EQ(kolv_c_set_server(&c, "http://good:81/base/", &r), 0);
    for (const char *bad :
         {"http://u@h/", "http://h/?q", "http://h/#f", "ftp://h/", "h", (const char *)nullptr}) {
        EXPECT_EQ(kolv_c_set_server(&c, bad, &r), KOLV_ERR_INVALID_ARG) << (bad ? bad : "null");
        EXPECT_STREQ(
            r.err,
            "server must be http(s)://host[:port][/path] without userinfo, query or fragment");
        // All parts are compared, since an address refused halfway through parsing must not have
        // replaced just the host or the port.
        EXPECT_EQ(c.has_server, 1);
        EXPECT_STREQ(c.host, "good");
        EXPECT_EQ(c.port, 81);
        EXPECT_STREQ(c.base, "/base/");
    }
}

TEST_F(Config, ServerPathIsDecodedThenEncodedAgain)
{
    // The base is stored decoded and encoded when a URL is built; storing %20 as it came would
    // turn it into %2520.
    ASSERT_EQ(kolv_c_set_server(&c, "http://h/a%20b/", &r), 0);
    EXPECT_STREQ(c.base, "/a b/");
    EXPECT_EQ(url_of("/c d", 0), "http://h/a%20b/c%20d");
    // A decoded %2F acts as a separator like any other slash, and runs of slashes shrink to one,
    // so //x//y%2Fz becomes /x/y/z/.
    ASSERT_EQ(kolv_c_set_server(&c, "http://h//x//y%2Fz", &r), 0);
    EXPECT_STREQ(c.base, "/x/y/z/");
}

TEST_F(Config, UnsafeServerPathLeavesNoServer)
{
    struct {
        const char *url;
        int rc;
    } cases[] = {
        {"http://h/a/../b", KOLV_ERR_UNSAFE_PATH},
        {"http://h/a/%2e%2E/b", KOLV_ERR_UNSAFE_PATH},
        {"http://h/a%5Cb", KOLV_ERR_UNSAFE_PATH},
        {"http://h/a%0Ab", KOLV_ERR_UNSAFE_PATH},
        // An escaped NUL would cut the base short instead of naming it.
        {"http://h/a%00/../../b", KOLV_ERR_UNSAFE_PATH},
        {"http://h/safe%00", KOLV_ERR_UNSAFE_PATH},
    };
    // The slash and 4094 letters make 4095 bytes; the closing slash a base gets would make 4096,
    // one more than the longest base accepted.
    std::string too_long = "http://h/" + std::string(4094, 'a');
    for (const auto &k : cases) {
        // Starting again without a server makes has_server meaningful: a 0 afterwards shows that
        // this row did not set one.
        kolv_client_init(&c);
        ASSERT_EQ(kolv_c_set_base(&c, "/kept", &r), 0);
        EXPECT_EQ(kolv_c_set_server(&c, k.url, &r), k.rc) << k.url;
        // This text tells a bad path apart from a malformed address, which has its own message.
        EXPECT_STREQ(r.err, "base path rejected") << k.url;
        EXPECT_EQ(c.has_server, 0) << k.url;
        EXPECT_STREQ(c.base, "/kept/") << k.url;
    }
    // Excess length gives INVALID_ARG where unsafe content gives UNSAFE_PATH, although the text is
    // the same.
    EXPECT_EQ(kolv_c_set_server(&c, too_long.c_str(), &r), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "base path rejected");
    EXPECT_EQ(c.has_server, 0);
}

TEST_F(Config, BasePathAndServerPath)
{
    ASSERT_EQ(kolv_c_set_base(&c, "/dav", &r), 0);
    // An address without a path keeps the base set before it, while one with a path, as in the
    // next step, replaces it.
    ASSERT_EQ(kolv_c_set_server(&c, "http://h", &r), 0);
    EXPECT_STREQ(c.base, "/dav/");
    ASSERT_EQ(kolv_c_set_server(&c, "http://h/x", &r), 0);
    EXPECT_STREQ(c.base, "/x/");
    // Null resets the base to the root.
    ASSERT_EQ(kolv_c_set_base(&c, nullptr, &r), 0);
    EXPECT_STREQ(c.base, "/");
    // A missing leading slash is added, repeated slashes are merged and the closing slash is kept.
    ASSERT_EQ(kolv_c_set_base(&c, "a b//c/", &r), 0);
    EXPECT_STREQ(c.base, "/a b/c/");
    // Taken as decoded: an escape stays literal.
    ASSERT_EQ(kolv_c_set_base(&c, "/%2e%2e", &r), 0);
    EXPECT_STREQ(c.base, "/%2e%2e/");

    EXPECT_EQ(kolv_c_set_base(&c, "/a/../..", &r), KOLV_ERR_UNSAFE_PATH);
    EXPECT_STREQ(r.err, "base path rejected");
    EXPECT_STREQ(c.base, "/%2e%2e/");

    // 1 + 4093 bytes plus the added closing slash give 4095, so the last character sits at index
    // 4094.
    std::string max = "/" + std::string(4093, 'b');
    ASSERT_EQ(kolv_c_set_base(&c, max.c_str(), &r), 0);
    EXPECT_EQ(strlen(c.base), 4095u);
    EXPECT_EQ(c.base[4094], '/');
    std::string over = "/" + std::string(4094, 'b');
    EXPECT_EQ(kolv_c_set_base(&c, over.c_str(), &r), KOLV_ERR_INVALID_ARG);
    // The refused base would have been 4096 bytes long; 4095 shows that the earlier one is still
    // there.
    EXPECT_EQ(strlen(c.base), 4095u);
}

TEST_F(Config, RequestUrlShapes)
{
    ASSERT_EQ(kolv_c_set_server(&c, "http://h/dav/", &r), 0);
    // For the root of a non-empty base the directory flag alone decides about the closing slash.
    EXPECT_EQ(url_of("/", 0), "http://h/dav");
    EXPECT_EQ(url_of("/", 1), "http://h/dav/");
    EXPECT_EQ(url_of("/a", 1), "http://h/dav/a/");
    EXPECT_EQ(url_of("/a/b", 0), "http://h/dav/a/b");
    // UTF-8 is escaped byte by byte. A bare # or ? would start a fragment or a query and cut the
    // path short.
    EXPECT_EQ(url_of("/\xc3\x9c#?", 0), "http://h/dav/%C3%9C%23%3F");

    ASSERT_EQ(kolv_c_set_base(&c, "/", &r), 0);
    // With the root as base the slash stays whatever the flag says, and a path is joined without
    // doubling it.
    EXPECT_EQ(url_of("/", 0), "http://h/");
    EXPECT_EQ(url_of("/", 1), "http://h/");
    EXPECT_EQ(url_of("/a", 0), "http://h/a");
    EXPECT_EQ(url_of("/a", 1), "http://h/a/");
}

TEST_F(Config, RequestUrlReplacesOldContentAndFitsLongestPaths)
{
    // Old content in the buffer must be replaced, not appended to.
    kolv_buf_adds(&url, "stale");
    ASSERT_EQ(kolv_c_set_server(&c, "http://h", &r), 0);
    EXPECT_EQ(url_of("/a", 0), "http://h/a");

    std::string base = "/" + std::string(4093, 'b');
    std::string path = "/" + std::string(4094, 'p');
    ASSERT_EQ(kolv_c_set_base(&c, base.c_str(), &r), 0);
    EXPECT_EQ(url_of(path.c_str(), 1), "http://h" + base + path + "/");
}

TEST_F(Config, RequestUrlExhaustedMemory)
{
    ASSERT_EQ(kolv_c_set_server(&c, "http://h:8080/d", &r), 0);
    std::string path = "/" + std::string(300, 'x');
    fail_each_alloc(
        [&] {
            // An empty buffer in each round makes the URL allocate anew; a buffer already grown
            // could hide the failure being tested.
            kolv_buf b = {};
            int rc = kolv_c_url(&c, path.c_str(), 1, &b);
            // A call that reports success must have built the complete URL; a truncated one may
            // not pass as 0.
            if (rc == 0)
                EXPECT_EQ(std::string(b.p, b.n), "http://h:8080/d" + path + "/");
            kolv_buf_free(&b);
            return rc;
        },
        [](int rc, bool hit) { EXPECT_EQ(rc != 0, hit); });
}

TEST_F(Config, ServerPathExhaustedMemory)
{
    ASSERT_EQ(kolv_c_set_server(&c, "http://old/", &r), 0);
    {
        // The inner scope limits the failing allocator to this one call, and failed() confirms
        // that the call really ran into it.
        FailAlloc fa(0, true);
        EXPECT_EQ(kolv_c_set_server(&c, "http://new/p%20q", &r), KOLV_ERR_OOM);
        EXPECT_TRUE(fa.failed());
    }
    EXPECT_STREQ(r.err, "out of memory");
    // Unlike a refused address, running out of memory over the path leaves the new host in place,
    // with the base still as it was.
    EXPECT_STREQ(c.host, "new");
    EXPECT_EQ(c.has_server, 1);
    EXPECT_STREQ(c.base, "/");
}

TEST_F(Config, GuardsInOrder)
{
    // A new client starts unarmed, and the operation's name is put into the message.
    EXPECT_EQ(kolv_c_armed(&c, &r, "MKCOL"), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(r.err, "MKCOL refused: writes are not armed (kolv_arm_writes)");
    // Any non-zero value arms; 5 is stored as 1.
    kolv_c_arm_writes(&c, 5);
    EXPECT_EQ(c.armed, 1);
    EXPECT_EQ(kolv_c_armed(&c, &r, "PUT"), 0);
    kolv_c_arm_writes(&c, 0);
    EXPECT_EQ(kolv_c_armed(&c, &r, "COPY"), KOLV_ERR_NOT_ARMED);

    // Neither a transport nor a server is set here, and the transport is the one reported, which
    // fixes the order of the two checks.
    EXPECT_EQ(kolv_c_check_ready(&c, &r), KOLV_ERR_NO_IO);
    EXPECT_STREQ(r.err, "no transport: the tavrik_io has no tavrik_http extension");
    // An engine without a request function counts as no transport at all.
    tavrik_http dead = engine;
    dead.request = nullptr;
    c.http = &dead;
    EXPECT_EQ(kolv_c_check_ready(&c, &r), KOLV_ERR_NO_IO);
    c.http = &engine;
    EXPECT_EQ(kolv_c_check_ready(&c, &r), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "no server set");
    ASSERT_EQ(kolv_c_set_server(&c, "http://h", &r), 0);
    EXPECT_EQ(kolv_c_check_ready(&c, &r), 0);
}

TEST_F(Config, NormArg)
{
    char np[KOLV_PATH_MAX];
    int is_dir = -1;
    // Null is an error, whereas the empty string further down means the root.
    EXPECT_EQ(kolv_c_norm_arg(&c, &r, nullptr, np, &is_dir), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path is NULL");
    // Dot segments are refused even where they would stay inside the tree, as in /a/../b; they are
    // not resolved.
    for (const char *bad : {"/a/../b", "..", "/a\\b", "/a\r\nb", "/./x", "/\x7f"}) {
        EXPECT_EQ(kolv_c_norm_arg(&c, &r, bad, np, &is_dir), KOLV_ERR_UNSAFE_PATH) << bad;
        EXPECT_STREQ(r.err, "unsafe path: '..', '.', '\\' or a control byte");
    }
    // With the leading slash these are 4095 and 4096 bytes, the longest path accepted and the
    // first one refused.
    std::string longest = "/" + std::string(4094, 'a');
    std::string over = "/" + std::string(4095, 'a');
    EXPECT_EQ(kolv_c_norm_arg(&c, &r, over.c_str(), np, &is_dir), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path too long");
    EXPECT_EQ(kolv_c_norm_arg(&c, &r, longest.c_str(), np, &is_dir), 0);
    // The closing slash is cut from the path and reported through is_dir, so a//b/ becomes /a/b
    // with is_dir 1.
    EXPECT_EQ(kolv_c_norm_arg(&c, &r, "a//b/", np, &is_dir), 0);
    EXPECT_STREQ(np, "/a/b");
    EXPECT_EQ(is_dir, 1);
    EXPECT_EQ(kolv_c_norm_arg(&c, &r, "", np, &is_dir), 0);
    EXPECT_STREQ(np, "/");
    // The root counts as a directory although no slash was given.
    EXPECT_EQ(is_dir, 1);
}

TEST_F(Config, Credentials)
{
    ASSERT_EQ(kolv_c_set_credentials(&c, "u", "pw", &r), 0);
    EXPECT_STREQ(c.user, "u");
    EXPECT_STREQ(c.pass, "pw");
    // With a user name present, a null password is stored as an empty string, not as null.
    ASSERT_EQ(kolv_c_set_credentials(&c, "v", nullptr, &r), 0);
    EXPECT_STREQ(c.pass, "");
    // An empty or null user name clears both fields, whatever password comes with it.
    ASSERT_EQ(kolv_c_set_credentials(&c, "", "pw", &r), 0);
    EXPECT_EQ(c.user, nullptr);
    EXPECT_EQ(c.pass, nullptr);
    ASSERT_EQ(kolv_c_set_credentials(&c, "u", "pw", &r), 0);
    ASSERT_EQ(kolv_c_set_credentials(&c, nullptr, "pw", &r), 0);
    EXPECT_EQ(c.user, nullptr);

    // A control byte anywhere would let a user name or password split the
    // header line an engine builds from it: refused, the old ones kept.
    ASSERT_EQ(kolv_c_set_credentials(&c, "u", "pw", &r), 0);
    const char *const bad[][2] = {{"u\r\nX-Injected: 1", "pw"},
                                  {"u", "p\nw"},
                                  {"u\x0b", "pw"},
                                  {"u", "pw\x7f"},
                                  {"\x01", ""},
                                  {"", "p\rw"},
                                  {"u", "p\x1bw"}};
    // One row has an empty user name and a bad password: it must be refused, not taken as a
    // request to clear, so the bytes are checked first.
    for (const auto &b : bad) {
        EXPECT_EQ(kolv_c_set_credentials(&c, b[0], b[1], &r), KOLV_ERR_UNSAFE_PATH) << b[0];
        EXPECT_STREQ(r.err, "credentials rejected: user name and password must not contain "
                            "control bytes (CR/LF injection guard)");
        EXPECT_STREQ(c.user, "u");
        EXPECT_STREQ(c.pass, "pw");
    }
    // Bytes above 0x7f and quotes are allowed, which lets UTF-8 names and passwords through.
    ASSERT_EQ(kolv_c_set_credentials(&c, "\xc3\xa9l\xc3\xa8ve", "p\xc3\xa4ss w\"rd", &r), 0);
    // A TAB splits no header line (it is blank space inside a field value),
    // and password managers do generate it.
    ASSERT_EQ(kolv_c_set_credentials(&c, "u\tv", "p\tw", &r), 0);
    EXPECT_STREQ(c.user, "u\tv");
    EXPECT_STREQ(c.pass, "p\tw");

    // Never a user with a missing password, which would send the wrong one.
    fail_each_alloc([&] { return kolv_c_set_credentials(&c, "u", "pw", &r); },
                    [&](int rc, bool hit) {
                        EXPECT_EQ(rc, hit ? KOLV_ERR_OOM : 0);
                        // A failed allocation drops the previous pair as well: the user name set
                        // above is gone and both fields are null.
                        EXPECT_EQ(c.user == nullptr, hit);
                        EXPECT_EQ(c.pass == nullptr, hit);
                    });
}

TEST_F(Config, UserAgent)
{
    // As in credentials, a TAB is accepted here while other control bytes are refused.
    ASSERT_EQ(kolv_c_set_user_agent(&c, "Player/2.0 (x\ty)", &r), 0);
    EXPECT_STREQ(c.ua, "Player/2.0 (x\ty)");
    for (const char *bad : {"a\nX-Evil: 1", "a\r", "\x7f", "\x1b"}) {
        EXPECT_EQ(kolv_c_set_user_agent(&c, bad, &r), KOLV_ERR_UNSAFE_PATH);
        EXPECT_STREQ(r.err, "User-Agent contains a control byte (CR/LF injection guard)");
        EXPECT_STREQ(c.ua, "Player/2.0 (x\ty)");
    }
    {
        // Running out of memory keeps the old agent, unlike the credentials, which are cleared in
        // that case.
        FailAlloc fa(0);
        EXPECT_EQ(kolv_c_set_user_agent(&c, "New/1", &r), KOLV_ERR_OOM);
        EXPECT_STREQ(r.err, "out of memory");
    }
    EXPECT_STREQ(c.ua, "Player/2.0 (x\ty)");
    // Empty and null both remove the custom agent and leave the field null.
    ASSERT_EQ(kolv_c_set_user_agent(&c, "", &r), 0);
    EXPECT_EQ(c.ua, nullptr);
    ASSERT_EQ(kolv_c_set_user_agent(&c, "X", &r), 0);
    ASSERT_EQ(kolv_c_set_user_agent(&c, nullptr, &r), 0);
    EXPECT_EQ(c.ua, nullptr);
}

TEST_F(Config, CustomHeaders)
{
    // A repeated name does not replace the earlier header; it takes a slot of its own, which fills
    // all 32.
    for (int i = 0; i < KOLV_MAX_HEADERS; i++)
        ASSERT_EQ(kolv_c_add_header(&c, "X-Same", std::to_string(i).c_str(), &r), 0);
    EXPECT_EQ(kolv_c_add_header(&c, "X-More", "v", &r), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "at most 32 custom headers");
    EXPECT_EQ(c.nhdr, 32);
    EXPECT_STREQ(c.hval[31], "31");
    kolv_c_clear_headers(&c);
    EXPECT_EQ(c.nhdr, 0);
    EXPECT_EQ(c.hname[0], nullptr);
    // Filling the list to its limit again shows that clearing released all the slots. An empty
    // value is accepted.
    for (int i = 0; i < KOLV_MAX_HEADERS; i++)
        ASSERT_EQ(kolv_c_add_header(&c, "X-Again", "", &r), 0);
    kolv_c_clear_headers(&c);

    struct {
        const char *name, *value;
        int rc;
    } cases[] = {
        {"X Id", "v", KOLV_ERR_UNSAFE_PATH},     {"X-Id:", "v", KOLV_ERR_UNSAFE_PATH},
        {"", "v", KOLV_ERR_UNSAFE_PATH},         {"X-Id", "v\r\nX-Evil: 1", KOLV_ERR_UNSAFE_PATH},
        {"X-Id", "v\n", KOLV_ERR_UNSAFE_PATH},   {nullptr, "v", KOLV_ERR_INVALID_ARG},
        {"X-Id", nullptr, KOLV_ERR_INVALID_ARG},
    };
    for (const auto &k : cases) {
        // Emptied first, because the null rows expect no text and would otherwise see the message
        // of an earlier row.
        r.err[0] = '\0';
        EXPECT_EQ(kolv_c_add_header(&c, k.name, k.value, &r), k.rc);
        if (k.rc == KOLV_ERR_UNSAFE_PATH)
            EXPECT_STREQ(
                r.err,
                "header rejected: name must be a token, value must not contain CR, LF or NUL");
        else
            EXPECT_STREQ(r.err, "");  // the frame supplies the code's name
    }
    // None of the refused rows may have taken a slot.
    EXPECT_EQ(c.nhdr, 0);

    fail_each_alloc([&] { return kolv_c_add_header(&c, "X-A", "1", &r); },
                    [&](int rc, bool hit) {
                        EXPECT_EQ(rc, hit ? KOLV_ERR_OOM : 0);
                        // Name and value are added together or not at all: a failure at either
                        // copy leaves the count at 0. The round without a failure adds the header
                        // compared below.
                        EXPECT_EQ(c.nhdr, hit ? 0 : 1);
                    });
    EXPECT_STREQ(c.hname[0], "X-A");
    EXPECT_STREQ(c.hval[0], "1");
}

TEST_F(Config, PropfindMode)
{
    ASSERT_EQ(kolv_c_set_propfind_mode(&c, 1), 0);
    EXPECT_EQ(c.prop_mode, 1);
    for (int bad : {2, -1, 100})
        EXPECT_EQ(kolv_c_set_propfind_mode(&c, bad), KOLV_ERR_INVALID_ARG);
    // A refused mode leaves the stored one alone; 0 and 1 are the values accepted here.
    EXPECT_EQ(c.prop_mode, 1);
    ASSERT_EQ(kolv_c_set_propfind_mode(&c, 0), 0);
    EXPECT_EQ(c.prop_mode, 0);
}

TEST(Credentials, PasswordIsZeroedBeforeItIsFreed)
{
    kolv_client c;
    kolv_client_init(&c);
    {
        // Two different passwords cover both ways out: the first is released when it is replaced,
        // the second when the client is freed.
        FreedWatch watch({"s3cr3t-one", "s3cr3t-two"});
        kolv_result r = {};
        ASSERT_EQ(kolv_c_set_credentials(&c, "u", "s3cr3t-one", &r), 0);
        ASSERT_EQ(kolv_c_set_credentials(&c, "u", "s3cr3t-two", &r), 0);  // replaces the first
        kolv_client_free(&c);
        // Has to be read after the client is freed and while watch still exists; 0 means that
        // neither text was seen in released memory.
        EXPECT_EQ(watch.found(), 0);
    }
}

}  // namespace
