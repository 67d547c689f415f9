// Cancel, failure kinds and time limits of sessions through the shared
// object, over scripted engines: a cancel from another thread ends the
// operation in flight (at once with an engine that asks cancelled(), at the
// next callback with one that does not), touches no later operation, and
// leaves no file behind; the failure kind is the engine's when it tells one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/script_http.h"
#include "../support/stall_http.h"
#include "kolv.h"

namespace fs = std::filesystem;

namespace {

// Runs session calls over engines held in local objects, whose record goes in as &x.x, so a test
// frees its session before the engine leaves scope. The tests that cancel follow one order: start
// the call in a second thread, wait until the engine has been entered, cancel, join, and then
// check what came back. The other tests call from their own thread and check how an engine's
// failures, headers and time limits pass through a session. The fixture gives a test a temporary
// directory of its own and removes it afterwards.
struct Cancel : testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kolv_cancel_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    static kolv_session *session_on(const tavrik_http *x)
    {
        kolv_session *s = kolv_session_new(x);
        EXPECT_NE(s, nullptr);
        // A failed EXPECT does not return, and ASSERT cannot be used in a function that returns a
        // value, so this check keeps a null session out of the next call.
        if (s)
            EXPECT_EQ(kolv_session_set_server(s, "http://dav.local/dav/"), KOLV_OK);
        return s;
    }
};

// The starting values are ones the tests never expect from a finished read. An rc still at 1 means
// the read has not returned, and a got of 0 after a cancel was written by the call, since it began
// at 99.
struct ReadOutcome {
    int rc = 1;
    size_t got = 99;
    std::vector<char> buf = std::vector<char>(4096);
};

void read_on(kolv_session *s, ReadOutcome *o)
{
    // Asks for 4096 bytes from offset 1000, so a good answer covers bytes 1000 to 5095 and equals
    // pattern(1000, 4096).
    o->rc = kolv_session_read(s, "/f.bin", 1000, o->buf.data(), o->buf.size(), &o->got, nullptr);
}

TEST_F(Cancel, ACancelFromAnotherThreadEndsTheReadInFlightAndTheSessionGoesOn)
{
    for (bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "engine asks cancelled()" : "engine without cancel");
        StallHttp x(asks ? TAVRIK_HTTP_CAP_CANCEL : 0);
        // An engine without the cancel capability can only be stopped from a callback, so it has
        // to keep making some while it stalls.
        x.drip = !asks;
        kolv_session *s = session_on(&x.x);
        ReadOutcome o;
        std::thread reader(read_on, s, &o);
        // The cancel must find the read in flight. Sent earlier it would touch nothing, and the
        // join below would wait on a stalled read.
        ASSERT_TRUE(x.wait_entered(1));
        kolv_session_cancel(s);
        // After the join the reader no longer writes to o, so its fields can be read without a
        // lock.
        reader.join();
        EXPECT_EQ(o.rc, KOLV_ERR_CANCELLED);
        EXPECT_EQ(o.got, 0u);
        EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_CANCELLED);
        EXPECT_NE(std::string(kolv_session_error(s)).find("cancelled"), std::string::npos)
            << kolv_session_error(s);
        EXPECT_NE(std::string(kolv_session_result_json(s)).find("\"code\":-12"), std::string::npos);

        // Changed only after the join, when no thread is inside the engine. The same session then
        // reads again, which shows that neither the cancel nor its failure kind sticks.
        x.stall = false;
        read_on(s, &o);
        EXPECT_EQ(o.rc, KOLV_OK) << kolv_session_error(s);
        EXPECT_EQ(std::string(o.buf.data(), o.got), pattern(1000, 4096));
        EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_NONE);
        kolv_session_free(s);
    }
}

TEST_F(Cancel, ACancelWithNoOperationInFlightReachesNoLaterOne)
{
    StallHttp x(TAVRIK_HTTP_CAP_CANCEL);
    x.stall = false;
    kolv_session *s = session_on(&x.x);
    kolv_session_cancel(s);
    ReadOutcome o;
    read_on(s, &o);
    EXPECT_EQ(o.rc, KOLV_OK) << kolv_session_error(s);
    // This cancel comes after a finished read. It must leave the empty error text alone and must
    // not end the read that follows.
    kolv_session_cancel(s);
    EXPECT_EQ(o.got, 4096u);
    EXPECT_STREQ(kolv_session_error(s), "");
    read_on(s, &o);
    EXPECT_EQ(o.rc, KOLV_OK) << kolv_session_error(s);
    kolv_session_free(s);
}

TEST_F(Cancel, ACancelledDownloadLeavesNoFileAndNoPart)
{
    StallHttp x(TAVRIK_HTTP_CAP_CANCEL);
    kolv_session *s = session_on(&x.x);
    std::string local = dir + "/f.bin";
    int rc = 1;
    // The lambda holds rc, s and local by reference, so they have to stay alive and untouched
    // until the join.
    std::thread t([&] { rc = kolv_session_download(s, "/f.bin", local.c_str()); });
    ASSERT_TRUE(x.wait_entered(1));
    kolv_session_cancel(s);
    t.join();
    EXPECT_EQ(rc, KOLV_ERR_CANCELLED);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(local + ".part"));
    // Catches a leftover under any other name, which the two checks above would miss.
    EXPECT_TRUE(fs::is_empty(dir));
    kolv_session_free(s);
}

TEST_F(Cancel, AStatOnOneSessionReturnsWhileAnotherSessionsReadHangs)
{
    StallHttp x(TAVRIK_HTTP_CAP_CANCEL);
    kolv_session *hung = session_on(&x.x);
    ScriptHttp y;
    y.then(207, {}, multistatus("/dav/f.bin", 42));
    kolv_session *other = session_on(&y.x);
    ReadOutcome o;
    std::thread reader(read_on, hung, &o);
    ASSERT_TRUE(x.wait_entered(1));
    kolv_entry e;
    EXPECT_EQ(kolv_session_stat(other, "/f.bin", &e), KOLV_OK) << kolv_session_error(other);
    EXPECT_EQ(e.size, 42);
    EXPECT_EQ(o.rc, 1);  // still hanging
    // The hung read has to be cancelled before the join, as its engine would otherwise keep
    // stalling.
    kolv_session_cancel(hung);
    reader.join();
    EXPECT_EQ(o.rc, KOLV_ERR_CANCELLED);
    kolv_session_free(hung);
    kolv_session_free(other);
}

TEST_F(Cancel, TheFailureKindIsTheEnginesWhenItTellsOneElseOther)
{
    const int kinds[] = {KOLV_FAIL_DNS,   KOLV_FAIL_CONNECT,  KOLV_FAIL_TLS,   KOLV_FAIL_TIMEOUT,
                         KOLV_FAIL_RESET, KOLV_FAIL_PROTOCOL, KOLV_FAIL_OTHER, KOLV_FAIL_CANCELLED};
    for (int kind : kinds) {
        for (bool tells : {true, false}) {
            SCOPED_TRACE(std::to_string(kind) + (tells ? " told" : " untold"));
            // Without the failure capability the engine's kind is not taken over: KOLV_FAIL_DNS
            // reads as KOLV_FAIL_DNS when told and as KOLV_FAIL_OTHER when untold.
            StallHttp x(tells ? TAVRIK_HTTP_CAP_FAILURE : 0);
            x.fail_kind = kind;
            kolv_session *s = session_on(&x.x);
            ReadOutcome o;
            read_on(s, &o);
            EXPECT_EQ(o.rc, KOLV_ERR_TRANSPORT);
            // An engine's word "cancelled" without a cancel of ours is a
            // stop it made itself: a transport failure of its kind.
            EXPECT_EQ(kolv_session_failure(s), tells ? kind : KOLV_FAIL_OTHER);
            EXPECT_NE(std::string(kolv_session_error(s)).find("scripted failure"),
                      std::string::npos);
            // A later successful call on the session clears the failure kind, even one that only
            // sets the server.
            EXPECT_EQ(kolv_session_set_server(s, "http://dav.local/"), KOLV_OK);
            EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_NONE);
            kolv_session_free(s);
        }
    }
}

TEST_F(Cancel, AnEngineRecordOfTheFirstReleaseWorksAndReadsOther)
{
    StallHttp x(TAVRIK_HTTP_CAP_FAILURE | TAVRIK_HTTP_CAP_CANCEL);
    // The size says how much of the record may be read. With this one the capability bits set
    // above do not count, so the DNS failure below reads as KOLV_FAIL_OTHER.
    x.x.struct_size = TAVRIK_HTTP_SIZE_V1;  // its caps are not there
    x.stall = false;
    kolv_session *s = session_on(&x.x);
    ReadOutcome o;
    read_on(s, &o);
    EXPECT_EQ(o.rc, KOLV_OK) << kolv_session_error(s);
    EXPECT_EQ(std::string(o.buf.data(), o.got), pattern(1000, 4096));
    x.fail_kind = KOLV_FAIL_DNS;
    read_on(s, &o);
    EXPECT_EQ(o.rc, KOLV_ERR_TRANSPORT);
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_OTHER);
    kolv_session_free(s);
}

TEST_F(Cancel, ConflictingLengthsReadAsAProtocolFailure)
{
    ScriptHttp y;
    // The range fits the read exactly, 5095 - 1000 + 1 = 4096 bytes, so only the two differing
    // lengths can make it fail.
    y.then(206, {{"Content-Range", "bytes 1000-5095/9000"},
                 {"Content-Length", "4096"},
                 {"Content-Length", "10"}});
    kolv_session *s = session_on(&y.x);
    ReadOutcome o;
    read_on(s, &o);
    EXPECT_EQ(o.rc, KOLV_ERR_TRANSPORT);
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_PROTOCOL);
    kolv_session_free(s);
}

TEST_F(Cancel, TheTimeLimitsReachTheEngine)
{
    StallHttp x(0);
    x.stall = false;
    kolv_session *s = session_on(&x.x);
    ReadOutcome o;
    read_on(s, &o);
    EXPECT_EQ(x.connect_ms, 0);
    EXPECT_EQ(x.stall_ms, 0);
    EXPECT_EQ(x.total_ms, 0);
    // Three different values, so that two limits passed on in the wrong order would show. Before
    // this call the engine was given 0 for each.
    ASSERT_EQ(kolv_session_set_timeouts(s, 1500, 2500, 60000), KOLV_OK);
    read_on(s, &o);
    EXPECT_EQ(x.connect_ms, 1500);
    EXPECT_EQ(x.stall_ms, 2500);
    EXPECT_EQ(x.total_ms, 60000);
    kolv_session_free(s);
}

}  // namespace
