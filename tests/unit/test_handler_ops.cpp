// The four handler operations through a recording extension: the exact
// requests and answer documents, the failure documents with their codes,
// the output rule, the last-error slot, the credentials, and exhausted
// memory at every allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fail_alloc.h"
#include "freed_watch.h"
#include "kolv.h"
#include "kolv_alloc.h"
#include "kolv_handler.h"
#include "recording_http.h"

using namespace kolv;

namespace {

// Calls the handler operations against a scripted HTTP extension and compares both sides of the
// exchange: the request the extension recorded and the text left in out. The fixture binds the
// extension, scripts a 207 listing of the base folder and puts a marker into out; a test then
// changes status, body or headers, calls an operation through a wrapper and checks the code, the
// text and the last-error slot. A later operation replaces what that slot holds, so it is read
// right after the call it belongs to. The closing tests look for credentials in freed memory and
// repeat operations while allocations fail.
const char *const kSettings = R"({"ServerUrl":"dav.local:8080/dav"})";
// The same server with credentials. Basic authentication encodes "alice:pw" as YWxpY2U6cHc=, the
// value that the expected stream documents spell out.
const char *const kAuthSettings =
    R"({"ServerUrl":"dav.local:8080/dav","UserName":"alice","Password":"pw"})";
const std::string kOrigin = "http://dav.local:8080";

// The inner text goes in unescaped, so callers must pass well-formed XML that uses the D prefix
// declared here.
std::string ms(const std::string &inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + inner +
           "</D:multistatus>";
}

// Puts the properties into a single propstat with status 200. The href is inserted as given, so it
// must already be percent-encoded, as in /dav/a%20b/.
std::string resp(const std::string &href, const std::string &props)
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

const std::string kCol = "<D:resourcetype><D:collection/></D:resourcetype>";
// This moment is 1700000000 seconds after the Unix epoch, which is why the expected documents show
// mtime_ms 1700000000000.
const std::string kMtime = "<D:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</D:getlastmodified>";
// The empty resourcetype marks a plain file. The string is built from kMtime at start-up, so it
// must stay below it: globals of one source file are initialised in the order they are written.
const std::string kMp3 = "<D:resourcetype/><D:getcontentlength>5120000</D:getcontentlength>"
                         "<D:getcontenttype>audio/mpeg</D:getcontenttype>"
                         "<D:getetag>\"abc\"</D:getetag>" + kMtime;

// The folder /Music under the base /dav/ with a sub-folder and a file.
const std::string kMusic = ms(resp("/dav/Music/", kCol) + resp("/dav/Music/Live/", kCol + kMtime) +
                              resp("/dav/Music/a.mp3", kMp3));
// The first response in kMusic is the listed folder itself and has no item here. Paths lose the
// base /dav and the trailing slash, a folder without a length shows size -1, and the quotes that
// belong to the ETag appear escaped.
const std::string kMusicDoc =
    R"({"items":[{"name":"Live","path":"/Music/Live","folder":true,"size":-1,)"
    R"("mtime_ms":1700000000000},{"name":"a.mp3","path":"/Music/a.mp3","folder":false,)"
    R"("size":5120000,"mtime_ms":1700000000000,)"
    R"("content_type":"audio/mpeg","etag":"\"abc\""}]})";

// The stream document of /Music/a.mp3 with the credentials of kAuthSettings.
const std::string kMp3Stream =
    R"({"url":"http://dav.local:8080/dav/Music/a.mp3","headers":{"translate":"f",)"
    R"("Authorization":"Basic YWxpY2U6cHc="},"size":5120000})";

// Marks out so that a test sees whether an operation wrote to it.
const char kUntouched[] = "untouched";

struct HandlerOps : testing::Test {
    RecordingHttp http;
    tavrik_io io = {};
    // The wrappers pass 4096 as the default capacity, so this array must not become smaller than
    // that.
    char out[4096];

    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running against an interface without a
        // recorder.
        ASSERT_EQ(kolv_bind_http(&io, &http.x), 0);
        http.status = 207;
        // With an answer for the base folder in place, validate succeeds without further
        // scripting.
        http.resp_body = ms(resp("/dav/", kCol));
        untouch();
    }
    // Clears the binding while http still exists, because the interface refers to http.x, which is
    // destroyed with the fixture.
    void TearDown() override { kolv_bind_http(&io, nullptr); }

    // The size includes the terminating NUL, so got() can read the marker as a string.
    void untouch() { memcpy(out, kUntouched, sizeof kUntouched); }
    std::string got() const { return out; }

    // The status starts at -1, so a call that left it unset would not pass for a real 0 or 207.
    // The text is copied into the returned string before the local buffer goes away.
    static std::string last_error(long *status = nullptr)
    {
        char err[512];
        long st = -1;
        kolv_h_last(err, sizeof err, &st);
        if (status)
            *status = st;
        return err;
    }
    // A smaller cap narrows what the operation may write while out keeps its full size, so the
    // marker can still be read afterwards.
    int validate(const char *settings, int cap = 4096)
    {
        return h_validate(&io, settings, out, cap);
    }
    // A null folder is passed through unchanged; like the empty string it stands for the base
    // folder.
    int list(const char *settings, const char *folder, int cap = 4096)
    {
        return h_list(&io, settings, folder, out, cap);
    }
    int stream(const char *settings, const char *entry, int cap = 4096)
    {
        return h_stream_url(&io, settings, entry, out, cap);
    }
};

// Accepts lower-case hexadecimal with dashes at positions 8, 13, 18 and 23. The character at 14
// must be the version 4, and the one at 19 must be 8, 9, a or b, the RFC variant.
bool is_v4_uuid(const std::string &s)
{
    // Checking the length first keeps the fixed positions 14 and 19 inside the string.
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); i++) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The first half rejects a dash in the wrong place as well as a missing one; the second
        // half checks the remaining characters.
        if (dash != (s[i] == '-') || (!dash && !strchr("0123456789abcdef", s[i])))
            return false;
    }
    return s[14] == '4' && strchr("89ab", s[19]);
}

// The table must point at the very functions that the other tests call directly, so their results
// hold for a host that goes through the table too. Asking twice must give the same table.
TEST_F(HandlerOps, TheTable)
{
    const tovel_handler *t = tovel_get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, tovel_get());
    EXPECT_STREQ(t->runtime_type, "WebDAV");
    EXPECT_EQ(t->caps, 43u);
    EXPECT_EQ(t->validate, &h_validate);
    EXPECT_EQ(t->list, &h_list);
    EXPECT_EQ(t->stream_url, &h_stream_url);
    EXPECT_EQ(t->download, &h_download);
}

TEST_F(HandlerOps, ValidateProvesTheSettingsWithOneListing)
{
    ASSERT_EQ(validate(kSettings), TOVEL_OK);
    EXPECT_EQ(http.calls, 1);
    EXPECT_EQ(http.method, "PROPFIND");
    // The setting is written without a trailing slash, but the base is requested as a folder.
    EXPECT_EQ(http.url, kOrigin + "/dav/");
    EXPECT_EQ(http.header("Depth"), "1");
    EXPECT_FALSE(http.has_user);

    // The identifier changes from run to run, so the document is compared in three pieces: this
    // fixed head, 36 characters of identifier and the closing quote and brace.
    const std::string head =
        R"({"FullUrl":"http://dav.local:8080/dav/","RuntimeType":"WebDAV","ID":")";
    // Must be an ASSERT: the substr below throws when the answer is shorter than head.
    ASSERT_EQ(got().compare(0, head.size(), head), 0) << got();
    std::string id = got().substr(head.size(), 36);
    EXPECT_TRUE(is_v4_uuid(id)) << id;
    EXPECT_EQ(got(), head + id + "\"}");
    long st;
    EXPECT_EQ(last_error(&st), "");
    // The slot keeps the HTTP status after a success too, while its text is empty.
    EXPECT_EQ(st, 207);

    // A second validation draws another identifier.
    ASSERT_EQ(validate(kSettings), TOVEL_OK);
    EXPECT_NE(got().substr(head.size(), 36), id);
}

TEST_F(HandlerOps, ValidateKeepsAnIdentifier)
{
    // With a usable ID in the settings the answer carries no ID member.
    ASSERT_EQ(validate(R"({"ServerUrl":"dav.local","Path":"media","ID":"src-1"})"), TOVEL_OK);
    EXPECT_EQ(got(), R"({"FullUrl":"http://dav.local:80/media/","RuntimeType":"WebDAV"})");
    // The canonical FullUrl spells out port 80, whereas the request URL leaves the default port
    // out.
    EXPECT_EQ(http.url, "http://dav.local/media/");
    http.resp_body = ms(resp("/media/", kCol));

    // An empty or non-string identifier is replaced.
    for (const char *s :
         {R"({"ServerUrl":"dav.local","ID":""})", R"({"ServerUrl":"dav.local","ID":3})"}) {
        ASSERT_EQ(validate(s), TOVEL_OK) << s;
        EXPECT_NE(got().find(R"(,"ID":")"), std::string::npos) << got();
    }
}

// The stream document carries Basic credentials only; validate says so
// when the answer shows a server that takes Digest alone (its challenge
// repeated on the answer, or the Authentication-Info of a Digest exchange).
TEST_F(HandlerOps, ValidateWarnsOfADigestOnlyServer)
{
    // Starts with the comma and ends with the closing brace, so it can be appended to doc, which
    // is left open for that purpose.
    const std::string warning =
        R"(,"Warning":"the server takes Digest authentication only; stream URLs carry Basic )"
        R"(credentials, which it refuses"})";
    // The ID keeps validate from drawing a random one, so the whole answer can be compared.
    const char *const with_id =
        R"({"ServerUrl":"dav.local:8080/dav","UserName":"alice","Password":"pw","ID":"s"})";
    const std::string doc = R"({"FullUrl":"http://dav.local:8080/dav/","RuntimeType":"WebDAV")";
    // A Basic challenge anywhere silences the warning, even as the second challenge of one header
    // line or next to Authentication-Info. The word counts only as a scheme: inside the quoted
    // realm "dav, Basic" or as the parameter basic=1 it does not, so that row still warns. A
    // server offering neither scheme, such as Negotiate, brings no warning.
    struct {
        std::vector<std::pair<std::string, std::string>> headers;
        bool warns;
    } cases[] = {
        {{}, false},
        {{{"Authentication-Info", "rspauth=\"813b\", qop=auth"}}, true},
        {{{"WWW-Authenticate", "Digest realm=\"dav\", nonce=\"n\", qop=\"auth\""}}, true},
        {{{"www-authenticate", "Basic realm=\"dav\""}}, false},
        {{{"WWW-Authenticate", "Basic realm=\"dav\""}, {"Authentication-Info", "qop=auth"}},
         false},
        {{{"WWW-Authenticate", "Digest realm=\"dav, Basic\", nonce=\"n\", basic=1"}}, true},
        {{{"WWW-Authenticate", "Digest realm=\"a\", Basic realm=\"b\""}}, false},
        {{{"WWW-Authenticate", "Negotiate abc=="}}, false},
    };
    for (const auto &k : cases) {
        http.resp_headers = k.headers;
        SCOPED_TRACE(k.headers.empty() ? "" : k.headers[0].second);
        ASSERT_EQ(validate(with_id), TOVEL_OK);
        EXPECT_EQ(got(), doc + (k.warns ? warning : "}"));
        // The warning has to come from the one listing that validate makes anyway; the counter is
        // reset for the next row.
        EXPECT_EQ(http.calls, 1);
        http.calls = 0;
    }
    // Without credentials there is nothing the stream URL could carry.
    http.resp_headers = {{"Authentication-Info", "qop=auth"}};
    ASSERT_EQ(validate(R"({"ServerUrl":"dav.local:8080/dav","ID":"s"})"), TOVEL_OK);
    EXPECT_EQ(got(), doc + "}");
}

TEST_F(HandlerOps, FailuresOfTheListingMapToHandlerCodes)
{
    // The message names the path relative to the base, so the base itself reads as "/" and not
    // "/dav/".
    struct Row {
        long status;
        int rc;
        const char *err;
    } rows[] = {
        {401, TOVEL_E_AUTH, "PROPFIND /: HTTP 401"},
        {403, TOVEL_E_AUTH, "PROPFIND /: HTTP 403"},
        {404, TOVEL_E_NOTFOUND, "PROPFIND /: HTTP 404"},
        {410, TOVEL_E_NOTFOUND, "PROPFIND /: HTTP 410"},
        {429, TOVEL_E_RATE, "PROPFIND /: HTTP 429"},
        {503, TOVEL_E_NETWORK, "PROPFIND /: HTTP 503"},
        {400, TOVEL_E_PROTOCOL, "PROPFIND /: HTTP 400"},
    };
    for (const Row &row : rows) {
        http.status = row.status;
        // Restores the marker so that the document of the previous row cannot satisfy this one.
        untouch();
        EXPECT_EQ(validate(kSettings), row.rc) << row.status;
        EXPECT_EQ(got(), std::string(R"({"error":")") + row.err + "\"}");
        long st;
        EXPECT_EQ(last_error(&st), row.err);
        EXPECT_EQ(st, row.status);
        // The listing fails the same way.
        untouch();
        EXPECT_EQ(list(kSettings, nullptr), row.rc) << row.status;
        EXPECT_EQ(got(), std::string(R"({"error":")") + row.err + "\"}");
    }

    http.status = 207;
    // The status is fine but the body does not parse. The wording of the message is left open; the
    // ten characters compared are the opening of a failure document.
    http.resp_body = "<not xml";
    EXPECT_EQ(validate(kSettings), TOVEL_E_PROTOCOL);
    EXPECT_EQ(got().compare(0, 10, R"({"error":")"), 0) << got();
}

TEST_F(HandlerOps, TransportFailureNeverShowsThePassword)
{
    http.fail = 7;
    // The transport's own text holds the credentials, so copying it into the answer or the
    // last-error slot would expose them. The checks below look in both places.
    http.err_text = "connection to alice:pw refused";
    ASSERT_EQ(validate(kAuthSettings), TOVEL_E_NETWORK);
    EXPECT_EQ(got().find("pw"), std::string::npos) << got();
    EXPECT_NE(got().find("transport failure"), std::string::npos) << got();
    EXPECT_EQ(last_error().find("pw"), std::string::npos);
}

TEST_F(HandlerOps, ListAnswersTheListingDocument)
{
    http.resp_body = kMusic;
    ASSERT_EQ(list(kSettings, "/Music"), TOVEL_OK);
    // The folder is asked for with a trailing slash although the caller gave none.
    EXPECT_EQ(http.url, kOrigin + "/dav/Music/");
    EXPECT_EQ(http.header("Depth"), "1");
    EXPECT_EQ(got(), kMusicDoc);
    long st;
    EXPECT_EQ(last_error(&st), "");
    EXPECT_EQ(st, 207);

    // An entry's path lists again as it stands: no encoding on the way in.
    http.resp_body = ms(resp("/dav/a%20b/", kCol) + resp("/dav/a%20b/c.mp3", kMp3));
    ASSERT_EQ(list(kSettings, "/a b"), TOVEL_OK);
    EXPECT_EQ(http.url, kOrigin + "/dav/a%20b/");
}

TEST_F(HandlerOps, ListWithoutFolderListsTheBase)
{
    http.resp_body = ms(resp("/dav/", kCol));
    // The cast gives both elements the type const char *; nullptr and a string literal together
    // would leave the list's type undeduced.
    for (const char *folder : {static_cast<const char *>(nullptr), ""}) {
        // Without clearing, the URL recorded in the first round could satisfy the second.
        http.url.clear();
        ASSERT_EQ(list(kSettings, folder), TOVEL_OK);
        EXPECT_EQ(http.url, kOrigin + "/dav/");
        // The single response describes the listed folder itself, so no item remains.
        EXPECT_EQ(got(), R"({"items":[]})");
    }
}

TEST_F(HandlerOps, ListRefusesUnsafeAndLongFoldersWithoutARequest)
{
    EXPECT_EQ(list(kSettings, "/Music/../../etc"), TOVEL_E_NOTFOUND);
    // The raw string holds the JSON escape of a backslash, while the next line names the same
    // single backslash through a C++ escape.
    EXPECT_EQ(got(), R"({"error":"unsafe path: '..', '.', '\\' or a control byte"})");
    EXPECT_EQ(last_error(), "unsafe path: '..', '.', '\\' or a control byte");

    std::string longer(4096, 'a');
    // Length is reported as a configuration error, unlike the unsafe path above, which counts as
    // not found.
    EXPECT_EQ(list(kSettings, longer.c_str()), TOVEL_E_CONFIG);
    EXPECT_EQ(got(), R"({"error":"path too long"})");
    EXPECT_EQ(http.calls, 0);
}

TEST_F(HandlerOps, AnswersGoOutWholeOrNotAtAll)
{
    http.resp_body = kMusic;
    // One byte more than the text, for the terminating NUL: at this capacity the document just
    // fits, and one less must be refused.
    const int whole = (int)kMusicDoc.size() + 1;
    EXPECT_EQ(list(kSettings, "/Music", whole - 1), TOVEL_E_BUFFER);
    EXPECT_EQ(got(), kUntouched);
    long st;
    EXPECT_EQ(last_error(&st), "output does not fit");
    // The request itself succeeded, so the slot pairs status 207 with an error text about the
    // output.
    EXPECT_EQ(st, 207);

    EXPECT_EQ(list(kSettings, "/Music", whole), TOVEL_OK);
    EXPECT_EQ(got(), kMusicDoc);
    // A success clears the text that the refused call left behind.
    EXPECT_EQ(last_error(), "");

    // No buffer at all: the code still tells what happened.
    EXPECT_EQ(h_list(&io, kSettings, "/Music", nullptr, 4096), TOVEL_E_BUFFER);
    untouch();
    EXPECT_EQ(list(kSettings, "/Music", 0), TOVEL_E_BUFFER);
    EXPECT_EQ(got(), kUntouched);
}

TEST_F(HandlerOps, FailureDocumentThatDoesNotFitIsNotWritten)
{
    const std::string doc = R"({"error":"settings_json is NULL"})";
    // The capacity lacks room for the NUL. The result stays TOVEL_E_CONFIG instead of turning into
    // TOVEL_E_BUFFER, and the slot still has the message that out could not take.
    EXPECT_EQ(validate(nullptr, (int)doc.size()), TOVEL_E_CONFIG);
    EXPECT_EQ(got(), kUntouched);
    EXPECT_EQ(last_error(), "settings_json is NULL");
    EXPECT_EQ(validate(nullptr, (int)doc.size() + 1), TOVEL_E_CONFIG);
    EXPECT_EQ(got(), doc);
    EXPECT_EQ(h_validate(&io, nullptr, nullptr, 100), TOVEL_E_CONFIG);
    EXPECT_EQ(http.calls, 0);
}

TEST_F(HandlerOps, PutOutAndFail)
{
    // A null text stands for a document that could not be allocated, hence the code used for
    // exhausted memory.
    EXPECT_EQ(put_out(nullptr, out, 10), TOVEL_E_NETWORK);
    // The text "{}" needs three bytes with its NUL, so 2 is refused and 3 is enough. The test
    // hands the duplicated text over and does not free it, whatever the result.
    EXPECT_EQ(put_out(kolv_strdup("{}"), out, 2), TOVEL_E_BUFFER);
    EXPECT_EQ(got(), kUntouched);
    EXPECT_EQ(put_out(kolv_strdup("{}"), out, 3), TOVEL_OK);
    EXPECT_EQ(got(), "{}");
    EXPECT_EQ(put_out(kolv_strdup("{}"), nullptr, 3), TOVEL_E_BUFFER);

    // A zeroed call has an empty error text, for which fail() falls back to the word "error".
    hcall *h = static_cast<hcall *>(calloc(1, sizeof(hcall)));
    h->r.http = 502;
    untouch();
    EXPECT_EQ(fail(h, TOVEL_E_NETWORK, out, 4096), TOVEL_E_NETWORK);
    EXPECT_EQ(got(), R"({"error":"error"})");
    long st;
    EXPECT_EQ(last_error(&st), "error");
    EXPECT_EQ(st, 502);

    // Text that is not UTF-8 is repaired in the document.
    strcpy(h->r.err, "bad \xff byte");
    EXPECT_EQ(fail(h, TOVEL_E_PROTOCOL, out, 4096), TOVEL_E_PROTOCOL);
    // The stray byte becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(got(), "{\"error\":\"bad \xEF\xBF\xBD byte\"}");

    // Too small for the document: never written, and never for BUFFER.
    untouch();
    EXPECT_EQ(fail(h, TOVEL_E_PROTOCOL, out, 5), TOVEL_E_PROTOCOL);
    EXPECT_EQ(got(), kUntouched);
    // There is ample room here, yet TOVEL_E_BUFFER writes no document: out stays as it was.
    EXPECT_EQ(fail(h, TOVEL_E_BUFFER, out, 4096), TOVEL_E_BUFFER);
    EXPECT_EQ(got(), kUntouched);

    h->r.http = 207;
    EXPECT_EQ(ok(h), TOVEL_OK);
    EXPECT_EQ(last_error(&st), "");
    EXPECT_EQ(st, 207);
    // hcall_free releases what the call holds but not the struct, which came from calloc and needs
    // its own free afterwards.
    hcall_free(h);
    free(h);

    char small[4];
    // The status pointer may be null when only the text is wanted.
    kolv_h_last(small, sizeof small, nullptr);
    EXPECT_STREQ(small, "");
}

TEST_F(HandlerOps, StreamUrlOfAnEntryWithItsSize)
{
    const char *entry =
        R"({"name":"a.mp3","path":"/Music/a.mp3","folder":false,"size":5120000,"mtime_ms":1})";
    ASSERT_EQ(stream(kAuthSettings, entry), TOVEL_OK);
    EXPECT_EQ(http.calls, 0);
    EXPECT_EQ(got(), kMp3Stream);
    long st = -1;
    EXPECT_EQ(last_error(&st), "");
    // No request was made, so the status is 0 and not one left over from an earlier call.
    EXPECT_EQ(st, 0);

    // Without credentials there is no Authorization; the default port is
    // left out of the URL, and the path is encoded.
    ASSERT_EQ(stream(R"({"ServerUrl":"dav.local"})", R"({"path":"/a b/ü#.mp3","size":0})"),
              TOVEL_OK);
    // The space becomes %20, the two UTF-8 bytes of ü become %C3%BC, and # becomes %23, since
    // unescaped it would start a fragment. A size of 0 is a known size.
    EXPECT_EQ(got(), R"({"url":"http://dav.local/a%20b/%C3%BC%23.mp3",)"
                     R"("headers":{"translate":"f"},"size":0})");

    // A user name without a password encodes the name and the colon.
    ASSERT_EQ(stream(R"({"FullUrl":"https://dav.local/","UserName":"alice"})",
                     R"({"path":"x","size":1})"),
              TOVEL_OK);
    // YWxpY2U6 is "alice:". The path "x" had no leading slash and gets one in the URL.
    EXPECT_EQ(got(), R"({"url":"https://dav.local/x",)"
                     R"("headers":{"translate":"f","Authorization":"Basic YWxpY2U6"},"size":1})");
    EXPECT_EQ(http.calls, 0);
}

TEST_F(HandlerOps, StreamUrlAsksTheServerWhenTheSizeIsUnknown)
{
    http.resp_body = ms(resp("/dav/Music/a.mp3", kMp3));
    // Each entry lacks a usable size: it is missing, negative, a real, a string, or 2^64-1, which
    // exceeds a signed 64-bit integer.
    for (const char *entry : {R"({"path":"/Music/a.mp3"})", R"({"path":"/Music/a.mp3","size":-1})",
                              R"({"path":"/Music/a.mp3","size":5.0})",
                              R"({"path":"/Music/a.mp3","size":"5"})",
                              R"({"path":"/Music/a.mp3","size":18446744073709551615})"}) {
        int before = http.calls;
        ASSERT_EQ(stream(kAuthSettings, entry), TOVEL_OK) << entry << got();
        EXPECT_EQ(http.calls, before + 1);
        EXPECT_EQ(http.method, "PROPFIND");
        EXPECT_EQ(http.url, kOrigin + "/dav/Music/a.mp3");
        // Depth 0 asks about the resource alone, without listing members.
        EXPECT_EQ(http.header("Depth"), "0");
        EXPECT_EQ(got(), kMp3Stream);
        long st;
        EXPECT_EQ(last_error(&st), "");
        EXPECT_EQ(st, 207);
    }

    // A server that reports no length.
    http.resp_body = ms(resp("/dav/b.ogg", "<D:resourcetype/>"));
    // The size stays -1 and the stream is still offered: an unknown length is no failure.
    ASSERT_EQ(stream(kSettings, R"({"path":"/b.ogg"})"), TOVEL_OK);
    EXPECT_EQ(got(),
              R"({"url":"http://dav.local:8080/dav/b.ogg","headers":{"translate":"f"},"size":-1})");
}

TEST_F(HandlerOps, StreamUrlRefusals)
{
    // The backslashes are part of the raw string because the rows are compared with the JSON text,
    // where the quotes are escaped.
    const std::string need = R"(entry_json needs a \"path\" from list)";
    // A path with an escaped NUL is treated like a missing one, so it cannot be cut down to the
    // harmless-looking "/a.mp3".
    struct Row {
        const char *entry;
        int rc;
        std::string err;   // as it reads inside the failure document
    } rows[] = {
        {nullptr, TOVEL_E_NOTFOUND, need},
        {"", TOVEL_E_NOTFOUND, need},
        {"[]", TOVEL_E_NOTFOUND, need},
        {R"({"name":"a.mp3"})", TOVEL_E_NOTFOUND, need},
        {R"({"path":""})", TOVEL_E_NOTFOUND, need},
        {R"({"path":7})", TOVEL_E_NOTFOUND, need},
        {R"({"path":"/a.mp3\u0000/../../x","size":1})", TOVEL_E_NOTFOUND, need},
        {R"({"path":"/Live","folder":true,"size":1})", TOVEL_E_NOTFOUND,
         "entry is a folder, not a stream"},
        {R"({"path":"/../x","size":1})", TOVEL_E_NOTFOUND, "entry path rejected"},
        {R"({"path":"/a\\b","size":1})", TOVEL_E_NOTFOUND, "entry path rejected"},
    };
    for (const Row &row : rows) {
        untouch();
        EXPECT_EQ(stream(kSettings, row.entry), row.rc) << (row.entry ? row.entry : "NULL");
        EXPECT_EQ(got(), R"({"error":")" + row.err + "\"}");
    }
    std::string longer = R"({"size":1,"path":")" + std::string(4096, 'a') + "\"}";
    // The text matches that of an unsafe path, but the code differs: too long is TOVEL_E_CONFIG,
    // unsafe is TOVEL_E_NOTFOUND.
    EXPECT_EQ(stream(kSettings, longer.c_str()), TOVEL_E_CONFIG);
    EXPECT_EQ(got(), R"({"error":"entry path rejected"})");
    EXPECT_EQ(http.calls, 0);

    // Only the first "folder" and "path" count.
    EXPECT_EQ(stream(kSettings,
                     R"({"path":"/a","folder":false,"folder":true,"path":"/b","size":1})"),
              TOVEL_OK);
    EXPECT_EQ(got(),
              R"({"url":"http://dav.local:8080/dav/a","headers":{"translate":"f"},"size":1})");
}

TEST_F(HandlerOps, StreamUrlOfACollectionIsRefused)
{
    http.resp_body = ms(resp("/dav/Live/", kCol));
    http.status = 301;
    http.resp_headers = {{"Location", kOrigin + "/dav/Live/"}};
    // The collection redirect is retried once by the stat; the scripted
    // answer stays a redirect, so the stat fails as an HTTP error.
    EXPECT_EQ(stream(kSettings, R"({"path":"/Live","folder":false})"), TOVEL_E_PROTOCOL);

    http.status = 207;
    http.resp_headers.clear();
    // The entry claims to be no folder, but it has no size, so the server is asked and its
    // resourcetype decides.
    EXPECT_EQ(stream(kSettings, R"({"path":"/Live/","folder":false})"), TOVEL_E_NOTFOUND);
    EXPECT_EQ(got(), R"({"error":"entry is a collection, not a stream"})");
    long st;
    EXPECT_EQ(last_error(&st), "entry is a collection, not a stream");
    EXPECT_EQ(st, 207);

    // With a usable size nothing is asked, whatever the resource is.
    int before = http.calls;
    EXPECT_EQ(stream(kSettings, R"({"path":"/Live","size":0})"), TOVEL_OK);
    EXPECT_EQ(http.calls, before);

    http.status = 404;
    EXPECT_EQ(stream(kSettings, R"({"path":"/gone.mp3"})"), TOVEL_E_NOTFOUND);
    EXPECT_EQ(got(), R"({"error":"PROPFIND /gone.mp3: HTTP 404"})");
}

TEST_F(HandlerOps, StreamDocumentTooLargeForTheBuffer)
{
    const std::string doc = R"({"url":"http://dav.local:8080/dav/a","headers":{"translate":"f",)"
                            R"("Authorization":"Basic YWxpY2U6cHc="},"size":1})";
    // The capacity equals the text length, which leaves no byte for the NUL; the call further down
    // with one more succeeds.
    EXPECT_EQ(stream(kAuthSettings, R"({"path":"/a","size":1})", (int)doc.size()), TOVEL_E_BUFFER);
    EXPECT_EQ(got(), kUntouched);
    EXPECT_EQ(last_error(), "output does not fit");
    EXPECT_EQ(stream(kAuthSettings, R"({"path":"/a","size":1})", (int)doc.size() + 1), TOVEL_OK);
    EXPECT_EQ(got(), doc);
}

TEST_F(HandlerOps, DownloadIsNeverOffered)
{
    const std::string doc = R"({"error":"WebDAV has no download capability"})";
    // Pins the length, so that 45 and 46 below mean one byte short and an exact fit.
    ASSERT_EQ(doc.size(), 45u);
    // Null interface, settings and entry do not change the outcome: the refusal comes before any
    // of them matters.
    EXPECT_EQ(h_download(nullptr, nullptr, nullptr, out, 45), TOVEL_E_NOTSUPPORTED);
    EXPECT_EQ(got(), kUntouched);
    EXPECT_EQ(h_download(nullptr, nullptr, nullptr, out, 46), TOVEL_E_NOTSUPPORTED);
    EXPECT_EQ(got(), doc);
    EXPECT_EQ(h_download(&io, kSettings, "{}", nullptr, 0), TOVEL_E_NOTSUPPORTED);
    long st = -1;
    EXPECT_EQ(last_error(&st), "WebDAV has no download capability");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(http.calls, 0);
}

TEST_F(HandlerOps, CredentialsAreWipedBeforeTheyAreFreed)
{
    // The credentials in plain and in Base64 form.
    FreedWatch watch({"alice:pw", "YWxpY2U6cHc="});
    // The calls below leave the operation in three ways: with a known size, after asking the
    // server, and with an answer that does not fit.
    http.resp_body = ms(resp("/dav/a", kMp3));
    ASSERT_EQ(stream(kAuthSettings, R"({"path":"/a","size":1})"), TOVEL_OK);
    ASSERT_EQ(stream(kAuthSettings, R"({"path":"/a"})"), TOVEL_OK);
    EXPECT_EQ(stream(kAuthSettings, R"({"path":"/a","size":1})", 10), TOVEL_E_BUFFER);
    // Paths of every length move the writer's capacity boundaries past the
    // Authorization value: no outgrown block may keep it.
    for (int len = 1; len < 300; len++) {
        std::string entry = R"({"path":"/)" + std::string(len, 'p') + R"(","size":123456789})";
        ASSERT_EQ(stream(kAuthSettings, entry.c_str(), 4096), TOVEL_OK) << len;
    }
    // Checked once at the end, so it covers the refused output as well as the successes.
    EXPECT_EQ(watch.found(), 0);
}

// Runs op with every allocation failing in turn: it never crashes, reports
// exhausted memory as TOVEL_E_NETWORK, and out holds the whole answer, a
// whole failure document, or nothing.
template <class Op>
void fail_each(HandlerOps *t, Op op, const std::string &answer)
{
    long n = fail_each_alloc(
        [&] {
            // The marker goes back before every run; otherwise the answer of an earlier run could
            // hide that this one wrote nothing.
            t->untouch();
            return op();
        },
        [&](int rc, bool hit) {
            std::string o = t->got();
            // A success must carry the complete answer, whether or not an allocation failed during
            // the run.
            if (rc == TOVEL_OK) {
                EXPECT_EQ(o, answer);
                return;
            }
            // An error is acceptable only in a run where an allocation really failed.
            EXPECT_TRUE(hit);
            EXPECT_TRUE(rc == TOVEL_E_NETWORK || rc == TOVEL_E_PROTOCOL) << rc;
            EXPECT_TRUE(o == kUntouched || o.compare(0, 10, R"({"error":")") == 0) << o;
        });
    // Guards against a sweep that passes because it hardly met any allocation.
    EXPECT_GT(n, 5);
}

TEST_F(HandlerOps, ExhaustedMemoryAtEveryAllocation)
{
    http.resp_body = kMusic;
    fail_each(this, [&] { return list(kAuthSettings, "/Music"); }, kMusicDoc);

    http.resp_body = ms(resp("/dav/a", kMp3));
    // The entry has no size, so the sweep also runs through the request to the server and the
    // parsing of its answer.
    fail_each(this, [&] { return stream(kAuthSettings, R"({"path":"/a"})"); },
              R"({"url":"http://dav.local:8080/dav/a","headers":{"translate":"f",)"
              R"("Authorization":"Basic YWxpY2U6cHc="},"size":5120000})");

    http.resp_body = ms(resp("/dav/", kCol));
    // The fixed ID keeps the answer the same in every run, which the comparison with one expected
    // text needs.
    fail_each(this, [&] { return validate(R"({"ServerUrl":"dav.local:8080/dav","ID":"x"})"); },
              R"({"FullUrl":"http://dav.local:8080/dav/","RuntimeType":"WebDAV"})");
}

}  // namespace
