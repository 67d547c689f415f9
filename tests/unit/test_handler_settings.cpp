// The settings object of a media source: every key, the value conversion,
// the switch reader, the refusals, and the code mapping of the handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fail_alloc.h"
#include "kolv.h"
#include "kolv_handler.h"
#include "recording_http.h"

using namespace kolv;

namespace {

// Feeds settings texts to load and checks what it leaves in the hcall: the canonical URL,
// credentials, identifier and HTTP extension after a success, or a code and a message after a
// refusal. Two tables carry most of the cases, one row per settings text, and separate tests cover
// lengths, credentials, a missing extension and exhausted memory. The last three tests call
// setting, parse_bool and to_tovel directly and need no fixture. Every load starts from a zeroed
// hcall, owned by a smart pointer whose deleter also cleans up after a load that failed.
struct HcallFree {
    void operator()(hcall *h) const
    {
        // The contents go first, because hcall_free needs the struct that the next line releases.
        hcall_free(h);
        free(h);
    }
};
using Hcall = std::unique_ptr<hcall, HcallFree>;

// Zeroed memory gives null pointers and an empty error text to start from, and calloc matches the
// free in the deleter.
Hcall new_hcall()
{
    return Hcall(static_cast<hcall *>(calloc(1, sizeof(hcall))));
}

// A host's own I/O interface, bound to a recording extension.
struct HandlerSettings : testing::Test {
    RecordingHttp http;
    tavrik_io io = {};
    void SetUp() override { ASSERT_EQ(kolv_bind_http(&io, &http.x), 0); }
    // Clears the binding before the recorder it refers to is destroyed with the fixture.
    void TearDown() override { kolv_bind_http(&io, nullptr); }

    // Uses EXPECT because a fatal assertion can only be used in a function returning void. The
    // call comes back even when load failed, with its message already in the test output.
    Hcall load_ok(const std::string &settings)
    {
        Hcall h = new_hcall();
        EXPECT_EQ(load(h.get(), &io, settings.c_str(), "list"), TOVEL_OK)
            << settings << ": " << h->r.err;
        return h;
    }
};

struct Loaded {
    const char *settings;
    const char *full_url;  // canonical server URL after loading
};

// Each row is loaded successfully; the canonical URL shows scheme, host,
// port and base path together.
const Loaded kLoaded[] = {
    {R"({"ServerUrl":"dav.local"})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","UseHttps":true})", "https://dav.local:443/"},
    {R"({"ServerUrl":"https://dav.local:8443/dav","UseHttps":"false"})",
     "http://dav.local:8443/dav/"},
    {R"({"ServerUrl":"https://dav.local"})", "https://dav.local:443/"},
    {R"({"ServerUrl":"HTTPS://dav.local/"})", "https://dav.local:443/"},
    {R"({"ServerUrl":"dav.local:8080/music"})", "http://dav.local:8080/music/"},
    {R"({"ServerUrl":"[::1]:8080"})", "http://[::1]:8080/"},
    // The switch in any case, with blanks around it; anything else leaves
    // the scheme as the URL wrote it.
    {R"({"ServerUrl":"dav.local","UseHttps":"  TRUE "})", "https://dav.local:443/"},
    {R"({"ServerUrl":"https://dav.local","UseHttps":"FaLsE"})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","UseHttps":"truex"})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","UseHttps":"1"})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","UseHttps":1})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","UseHttps":""})", "http://dav.local:80/"},
    // The port: an integer or a string of digits; a real counts as absent.
    {R"({"ServerUrl":"dav.local","ServerPort":8080})", "http://dav.local:8080/"},
    {R"({"ServerUrl":"dav.local","ServerPort":"8080"})", "http://dav.local:8080/"},
    {R"({"ServerUrl":"dav.local","ServerPort":8080.0})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","ServerPort":""})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local","ServerPort":99999999999999999999})", "http://dav.local:80/"},
    {R"({"ServerUrl":"dav.local:81","ServerPort":"65535"})", "http://dav.local:65535/"},
    {R"({"ServerUrl":"https://dav.local:444","UseHttps":false})", "http://dav.local:444/"},
    // The base path: Path, then BasePath, then the URL's path, decoded.
    {R"({"ServerUrl":"dav.local/x","Path":"media","BasePath":"other"})",
     "http://dav.local:80/media/"},
    {R"({"ServerUrl":"dav.local/x","Path":"","BasePath":"other/"})", "http://dav.local:80/other/"},
    {R"({"ServerUrl":"dav.local/x","Path":null,"BasePath":"b"})", "http://dav.local:80/b/"},
    {R"({"ServerUrl":"dav.local/a%20b"})", "http://dav.local:80/a%20b/"},
    {R"({"ServerUrl":"dav.local","Path":"a%20b"})", "http://dav.local:80/a%2520b/"},
    {R"({"ServerUrl":"dav.local","Path":"/Müsik//live/"})", "http://dav.local:80/M%C3%BCsik/live/"},
    // FullUrl alone decides, whatever the other keys say.
    {R"({"FullUrl":"https://dav.local/dav","ServerUrl":"other","ServerPort":1,"UseHttps":false})",
     "https://dav.local:443/dav/"},
    {R"({"FullUrl":"http://dav.local"})", "http://dav.local:80/"},
    {R"({"FullUrl":"","ServerUrl":"dav.local"})", "http://dav.local:80/"},
    {R"({"FullUrl":1.5,"ServerUrl":"dav.local"})", "http://dav.local:80/"},
    // Only the first occurrence of a key counts; keys are case-sensitive.
    {R"({"ServerUrl":"a.local","ServerUrl":"b.local"})", "http://a.local:80/"},
    {R"({"ServerUrl":"a.local","serverport":"81"})", "http://a.local:80/"},
};

// The path inside a URL is decoded before it is encoded again, so a%20b stays a%20b. The Path
// setting is taken literally, so its percent sign is encoded and a%20b becomes a%2520b.
TEST_F(HandlerSettings, SettingsThatLoad)
{
    for (const Loaded &t : kLoaded) {
        Hcall h = load_ok(t.settings);
        EXPECT_STREQ(h->full_url, t.full_url) << t.settings;
        // A successful load also picks up the extension bound to the interface.
        EXPECT_EQ(h->c.http, &http.x) << t.settings;
        // No row in the table names a user, so the pointer must stay null.
        EXPECT_EQ(h->c.user, nullptr) << t.settings;
    }
}

// The message is compared in full, which shows that a row fails at the intended check and not at
// an earlier one with the same code.
struct Refused {
    const char *settings;  // null: a null settings text
    int rc;
    const char *err;
};

// Also the answer when ServerUrl is null, an array or an object: values that do not convert to
// text count as absent.
const char *const kNoServer = "settings need FullUrl or ServerUrl";
// Covers a foreign scheme, user information, a query and port 0 inside ServerUrl.
const char *const kNotHost = "ServerUrl is not a host or an http(s) URL";
// A value that converts to text but is no port is refused, not skipped: true turns into "True",
// and " 80" and "+80" are not plain digits. Twenty nines are refused as a string, whereas the same
// digits as a JSON number load as if the port were absent.
const char *const kBadPort = "ServerPort is not a port number";
// Paths are judged after decoding, so %2F..%2F is caught like a plain "/../".
const char *const kBadBase = "base path rejected";
// Belongs to FullUrl. The integer 5 becomes the text "5" and is refused here, while 1.5 does not
// convert, counts as absent and lets ServerUrl decide.
const char *const kBadUrl =
    "server must be http(s)://host[:port][/path] without userinfo, query or fragment";

// A CR or LF in a name or password could start a new header line; the rows also refuse the control
// bytes 01 and 7F.
const char *const kBadCredentials = "credentials rejected: user name and password must not "
                                    "contain control bytes (CR/LF injection guard)";

const Refused kRefused[] = {
    {R"({"ServerUrl":"dav.local","UserName":"me\r\nX-A: 1","Password":"pw"})", TOVEL_E_CONFIG,
     kBadCredentials},
    {R"({"ServerUrl":"dav.local","UserName":"me","Password":"p\u0001w"})", TOVEL_E_CONFIG,
     kBadCredentials},
    {R"({"ServerUrl":"dav.local","UserName":"me","Password":"pw\n"})", TOVEL_E_CONFIG,
     kBadCredentials},
    {R"({"ServerUrl":"dav.local","UserName":"me\u007f","Password":"pw"})", TOVEL_E_CONFIG,
     kBadCredentials},
    {nullptr, TOVEL_E_CONFIG, "settings_json is NULL"},
    {"", TOVEL_E_CONFIG, "settings_json is not a JSON object"},
    {"{", TOVEL_E_CONFIG, "settings_json is not a JSON object"},
    {"[]", TOVEL_E_CONFIG, "settings_json is not a JSON object"},
    {R"("dav.local")", TOVEL_E_CONFIG, "settings_json is not a JSON object"},
    {R"({"ServerUrl":"dav.local",})", TOVEL_E_CONFIG, "settings_json is not a JSON object"},
    {"{}", TOVEL_E_CONFIG, kNoServer},
    {R"({"ServerUrl":""})", TOVEL_E_CONFIG, kNoServer},
    {R"({"ServerUrl":null})", TOVEL_E_CONFIG, kNoServer},
    {R"({"ServerUrl":["dav.local"]})", TOVEL_E_CONFIG, kNoServer},
    {R"({"ServerUrl":{"host":"dav.local"}})", TOVEL_E_CONFIG, kNoServer},
    {R"({"serverurl":"dav.local"})", TOVEL_E_CONFIG, kNoServer},
    {R"({"ServerUrl":"ftp://dav.local"})", TOVEL_E_CONFIG, kNotHost},
    {R"({"ServerUrl":"http://alice@dav.local"})", TOVEL_E_CONFIG, kNotHost},
    {R"({"ServerUrl":"dav.local?x=1"})", TOVEL_E_CONFIG, kNotHost},
    {R"({"ServerUrl":"dav.local:0"})", TOVEL_E_CONFIG, kNotHost},
    {R"({"ServerUrl":"dav.local","ServerPort":0})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":70000})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":-80})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":"80a"})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":" 80"})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":"+80"})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":true})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local","ServerPort":"99999999999999999999"})", TOVEL_E_CONFIG, kBadPort},
    {R"({"ServerUrl":"dav.local/a/../../etc"})", TOVEL_E_CONFIG, kBadBase},
    {R"({"ServerUrl":"dav.local/a%2F..%2F..%2Fetc"})", TOVEL_E_CONFIG, kBadBase},
    // An escaped NUL would cut the base path to "/media".
    {R"({"ServerUrl":"dav.local/media%00/../../etc"})", TOVEL_E_CONFIG, kBadBase},
    {R"({"ServerUrl":"dav.local","Path":"../etc"})", TOVEL_E_CONFIG, kBadBase},
    {R"({"ServerUrl":"dav.local","BasePath":"a\\b"})", TOVEL_E_CONFIG, kBadBase},
    {R"({"FullUrl":"ftp://dav.local","ServerUrl":"dav.local"})", TOVEL_E_CONFIG, kBadUrl},
    {R"({"FullUrl":5,"ServerUrl":"dav.local"})", TOVEL_E_CONFIG, kBadUrl},
    {R"({"FullUrl":"http://dav.local/a/../.."})", TOVEL_E_CONFIG, kBadBase},
    {R"({"FullUrl":"http://dav.local/a%00b"})", TOVEL_E_CONFIG, kBadBase},
};

TEST_F(HandlerSettings, SettingsThatAreRefused)
{
    for (const Refused &t : kRefused) {
        // A new call for each row, so no message can carry over from the row before.
        Hcall h = new_hcall();
        // The null row needs a printable text, since a null char pointer must not be streamed.
        const char *shown = t.settings ? t.settings : "NULL";
        EXPECT_EQ(load(h.get(), &io, t.settings, "list"), t.rc) << shown;
        EXPECT_STREQ(h->r.err, t.err) << shown;
        // Refused settings have no HTTP status, and the counter after the loop confirms that
        // nothing was sent.
        EXPECT_EQ(h->r.http, 0);
    }
    EXPECT_EQ(http.calls, 0);
}

TEST_F(HandlerSettings, BaseTooLongIsRefused)
{
    // The base gains a slash on either side, which takes these 4095 bytes to 4097. The next test
    // shows that 4095 with both slashes included still loads.
    std::string path(4095, 'a');
    Hcall h = new_hcall();
    std::string s = R"({"ServerUrl":"dav.local","Path":")" + path + "\"}";
    EXPECT_EQ(load(h.get(), &io, s.c_str(), "list"), TOVEL_E_CONFIG);
    EXPECT_STREQ(h->r.err, kBadBase);
}

TEST_F(HandlerSettings, LongestBaseFitsTheFullUrl)
{
    // Every byte of the base encodes to three: the canonical URL still fits.
    std::string seg(4093, ' ');
    // The 4093 spaces plus the leading and the added trailing slash make a base of 4095 bytes.
    Hcall h = load_ok(R"({"ServerUrl":"dav.local","Path":"/)" + seg + "\"}");
    std::string enc;
    for (size_t i = 0; i < seg.size(); i++)
        enc += "%20";
    // The encoded spaces take 3 * 4093 = 12279 bytes; with the 20 bytes before them and the final
    // slash the URL has 12300. A std::string on one side makes this a comparison of contents, not
    // of pointers.
    EXPECT_EQ(h->full_url, "http://dav.local:80/" + enc + "/");
}

TEST_F(HandlerSettings, Credentials)
{
    Hcall h = load_ok(R"({"ServerUrl":"dav.local","UserName":"alice","Password":"pw"})");
    EXPECT_STREQ(h->c.user, "alice");
    EXPECT_STREQ(h->c.pass, "pw");

    // The assignment releases the previous call, so pointers taken from it must not be used beyond
    // this point.
    h = load_ok(R"({"ServerUrl":"dav.local","UserName":"alice"})");
    EXPECT_STREQ(h->c.user, "alice");
    // A missing password is an empty string, not null, once there is a user name.
    EXPECT_STREQ(h->c.pass, "");

    // An empty user name switches credentials off, and the password is dropped with it.
    h = load_ok(R"({"ServerUrl":"dav.local","UserName":"","Password":"pw"})");
    EXPECT_EQ(h->c.user, nullptr);
    EXPECT_EQ(h->c.pass, nullptr);

    // Numbers and switches become text like any other setting.
    h = load_ok(R"({"ServerUrl":"dav.local","UserName":42,"Password":true})");
    EXPECT_STREQ(h->c.user, "42");
    // The switch becomes "True" with a capital T, the same text that setting() gives for true.
    EXPECT_STREQ(h->c.pass, "True");

    // A TAB splits no header line: a password may hold one.
    h = load_ok(R"({"ServerUrl":"dav.local","UserName":"al\tice","Password":"p\tw"})");
    EXPECT_STREQ(h->c.user, "al\tice");
    EXPECT_STREQ(h->c.pass, "p\tw");

    // A name with an escaped NUL would be sent cut short: it counts as absent.
    h = load_ok(R"({"ServerUrl":"dav.local","UserName":"al\u0000ice","Password":"pw"})");
    EXPECT_EQ(h->c.user, nullptr);
}

TEST_F(HandlerSettings, Identifier)
{
    // The first of two ID members wins. The temporary call lives until the comparison is finished,
    // so reading its id here is valid.
    EXPECT_STREQ(load_ok(R"({"ServerUrl":"dav.local","ID":"src-1","ID":"x"})")->id, "src-1");
    // An empty identifier is kept as an empty string, distinct from the null of an absent one.
    EXPECT_STREQ(load_ok(R"({"ServerUrl":"dav.local","ID":""})")->id, "");
    // The number is not converted to text, unlike the user name 42 above.
    EXPECT_EQ(load_ok(R"({"ServerUrl":"dav.local","ID":7})")->id, nullptr);
    EXPECT_EQ(load_ok(R"({"ServerUrl":"dav.local"})")->id, nullptr);
}

TEST_F(HandlerSettings, NoExtensionForTheInterface)
{
    const char *s = R"({"ServerUrl":"dav.local"})";
    // Zeroed and not passed to kolv_bind_http, so it must give the same result as having no
    // interface at all.
    tavrik_io unbound = {};
    // The casts give both list elements one type, which the loop needs to deduce it.
    for (const tavrik_io *io_arg :
         {static_cast<const tavrik_io *>(nullptr), static_cast<const tavrik_io *>(&unbound)}) {
        Hcall h = new_hcall();
        EXPECT_EQ(load(h.get(), io_arg, s, "list"), TOVEL_E_NOTSUPPORTED);
        EXPECT_STREQ(h->r.err, "the tavrik_io has no tavrik_http extension bound");
        EXPECT_EQ(h->c.http, nullptr);
    }
    // The settings are judged first.
    Hcall h = new_hcall();
    // Both the settings and the interface are unusable here; the code shows which of them is
    // reported.
    EXPECT_EQ(load(h.get(), nullptr, "{}", "list"), TOVEL_E_CONFIG);
}

TEST_F(HandlerSettings, MessagesNeverQuoteSettings)
{
    Hcall h = new_hcall();
    // The refused URL holds a recognisable host name, so an error text that quoted its input would
    // be found below.
    EXPECT_EQ(load(h.get(), &io, R"({"FullUrl":"ftp://secret-host","Password":"pw"})", "list"),
              TOVEL_E_CONFIG);
    EXPECT_EQ(std::string(h->r.err).find("secret-host"), std::string::npos);
}

TEST_F(HandlerSettings, ExhaustedMemoryIsReportedNeverACrash)
{
    // The escaped path and the credentials lead the sweep through URL decoding and the copying of
    // user name and password as well.
    const char *s = R"({"ServerUrl":"dav.local/a%20b","UserName":"alice","Password":"pw"})";
    long n = fail_each_alloc(
        [&] {
            // Created inside the lambda, so a call that was filled only partly is released at the
            // end of each run.
            Hcall h = new_hcall();
            int rc = load(h.get(), &io, s, "list");
            if (rc != TOVEL_OK)
                EXPECT_STREQ(h->r.err, "out of memory");
            return rc;
        },
        [](int rc, bool hit) {
            // Success is accepted in any run, but the one permitted error needs an allocation that
            // really failed.
            EXPECT_TRUE(rc == TOVEL_OK || (hit && rc == TOVEL_E_NETWORK)) << rc;
        });
    // Makes sure the sweep met several allocations and did not pass without testing anything.
    EXPECT_GT(n, 3);
}

TEST(HandlerSetting, ValueConversion)
{
    struct Row {
        const char *value;  // JSON text of the value under "k"
        const char *text;   // null: absent
    } rows[] = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {R"("a\u0000b")", nullptr},
        {"8080", "8080"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"true", "True"},
        {"false", "False"},
        {"8080.0", nullptr},
        {"1e3", nullptr},
        {"null", nullptr},
        {"[1]", nullptr},
        {R"({"a":1})", nullptr},
    };
    for (const Row &row : rows) {
        // The second "k" would show up as "second" if the lookup did not stop at the first match.
        // That holds for the null rows too: an unusable first value hides the later one.
        std::string json = std::string(R"({"other":1,"k":)") + row.value + R"(,"k":"second"})";
        kolv_jdoc *d = kolv_json_read(json.data(), json.size(), nullptr);
        ASSERT_NE(d, nullptr) << json;
        // Scratch space for values converted to text; the result may point into it, so it has to
        // outlive got.
        char tmp[KOLV_SETTING_TMP];
        const char *got = setting(kolv_json_root(d), "k", tmp);
        if (row.text)
            EXPECT_STREQ(got, row.text) << json;
        else
            EXPECT_EQ(got, nullptr) << json;
        // Keys are case-sensitive, and a null key finds nothing.
        EXPECT_EQ(setting(kolv_json_root(d), "K", tmp), nullptr);
        EXPECT_EQ(setting(kolv_json_root(d), nullptr, tmp), nullptr);
        // Freed after the last comparison, since a returned string may belong to the document.
        kolv_json_doc_free(d);
    }
    // A null object is answered before the scratch buffer is needed, which is why that may be null
    // as well.
    EXPECT_EQ(setting(nullptr, "k", nullptr), nullptr);
}

TEST(HandlerParseBool, Switches)
{
    // Blanks around the word are skipped and whatever follows a blank is ignored, so "true x" is
    // recognised and "truex" is not. A tab does not count as a blank.
    struct Row {
        const char *s;
        int recognised, value;
    } rows[] = {
        {"true", 1, 1},   {"True", 1, 1},   {"TRUE", 1, 1},   {"  true", 1, 1},    {"true ", 1, 1},
        {"true x", 1, 1}, {"false", 1, 0},  {"False", 1, 0},  {" FALSE  ", 1, 0},  {"", 0, 7},
        {" ", 0, 7},      {"truex", 0, 7},  {"tru", 0, 7},    {"fals", 0, 7},      {"1", 0, 7},
        {"yes", 0, 7},    {"\ttrue", 0, 7}, {"true\t", 0, 7}, {"falsehood", 0, 7},
    };
    for (const Row &row : rows) {
        // The value 7 is neither switch state: finding it again shows that an unrecognised text
        // left the caller's variable alone.
        int b = 7;
        EXPECT_EQ(parse_bool(row.s, &b), row.recognised) << '"' << row.s << '"';
        EXPECT_EQ(b, row.value) << '"' << row.s << '"';
    }
}

TEST(HandlerToTovel, CodeMapping)
{
    // With KOLV_ERR_HTTP the status decides: 429 is the rate limit, 500 and 503 are network
    // trouble, and 499, just below the server errors, is a protocol error. The bare values -12 and
    // 1 also end as protocol errors.
    struct Row {
        int rc;
        long http;
        int tovel;
    } rows[] = {
        {KOLV_OK, 207, TOVEL_OK},
        {KOLV_ERR_TRANSPORT, 0, TOVEL_E_NETWORK},
        {KOLV_ERR_OOM, 0, TOVEL_E_NETWORK},
        {KOLV_ERR_HTTP, 429, TOVEL_E_RATE},
        {KOLV_ERR_HTTP, 500, TOVEL_E_NETWORK},
        {KOLV_ERR_HTTP, 503, TOVEL_E_NETWORK},
        {KOLV_ERR_HTTP, 499, TOVEL_E_PROTOCOL},
        {KOLV_ERR_HTTP, 207, TOVEL_E_PROTOCOL},
        {KOLV_ERR_HTTP, 0, TOVEL_E_PROTOCOL},
        {KOLV_ERR_XML, 207, TOVEL_E_PROTOCOL},
        {KOLV_ERR_AUTH, 401, TOVEL_E_AUTH},
        {KOLV_ERR_NOT_FOUND, 404, TOVEL_E_NOTFOUND},
        {KOLV_ERR_UNSAFE_PATH, 0, TOVEL_E_NOTFOUND},
        {KOLV_ERR_CONFLICT, 409, TOVEL_E_PROTOCOL},
        {KOLV_ERR_NOT_ARMED, 0, TOVEL_E_PROTOCOL},
        {KOLV_ERR_NO_IO, 0, TOVEL_E_NOTSUPPORTED},
        {KOLV_ERR_INVALID_ARG, 0, TOVEL_E_CONFIG},
        {KOLV_ERR_AUTH, 429, TOVEL_E_AUTH},  // the status only refines ERR_HTTP
        {KOLV_ERR_NOT_FOUND, 503, TOVEL_E_NOTFOUND},
        {-12, 0, TOVEL_E_PROTOCOL},
        {1, 0, TOVEL_E_PROTOCOL},
    };
    for (const Row &row : rows)
        EXPECT_EQ(to_tovel(row.rc, row.http), row.tovel) << row.rc << " " << row.http;
}

}  // namespace
