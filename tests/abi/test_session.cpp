// Sessions through the shared object over the fake transport: each
// operation's outcome as a host reads it, sessions that keep their settings
// apart, and the argument checks of the session face.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/recording_http.h"
#include "../support/script_http.h"
#include "kolv.h"

namespace fs = std::filesystem;

namespace {

const std::string U = "http://dav.local/dav";

// The first response is the folder /dav/m/ itself, as a server answers a depth 1 request, and the
// list test expects it to be left out of the entries. File names go into the href unchanged, so
// they must be passed percent-encoded.
std::string listing(const std::vector<std::pair<std::string, long long>> &files)
{
    std::string x = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                    "<d:response><d:href>/dav/m/</d:href><d:propstat><d:prop><d:resourcetype>"
                    "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK"
                    "</d:status></d:propstat></d:response>";
    for (const auto &f : files)
        x += "<d:response><d:href>/dav/m/" + f.first +
             "</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>" +
             std::to_string(f.second) +
             "</d:getcontentlength><d:getetag>\"e1\"</d:getetag></d:prop><d:status>HTTP/1.1 "
             "200 OK</d:status></d:propstat></d:response>";
    return x + "</d:multistatus>";
}

// Every test gets a new session on the fake and its own temporary directory, and TearDown removes
// both. The fake is shared by the whole process, so it is reset at both ends.
struct Session : testing::Test {
    kolv_session *s = nullptr;
    std::string dir;

    void SetUp() override
    {
        kolv_fake_reset();
        s = kolv_session_new(kolv_fake_http());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(kolv_session_set_server(s, (U + "/").c_str()), KOLV_OK);
        // mkdtemp replaces the X characters in place, which is why this is a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kolv_session_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        kolv_session_free(s);
        kolv_fake_reset();
        fs::remove_all(dir);
    }
    // Registering a path again replaces the earlier entry, which lets the loops below serve one
    // file with different values of support.
    static void file(const std::string &path, const std::string &content, int support)
    {
        ASSERT_EQ(kolv_fake_file((U + path).c_str(), (const unsigned char *)content.data(),
                                 content.size(), support),
                  KOLV_OK);
    }
};

TEST_F(Session, ReadPlacesTheWindowInTheCallersBufferAndEndsWithZero)
{
    std::string content = pattern(0, 5000);
    for (int support : {0, 1, 2}) {
        file("/f.bin", content, support);
        std::vector<char> buf(1000, 'x');
        // Preset to a wrong value so that the read has to set it.
        size_t got = 99;
        long long total = 0;
        // 1000 bytes are asked for at 4500 of 5000, so only 500 can come back. A short count at
        // the end of the file is still KOLV_OK.
        ASSERT_EQ(kolv_session_read(s, "/f.bin", 4500, buf.data(), buf.size(), &got, &total),
                  KOLV_OK)
            << support << kolv_session_error(s);
        EXPECT_EQ(got, 500u);
        EXPECT_EQ(std::string(buf.data(), got), content.substr(4500));
        if (support)
            EXPECT_EQ(total, 5000);
        // Position 1 is right after the opening brace, so "op" must be the first key of the
        // document.
        EXPECT_EQ(std::string(kolv_session_result_json(s)).find("\"op\":\"read\""), 1u);
    }
    std::vector<char> buf(10);
    size_t got = 7;
    long long total = 0;
    for (int support : {0, 1, 2}) {
        file("/f.bin", content, support);
        // One offset exactly at the end and one well past it. Both succeed with zero bytes and
        // still report the total, so a host can read in a loop until got is 0 without knowing the
        // size first.
        for (long long at : {5000LL, 9000LL}) {
            EXPECT_EQ(kolv_session_read(s, "/f.bin", at, buf.data(), buf.size(), &got, &total),
                      KOLV_OK)
                << support << " " << at << " " << kolv_session_error(s);
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(total, 5000);
        }
    }
    EXPECT_STREQ(kolv_session_error(s), "");
    // A length of zero is a valid read that returns nothing, whereas a negative offset, a null
    // buffer with a length of 1 and a null got are refused. total may be null, as the test of two
    // sessions below shows.
    EXPECT_EQ(kolv_session_read(s, "/f.bin", 0, buf.data(), 0, &got, &total), KOLV_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(kolv_session_read(s, "/f.bin", -1, buf.data(), 1, &got, &total),
              KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_read(s, "/f.bin", 0, nullptr, 1, &got, &total), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_read(s, "/f.bin", 0, buf.data(), 1, nullptr, &total),
              KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_read(s, "/missing", 0, buf.data(), 1, &got, &total), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(got, 0u);
}

TEST_F(Session, ListCallsBackPerEntryAndItsDocumentCarriesNoItems)
{
    ASSERT_EQ(kolv_fake_set("PROPFIND", (U + "/m/").c_str(), 207, nullptr,
                            listing({{"a.mp3", 10}, {"b%20c.mp3", 20}}).c_str()),
              KOLV_OK);
    std::vector<std::string> seen;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // its state has to travel through user. The fields are copied into one string, which lets them
    // be compared after the listing is over.
    auto cb = [](void *user, const kolv_entry *e) {
        EXPECT_EQ(e->struct_size, sizeof(kolv_entry));
        static_cast<std::vector<std::string> *>(user)->push_back(
            std::string(e->path) + "|" + e->name + "|" + std::to_string(e->size) + "|" + e->etag +
            "|" + e->content_type + "|" + std::to_string(e->mtime_ms));
        return 0;
    };
    ASSERT_EQ(kolv_session_list(s, "/m", 1, cb, &seen), KOLV_OK) << kolv_session_error(s);
    // The path and name are percent-decoded, so b%20c.mp3 arrives as "b c.mp3". Properties the
    // server did not send come as an empty content type and an mtime of -1. The folder's own
    // response produces no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"/m/a.mp3|a.mp3|10|\"e1\"||-1",
                                              "/m/b c.mp3|b c.mp3|20|\"e1\"||-1"}));
    std::string doc = kolv_session_result_json(s);
    EXPECT_NE(doc.find("\"count\":2"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("items"), std::string::npos) << doc;

    int calls = 0;
    // A non-zero return stops the listing, so the second of the two entries is never delivered.
    // The code is KOLV_ERR_CANCELLED, but the failure kind stays KOLV_FAIL_NONE; that kind is what
    // tells a stop by the callback from a real cancel.
    auto stop = [](void *user, const kolv_entry *) {
        ++*static_cast<int *>(user);
        return 1;
    };
    EXPECT_EQ(kolv_session_list(s, "/m", 1, stop, &calls), KOLV_ERR_CANCELLED);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(std::string(kolv_session_error(s)).find("stopped by the entry callback"),
              std::string::npos);
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_NONE);
    EXPECT_EQ(kolv_session_list(s, "/m", 1, nullptr, nullptr), KOLV_ERR_INVALID_ARG);

    // A cancel while the entries are handed out ends the listing too.
    struct Canceller {
        kolv_session *s;
        int calls;
    } k = {s, 0};
    // Returns 0, so the callback itself agrees to go on; only the cancel request on the session
    // can end the listing before the second entry. Here the failure kind is KOLV_FAIL_CANCELLED.
    auto cancel = [](void *user, const kolv_entry *) {
        Canceller *c = static_cast<Canceller *>(user);
        c->calls++;
        kolv_session_cancel(c->s);
        return 0;
    };
    EXPECT_EQ(kolv_session_list(s, "/m", 1, cancel, &k), KOLV_ERR_CANCELLED);
    EXPECT_EQ(k.calls, 1);
    EXPECT_STREQ(kolv_session_error(s), "list /m: cancelled");
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_CANCELLED);
    // The cancel was used up by the listing it ended, so the same session can list again at once.
    EXPECT_EQ(kolv_session_list(s, "/m", 1, cb, &seen), KOLV_OK);
}

TEST_F(Session, StatFillsTheEntryWhoseTextsLiveUntilTheNextOperation)
{
    ASSERT_EQ(kolv_fake_set("PROPFIND", (U + "/f.bin").c_str(), 207, nullptr,
                            multistatus("/dav/f.bin", 42).c_str()),
              KOLV_OK);
    kolv_entry e;
    // The whole structure is compared with memcmp further down, so it starts from known bytes.
    memset(&e, 0, sizeof e);
    ASSERT_EQ(kolv_session_stat(s, "/f.bin", &e), KOLV_OK) << kolv_session_error(s);
    EXPECT_EQ(e.struct_size, sizeof e);
    EXPECT_STREQ(e.path, "/f.bin");
    // href is the path as the server sent it, including /dav, while path is relative to the server
    // address that was set.
    EXPECT_STREQ(e.href, "/dav/f.bin");
    EXPECT_EQ(e.size, 42);
    EXPECT_EQ(e.is_collection, 0);
    EXPECT_STREQ(kolv_session_error(s), "");
    // A failed stat must not write to the caller's entry. memcmp compares the text pointers and
    // not the texts, which matters because the failed stat is itself a next operation and the old
    // texts may be gone by then.
    kolv_entry untouched = e;
    EXPECT_EQ(kolv_session_stat(s, "/none", &e), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(memcmp(&e, &untouched, sizeof e), 0);
    EXPECT_EQ(kolv_session_stat(s, "/f.bin", nullptr), KOLV_ERR_INVALID_ARG);
}

TEST_F(Session, DownloadUploadAndTheNamespaceOperationsAnswerAsTheirTwins)
{
    file("/f.bin", "hello", 1);
    std::string local = dir + "/f.bin";
    ASSERT_EQ(kolv_session_download(s, "/f.bin", local.c_str()), KOLV_OK);
    std::ifstream in(local, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "hello");

    // Each session has its own arming switch, and a new one starts disarmed. Upload and MKCOL are
    // refused before anything is sent, as the count of 0 confirms.
    EXPECT_EQ(kolv_session_upload(s, "/u.bin", "abc", 3), KOLV_ERR_NOT_ARMED);
    EXPECT_EQ(kolv_session_mkcol(s, "/d/"), KOLV_ERR_NOT_ARMED);
    EXPECT_EQ(kolv_fake_writes_sent(), 0);
    ASSERT_EQ(kolv_session_arm_writes(s, 1), KOLV_OK);
    ASSERT_EQ(kolv_fake_set("PUT", (U + "/u.bin").c_str(), 201, nullptr, nullptr), KOLV_OK);
    ASSERT_EQ(kolv_fake_set("MKCOL", (U + "/d/").c_str(), 201, nullptr, nullptr), KOLV_OK);
    ASSERT_EQ(kolv_fake_set("DELETE", (U + "/u.bin").c_str(), 204, nullptr, nullptr), KOLV_OK);
    ASSERT_EQ(kolv_fake_set("MOVE", (U + "/a").c_str(), 201, nullptr, nullptr), KOLV_OK);
    // Routes are kept per method and URL, so MOVE and COPY of the same /a can answer differently:
    // 201 for the first, 412 for the second.
    ASSERT_EQ(kolv_fake_set("COPY", (U + "/a").c_str(), 412, nullptr, nullptr), KOLV_OK);
    EXPECT_EQ(kolv_session_upload(s, "/u.bin", "abc", 3), KOLV_OK) << kolv_session_error(s);
    EXPECT_EQ(kolv_session_mkcol(s, "/d/"), KOLV_OK);
    EXPECT_EQ(kolv_session_delete(s, "/u.bin"), KOLV_OK);
    EXPECT_EQ(kolv_session_move(s, "/a", "/b"), KOLV_OK);
    // The 412 becomes KOLV_ERR_CONFLICT with the same text form as the library-wide calls use, and
    // the status stays readable on the session.
    EXPECT_EQ(kolv_session_copy(s, "/a", "/b"), KOLV_ERR_CONFLICT);
    EXPECT_STREQ(kolv_session_error(s), "COPY /a: HTTP 412");
    EXPECT_EQ(kolv_session_http_code(s), 412);
    EXPECT_EQ(kolv_session_upload_range(s, "/u.bin", "abc", 2, 0, 2), KOLV_ERR_INVALID_ARG);
}

TEST_F(Session, SessionsKeepTheirSettingsApartFromEachOtherAndTheLibraryWideOne)
{
    // Both sessions share the one fake transport, so any difference between their requests comes
    // from their own settings. The library-wide interface gets a third server address below.
    kolv_session *t = kolv_session_new(kolv_fake_http());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(kolv_session_set_server(t, "http://other.local/"), KOLV_OK);
    ASSERT_EQ(kolv_session_set_credentials(t, "ann", "pw"), KOLV_OK);
    ASSERT_EQ(kolv_session_set_user_agent(t, "Player/2"), KOLV_OK);
    ASSERT_EQ(kolv_session_add_header(t, "X-Trace", "7"), KOLV_OK);
    ASSERT_EQ(kolv_use_fake(), KOLV_OK);
    ASSERT_EQ(kolv_set_server("http://global.local/"), KOLV_OK);
    // Registered under the server of s only. The same path read through t goes to other.local,
    // where nothing is set, and that produces the 404.
    file("/f.bin", "abc", 1);
    char buf[3];
    size_t got;
    ASSERT_EQ(kolv_session_read(s, "/f.bin", 0, buf, 3, &got, nullptr), KOLV_OK);
    // Has to be fetched before the next call, since the fake keeps only the latest request.
    std::string rec = kolv_fake_last_request();
    EXPECT_NE(rec.find("http://dav.local/dav/f.bin"), std::string::npos) << rec;
    EXPECT_EQ(rec.find("X-Trace"), std::string::npos) << rec;
    EXPECT_EQ(kolv_session_read(t, "/f.bin", 0, buf, 3, &got, nullptr), KOLV_ERR_NOT_FOUND);
    rec = kolv_fake_last_request();
    EXPECT_NE(rec.find("http://other.local/f.bin"), std::string::npos) << rec;
    EXPECT_NE(rec.find("X-Trace: 7"), std::string::npos) << rec;
    EXPECT_NE(rec.find("User-Agent: Player/2"), std::string::npos) << rec;
    // Each session keeps its own outcome; the library-wide one is untouched.
    EXPECT_EQ(kolv_session_http_code(s), 206);
    // s still reports its 206 although t has made a request since.
    EXPECT_EQ(kolv_session_http_code(t), 404);
    EXPECT_STREQ(kolv_last_error(), "");
    // The last library-wide operation was setting the server, so that document must still be in
    // place after the session reads.
    EXPECT_NE(std::string(kolv_result_json()).find("set_server"), std::string::npos);
    kolv_session_clear_headers(t);
    EXPECT_EQ(kolv_session_set_propfind_mode(t, 2), KOLV_ERR_INVALID_ARG);
    // A negative timeout is refused, while 0 is accepted in the line after next.
    EXPECT_EQ(kolv_session_set_timeouts(t, 1000, -1, 0), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_set_timeouts(t, 1000, 2000, 0), KOLV_OK);
    // The fixture frees only s, so the second session has to be released here.
    kolv_session_free(t);
}

TEST(SessionCredentials, ATabReachesTheEngineAndLineBreakingBytesAreRefused)
{
    RecordingHttp x;
    // The stat has to reach the engine for the user and password to be recorded; the 404 then
    // gives it a definite result.
    x.status = 404;
    kolv_session *s = kolv_session_new(&x.x);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kolv_session_set_server(s, "http://dav.local/"), KOLV_OK);
    ASSERT_EQ(kolv_session_set_credentials(s, "ann\tb", "p\tw"), KOLV_OK);
    EXPECT_EQ(kolv_session_mkcol(s, "/d/"), KOLV_ERR_NOT_ARMED);
    kolv_entry e;
    EXPECT_EQ(kolv_session_stat(s, "/f", &e), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(x.user, "ann\tb");
    EXPECT_EQ(x.pass, "p\tw");
    // CR, LF, two other control bytes and DEL are refused, which leaves tab, accepted above, as
    // the exception. The letter after each hex escape matters: such an escape runs on for as long
    // as hex digits follow, so a letter from a to f there would become part of the byte.
    for (const char *bad : {"p\rw", "p\nw", "p\x01w", "p\x7fw", "p\x1bw"}) {
        // The refusal shares its code with unsafe paths, so the message is what tells a host that
        // the credentials were at fault.
        EXPECT_EQ(kolv_session_set_credentials(s, "ann", bad), KOLV_ERR_UNSAFE_PATH);
        EXPECT_STREQ(kolv_session_error(s),
                     "credentials rejected: user name and password must not contain control "
                     "bytes (CR/LF injection guard)");
    }
    // The library-wide setter follows the same rule and takes a tab too.
    EXPECT_EQ(kolv_set_credentials("ann\tb", "p\tw"), KOLV_OK);
    EXPECT_EQ(kolv_set_credentials(nullptr, nullptr), KOLV_OK);
    kolv_session_free(s);
}

TEST(SessionArgs, NullSessionsAndUnacceptableEnginesAreRefused)
{
    EXPECT_EQ(kolv_session_new(nullptr), nullptr);
    // An engine built from two null arguments is rejected when the session is created, so the
    // fault shows up there and not at the first request.
    tavrik_http bad = http_extension(nullptr, nullptr);
    EXPECT_EQ(kolv_session_new(&bad), nullptr);
    // Both calls must do nothing on null, so a host can clean up without checking first.
    kolv_session_free(nullptr);
    kolv_session_cancel(nullptr);
    EXPECT_EQ(kolv_session_set_server(nullptr, "http://a/"), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_mkcol(nullptr, "/a/"), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(kolv_session_http_code(nullptr), 0);
    // The text getters return a string even without a session: empty for the error and the
    // warning, an empty object for the JSON. A host can print or parse the result without a null
    // check.
    EXPECT_STREQ(kolv_session_error(nullptr), "");
    EXPECT_STREQ(kolv_session_result_json(nullptr), "{}");
    EXPECT_STREQ(kolv_session_warning(nullptr, 0), "");
    EXPECT_EQ(kolv_session_failure(nullptr), KOLV_FAIL_NONE);
    EXPECT_STREQ(kolv_strerror(KOLV_ERR_CANCELLED), "ERR_CANCELLED");
    // Checked at compile time. The session reports the engine's failure kinds under its own names,
    // so the two sets of numbers must agree; a value changed on one side only would stop the build
    // here.
    static_assert(KOLV_FAIL_OTHER == TAVRIK_HTTP_FAIL_OTHER, "the kinds are the engine's");
    static_assert(KOLV_FAIL_CANCELLED == TAVRIK_HTTP_FAIL_CANCELLED, "the kinds are the engine's");
}

}  // namespace
