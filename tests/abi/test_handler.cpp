// The media-source handler through the shared object: the table a player
// obtains with tovel_get(), driven with the fake transport's I/O
// interface, the handler exports and what they record, and handler calls
// running at once beside each other and beside exported operations.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kolv.h"
#include "../support/recording_http.h"

namespace {

// Scripts WebDAV sources named after a host and checks that the handler table and the kolv_tovel_*
// exports answer from them. ms() wraps what resp() builds, script_source() registers it with the
// fake, and listing_of() and stream_of() give the JSON expected back; all of it carries the host,
// so an answer meant for another source fails the comparison. The table's functions take their I/O
// interface as an argument. The exports reach a source only once kolv_use_fake() has supplied one,
// and they also record their outcome for kolv_last_error() and the other accessors.
std::string ms(const std::string &inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + inner +
           "</D:multistatus>";
}

// A negative size leaves getcontentlength out altogether, which is how the folders are written; 0
// would still be written as a length. The href goes in as it stands, so it must already be valid
// in a URL and in XML.
std::string resp(const std::string &href, bool folder, long long size = -1)
{
    std::string props = folder ? "<D:resourcetype><D:collection/></D:resourcetype>"
                               : "<D:resourcetype/>";
    if (size >= 0)
        props += "<D:getcontentlength>" + std::to_string(size) + "</D:getcontentlength>";
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The extra text is pasted in before the closing brace, so it has to start with its own comma, as
// in ,"UserName":"alice". ServerUrl is written without a final slash, while the routes and the
// expected FullUrl have one.
std::string settings(const std::string &host, const std::string &extra = "")
{
    return R"({"ServerUrl":")" + host + R"(:8080/dav")" + extra + "}";
}

// A source on host: its base folder holding one folder and one file.
void script_source(const std::string &host)
{
    const std::string base = "http://" + host + ":8080/dav/";
    ASSERT_EQ(kolv_fake_set("PROPFIND", base.c_str(), 207, "",
                            ms(resp("/dav/", true) + resp("/dav/Live/", true) +
                               resp("/dav/" + host + ".mp3", false, 1000))
                                .c_str()),
              0);
    // The file's own answer gives the length of the host name as its size, 9 for dav.local, where
    // the folder's answer gives 1000. The size in a result therefore shows which of the two
    // answers it came from.
    ASSERT_EQ(kolv_fake_set("PROPFIND", (base + host + ".mp3").c_str(), 207, "",
                            ms(resp("/dav/" + host + ".mp3", false, (long long)host.size()))
                                .c_str()),
              0);
}

// The base folder's own entry is in the scripted answer but not expected here. The -1 values stand
// for properties that resp() did not write: no length for the folder, no modification time for
// either entry.
std::string listing_of(const std::string &host)
{
    return R"({"items":[{"name":"Live","path":"/Live","folder":true,"size":-1,"mtime_ms":-1},)"
           R"({"name":")" + host + R"(.mp3","path":"/)" + host +
           R"(.mp3","folder":false,"size":1000,"mtime_ms":-1}]})";
}

// Fits settings without an account and an entry without a size: the headers hold no Authorization,
// and the size is the one from the file's own route.
std::string stream_of(const std::string &host)
{
    return R"({"url":"http://)" + host + ":8080/dav/" + host +
           R"(.mp3","headers":{"translate":"f"},"size":)" + std::to_string(host.size()) + "}";
}

// Resets the fake on both sides of a test, so that neither routes nor call counts pass from one
// test to the next. The reset has to come before script_source(), whose routes each test starts
// with.
struct HandlerAbi : testing::Test {
    char out[4096] = {};
    void SetUp() override
    {
        kolv_fake_reset();
        script_source("dav.local");
    }
    void TearDown() override { kolv_fake_reset(); }
};

TEST_F(HandlerAbi, ThePlayersTable)
{
    const tovel_handler *t = tovel_get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, tovel_get());
    EXPECT_STREQ(t->runtime_type, "WebDAV");
    EXPECT_EQ(t->caps, 43u);
    const tavrik_io *io = kolv_io_fake();
    const std::string s = settings("dav.local", R"(,"UserName":"alice","Password":"pw")");

    ASSERT_EQ(t->validate(io, s.c_str(), out, sizeof out), TOVEL_OK) << out;
    const std::string head =
        R"({"FullUrl":"http://dav.local:8080/dav/","RuntimeType":"WebDAV","ID":")";
    std::string v = out;
    EXPECT_EQ(v.rfind(head, 0), 0u) << v;
    // The ID's value is not compared, only the length of what follows head: 38 characters, the
    // last two being the closing quote and brace.
    EXPECT_EQ(v.size(), head.size() + 38) << v;
    // The fake reports an account only as a flag, so the test sees that credentials went along
    // without seeing them among the headers.
    EXPECT_EQ(kolv_fake_last_request(),
              std::string(R"({"method":"PROPFIND","url":"http://dav.local:8080/dav/",)") +
                  R"("headers":["Depth: 1","translate: f","Content-Type: text/xml",)"
                  R"("User-Agent: WebDAVClient/1.0.0.0"],"body_len":83,"credentials":true})");

    // A null path lists the base folder, the same answer the export gives for an empty path
    // further down.
    ASSERT_EQ(t->list(io, s.c_str(), nullptr, out, sizeof out), TOVEL_OK) << out;
    EXPECT_EQ(out, listing_of("dav.local"));

    // The entry comes back as the listing wrote it; its size spares a request.
    const std::string entry = R"({"name":"dav.local.mp3","path":"/dav.local.mp3",)"
                              R"("folder":false,"size":1000,"mtime_ms":-1})";
    // Two null arguments count the requests of every method and URL. The count must stay the same
    // when the entry brings its size and grow by exactly one when it does not.
    int calls = kolv_fake_calls(nullptr, nullptr);
    ASSERT_EQ(t->stream_url(io, s.c_str(), entry.c_str(), out, sizeof out), TOVEL_OK) << out;
    EXPECT_STREQ(out, R"({"url":"http://dav.local:8080/dav/dav.local.mp3",)"
                      R"("headers":{"translate":"f","Authorization":"Basic YWxpY2U6cHc="},)"
                      R"("size":1000})");
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), calls);

    // Without a size in the entry the handler has to ask for it: one PROPFIND on the file itself,
    // which answers 9 and not the listing's 1000.
    ASSERT_EQ(t->stream_url(io, settings("dav.local").c_str(), R"({"path":"/dav.local.mp3"})", out,
                            sizeof out),
              TOVEL_OK);
    EXPECT_EQ(out, stream_of("dav.local"));
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), calls + 1);

    // A missing capability still fills the buffer with an error object, so a caller can show its
    // text as with other failures.
    EXPECT_EQ(t->download(io, s.c_str(), "{}", out, sizeof out), TOVEL_E_NOTSUPPORTED);
    EXPECT_STREQ(out, R"({"error":"WebDAV has no download capability"})");
}

TEST_F(HandlerAbi, AHostsOwnInterfaceBoundToItsEngine)
{
    RecordingHttp http;
    http.status = 401;
    tavrik_io own = {};
    const tovel_handler *t = tovel_get();
    const std::string s = settings("dav.local");
    // A zeroed interface has no HTTP extension yet, so the call is refused. After the bind below,
    // the same interface reaches the engine.
    EXPECT_EQ(t->list(&own, s.c_str(), "/", out, sizeof out), TOVEL_E_NOTSUPPORTED);
    EXPECT_STREQ(out, R"({"error":"the tavrik_io has no tavrik_http extension bound"})");

    ASSERT_EQ(kolv_bind_http(&own, &http.x), 0);
    EXPECT_EQ(t->list(&own, s.c_str(), "/Live", out, sizeof out), TOVEL_E_AUTH);
    EXPECT_STREQ(out, R"({"error":"PROPFIND /Live: HTTP 401"})");
    // The folder is given as /Live, yet the request URL ends in a slash.
    EXPECT_EQ(http.url, "http://dav.local:8080/dav/Live/");
    // Unbinds while own and http still exist; both are locals, and a binding left behind would
    // point to an engine that is gone.
    kolv_bind_http(&own, nullptr);
}

TEST_F(HandlerAbi, ExportsRecordTheHandlersOutcome)
{
    ASSERT_EQ(kolv_use_fake(), 0);
    const std::string s = settings("dav.local");
    ASSERT_EQ(kolv_tovel_list(s.c_str(), "", out, sizeof out), TOVEL_OK);
    EXPECT_EQ(out, listing_of("dav.local"));
    EXPECT_STREQ(kolv_last_error(), "");
    EXPECT_EQ(kolv_last_http_code(), 207);
    // The result document holds only the outcome. The entries themselves are in the caller's
    // buffer.
    EXPECT_STREQ(kolv_result_json(),
                 R"({"op":"tovel.list","code":0,"http":207,"warnings":[],"warning_count":0})");

    // The path is refused before anything is sent, so the document shows http 0 and not the 207
    // left by the listing before it.
    EXPECT_EQ(kolv_tovel_stream_url(s.c_str(), R"({"path":"/x/../../y"})", out, sizeof out),
              TOVEL_E_NOTFOUND);
    EXPECT_STREQ(kolv_last_error(), "entry path rejected");
    EXPECT_STREQ(kolv_result_json(),
                 R"({"op":"tovel.stream_url","code":-2,"http":0,"error":"entry path rejected",)"
                 R"("warnings":[],"warning_count":0})");

    // No route was scripted for this host, and the fake answers an unknown URL with 404.
    EXPECT_EQ(kolv_tovel_validate(settings("nowhere.local").c_str(), out, sizeof out),
              TOVEL_E_NOTFOUND);
    EXPECT_STREQ(kolv_last_error(), "PROPFIND /: HTTP 404");
    EXPECT_EQ(kolv_last_http_code(), 404);

    // With a buffer size of 0 nothing can be written to out, so the error is read from the result
    // document. The null arguments do not matter, because the missing capability is reported
    // first.
    EXPECT_EQ(kolv_tovel_download(nullptr, nullptr, out, 0), TOVEL_E_NOTSUPPORTED);
    EXPECT_STREQ(kolv_result_json(),
                 R"({"op":"tovel.download","code":-6,"http":0,)"
                 R"("error":"WebDAV has no download capability","warnings":[],"warning_count":0})");

    EXPECT_EQ(kolv_tovel_validate(nullptr, out, sizeof out), TOVEL_E_CONFIG);
    EXPECT_STREQ(out, R"({"error":"settings_json is NULL"})");
}

TEST_F(HandlerAbi, ExportsNeedAnInterfaceNotJustAnEngine)
{
    RecordingHttp http;
    // This sets an engine only. The handler exports need a tavrik_io to pass on, so they refuse,
    // and the engine must see no request.
    ASSERT_EQ(kolv_set_http(&http.x), 0);
    EXPECT_EQ(kolv_tovel_list(settings("dav.local").c_str(), nullptr, out, sizeof out),
              TOVEL_E_NOTSUPPORTED);
    EXPECT_STREQ(kolv_last_error(), "the tavrik_io has no tavrik_http extension bound");
    EXPECT_EQ(http.calls, 0);
    // Supplies the interface, after which the same call succeeds. It also takes the library off
    // http before that local goes away.
    ASSERT_EQ(kolv_use_fake(), 0);
    EXPECT_EQ(kolv_tovel_list(settings("dav.local").c_str(), nullptr, out, sizeof out), TOVEL_OK);
}

TEST_F(HandlerAbi, HandlerCallsLeaveTheLibrarysClientAlone)
{
    ASSERT_EQ(kolv_use_fake(), 0);
    ASSERT_EQ(kolv_set_server("http://other.local:8080/dav/"), 0);
    ASSERT_EQ(kolv_set_credentials("bob", "secret"), 0);
    script_source("other.local");

    ASSERT_EQ(kolv_tovel_list(settings("dav.local").c_str(), nullptr, out, sizeof out), TOVEL_OK);
    // The handler's settings name no account, so bob's, which belongs to the library's own client,
    // must not go out with this request.
    EXPECT_NE(std::string(kolv_fake_last_request()).find("\"credentials\":false"),
              std::string::npos);
    // The library's client must still have its own server and account after the handler call: the
    // items come from other.local and the request carries credentials again.
    ASSERT_EQ(kolv_list("/", 1), 0);
    EXPECT_EQ(kolv_item_count(), 2);
    EXPECT_STREQ(kolv_item_path(1), "/other.local.mp3");
    EXPECT_NE(std::string(kolv_fake_last_request()).find("\"credentials\":true"),
              std::string::npos);
    // The account is library state that outlives the fixture, so it is cleared for the tests that
    // follow.
    ASSERT_EQ(kolv_set_credentials(nullptr, nullptr), 0);
}

// Handler calls on several threads at once, each against a source of its
// own, beside a thread that keeps running exported operations: every call
// gets its own answer.
TEST_F(HandlerAbi, ConcurrentCallsKeepTheirOwnResults)
{
    const int kThreads = 6, kRounds = 40;
    std::vector<std::string> hosts;
    for (int i = 0; i < kThreads; i++) {
        // Names run from davx.local to davxxxxxx.local, 10 to 15 characters long. As the scripted
        // size is that length, answers swapped between threads differ in size as well as in name.
        hosts.push_back("dav" + std::string(i + 1, 'x') + ".local");
        script_source(hosts.back());
    }
    script_source("global.local");
    ASSERT_EQ(kolv_use_fake(), 0);
    ASSERT_EQ(kolv_set_server("http://global.local:8080/dav"), 0);

    // A player obtains its interface once and hands it to every call.
    const tavrik_io *io = kolv_io_fake();
    const tovel_handler *t = tovel_get();
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // Captures i by value because the loop goes on changing it. The vector of hosts is
        // complete before the first thread starts, so references into it stay valid.
        threads.emplace_back([&, i] {
            const std::string &host = hosts[i];
            const std::string s = settings(host);
            const std::string entry = R"({"path":"/)" + host + R"(.mp3"})";
            // Each thread needs a buffer of its own; the fixture's out would be shared by all of
            // them.
            char buf[4096];
            for (int round = 0; round < kRounds; round++) {
                if (t->list(io, s.c_str(), nullptr, buf, sizeof buf) != TOVEL_OK ||
                    buf != listing_of(host))
                    wrong++;
                if (t->stream_url(io, s.c_str(), entry.c_str(), buf, sizeof buf) !=
                        TOVEL_OK ||
                    buf != stream_of(host))
                    wrong++;
                // Through the exports as well: the code is always the call's own.
                if (kolv_tovel_list(s.c_str(), "/../x", buf, sizeof buf) != TOVEL_E_NOTFOUND)
                    wrong++;
                if (kolv_tovel_stream_url(s.c_str(), entry.c_str(), buf, sizeof buf) != TOVEL_OK ||
                    buf != stream_of(host))
                    wrong++;
            }
        });
    }
    std::thread exported([&] {
        while (!done) {
            // Reads items the library keeps between calls, so this holds only if the handler
            // exports on the other threads leave them untouched. The stat below replaces the two
            // items with one, and the next round must find two again.
            if (kolv_list("/", 1) != 0 || kolv_item_count() != 2 ||
                std::string(kolv_item_path(1)) != "/global.local.mp3")
                wrong++;
            if (kolv_stat("/global.local.mp3") != 0)
                wrong++;
        }
    });
    for (std::thread &th : threads)
        th.join();
    // Set only after the handler threads have been joined, so the exported operations may run
    // beside them until the last one ends. The count is read once no thread is left.
    done = true;
    exported.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
