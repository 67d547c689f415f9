// The result document of every operation, and the writer under it.
#include <gtest/gtest.h>

#include <string>

#include "fail_alloc.h"
#include "json_fixture.h"
#include "kolv_alloc.h"
#include "kolv_json.h"
#include "kolv_json_write.h"

using namespace kolv;

namespace {

// Copies the document into a std::string, because the record keeps ownership of r->json and the
// next call on the same record replaces it. The status check is non-fatal, so a failed call still
// returns "(null)" and the caller's comparison prints a readable mismatch.
std::string doc(kolv_result *r)
{
    EXPECT_EQ(kolv_c_result_json(r), 0);
    return r->json ? r->json : "(null)";
}

// Numbers that were not reported appear as -1 and missing texts as "", so both items carry the
// same set of members here. The tag's own quotes belong to its value, hence the double escaping:
// the JSON text is "\"abc\"".
const char *kListing =
    "{\"op\":\"list\",\"code\":0,\"http\":207,\"count\":2,\"items\":["
    "{\"href\":\"/dav/Music/Live/\",\"path\":\"/Music/Live\",\"name\":\"Live\",\"folder\":true,"
    "\"size\":-1,\"mtime_ms\":1700000000000,\"ctime_ms\":-1,\"content_type\":\"\",\"etag\":\"\","
    "\"hidden\":false,\"folder_signal\":\"resourcetype\",\"has_getcontentlength\":false},"
    "{\"href\":\"/dav/Music/a.mp3\",\"path\":\"/Music/a.mp3\",\"name\":\"a.mp3\",\"folder\":false,"
    "\"size\":5120000,\"mtime_ms\":1700000000000,\"ctime_ms\":-1,\"content_type\":\"audio/mpeg\","
    "\"etag\":\"\\\"abc\\\"\",\"hidden\":false,\"folder_signal\":\"default-file\","
    "\"has_getcontentlength\":true}],"
    "\"warnings\":[],\"warning_count\":0}";

TEST(ResultJson, ListingExample)
{
    TestResult t("list");
    t.add_examples();
    t->http = 207;
    EXPECT_EQ(doc(t.r), kListing);
}

TEST(ResultJson, RangeAndRefusedListingExamples)
{
    TestResult range("range");
    range->http = 206;
    range->chunk_len = 1024;
    // For a range, bytes is taken from chunk_len and total from range_total, so swapping the two
    // fields would show up as 1024 and 5120000 changing places.
    range->range_total = 5120000;
    EXPECT_EQ(doc(range.r), "{\"op\":\"range\",\"code\":0,\"http\":206,\"bytes\":1024,"
                            "\"total\":5120000,\"warnings\":[],\"warning_count\":0}");

    TestResult list("list");
    list.add_examples();   // items left in a failed record are not written
    list->code = KOLV_ERR_INVALID_ARG;
    snprintf(list->err, sizeof list->err, "no server set");
    EXPECT_EQ(doc(list.r), "{\"op\":\"list\",\"code\":-10,\"http\":0,\"error\":\"no server set\","
                           "\"warnings\":[],\"warning_count\":0}");
}

// The members each kind of operation adds, success and failure.
TEST(ResultJson, MembersByOperation)
{
    // The op text selects the extra members by exact match: "LIST" gets neither count nor items,
    // and a null op is written as "". The rows leave the counters untouched, which shows their
    // defaults: 0 bytes and a total of -1 for a range, and -1 bytes for a download. A nonzero code
    // puts error in place of the extra members.
    struct Case {
        const char *op;
        int code;
        const char *want;
    } cases[] = {
        {nullptr, 0, "{\"op\":\"\",\"code\":0,\"http\":0,\"warnings\":[],\"warning_count\":0}"},
        {"list", 0, "{\"op\":\"list\",\"code\":0,\"http\":0,\"count\":0,\"items\":[],"
                    "\"warnings\":[],\"warning_count\":0}"},
        {"stat", 0, "{\"op\":\"stat\",\"code\":0,\"http\":0,\"count\":0,\"items\":[],"
                    "\"warnings\":[],\"warning_count\":0}"},
        {"range", 0, "{\"op\":\"range\",\"code\":0,\"http\":0,\"bytes\":0,\"total\":-1,"
                     "\"warnings\":[],\"warning_count\":0}"},
        {"range", -2, "{\"op\":\"range\",\"code\":-2,\"http\":0,\"error\":\"boom\","
                      "\"warnings\":[],\"warning_count\":0}"},
        {"download", 0, "{\"op\":\"download\",\"code\":0,\"http\":0,\"bytes\":-1,"
                        "\"warnings\":[],\"warning_count\":0}"},
        {"LIST", 0, "{\"op\":\"LIST\",\"code\":0,\"http\":0,\"warnings\":[],\"warning_count\":0}"},
        {"tovel.list", -9, "{\"op\":\"tovel.list\",\"code\":-9,\"http\":0,\"error\":\"boom\","
                           "\"warnings\":[],\"warning_count\":0}"},
    };
    for (const Case &c : cases) {
        TestResult t("x");
        // Assigned after construction, which puts the null row's null pointer straight into the
        // record.
        t->op = c.op;
        t->code = c.code;
        if (c.code)
            snprintf(t->err, sizeof t->err, "boom");
        EXPECT_EQ(doc(t.r), c.want) << (c.op ? c.op : "(null op)");
    }

    TestResult dl("download");
    // The field that a range reports as total is what a download reports as bytes, 4096 here.
    dl->range_total = 4096;
    dl->chunk_len = 7;   // a download reports what it wrote, not the chunk
    EXPECT_EQ(doc(dl.r), "{\"op\":\"download\",\"code\":0,\"http\":0,\"bytes\":4096,"
                         "\"warnings\":[],\"warning_count\":0}");
}

TEST(ResultJson, SignalNames)
{
    // Paired with values by index. Signals 4 and 255 have no name of their own and fall back to
    // the name of 0, so an unexpected number still gives a valid document.
    const char *names[] = {"default-file", "resourcetype", "iscollection", "href-slash",
                           "default-file", "default-file"};
    uint8_t values[] = {0, 1, 2, 3, 4, 255};
    for (int i = 0; i < 6; i++) {
        TestResult t("stat");
        ItemSpec s;
        s.signal = values[i];
        t.add(s);
        std::string want = std::string("\"folder_signal\":\"") + names[i] + "\"";
        EXPECT_NE(doc(t.r).find(want), std::string::npos) << (int)values[i];
    }
}

TEST(ResultJson, InvalidUtf8IsRepaired)
{
    TestResult failed("mkcol");
    failed->code = KOLV_ERR_HTTP;
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would
    // be read as one oversized escape. Byte FF can't occur in UTF-8, so it must come out as
    // U+FFFD, the bytes EF BF BD.
    snprintf(failed->err, sizeof failed->err, "a\xFF" "b");
    EXPECT_NE(doc(failed.r).find("\"error\":\"a\xEF\xBF\xBD" "b\""), std::string::npos);

    TestResult list("list");
    ItemSpec s;
    s.name = "a\xFF" "b";
    s.href = "/d/\xC3";        // truncated two-byte sequence
    s.etag = "\xE2\x82";       // truncated three-byte sequence: two replacements
    list.add(s);
    std::string d = doc(list.r);
    EXPECT_NE(d.find("\"name\":\"a\xEF\xBF\xBD" "b\""), std::string::npos) << d;
    EXPECT_NE(d.find("\"href\":\"/d/\xEF\xBF\xBD\""), std::string::npos) << d;
    // Together with the href this pins the count: one leftover byte gives one replacement, two
    // leftover bytes give two, even though they began a single character.
    EXPECT_NE(d.find("\"etag\":\"\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << d;
}

TEST(ResultJson, WarningsKeepFirst64AndCountAll)
{
    TestResult t("list");
    for (int i = 0; i < 70; i++)
        kolv_warn(&t->diag, "w%d", i);
    std::string d = doc(t.r);
    std::string want = "\"warnings\":[";
    // Builds "w0" to "w63" with commas between them. The six later warnings, w64 to w69, leave
    // their mark in warning_count alone.
    for (int i = 0; i < 64; i++)
        want += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
    want += "],\"warning_count\":70}";
    EXPECT_NE(d.find(want), std::string::npos) << d;
    // w64 is the first warning past the limit, so an off-by-one in the cap shows here.
    EXPECT_EQ(d.find("w64"), std::string::npos);
}

TEST(ResultJson, WarningCutInsideMultibyteEndsInReplacement)
{
    TestResult t("upload");
    // 198 letters, the lone lead byte and the terminator take 200 bytes. KOLV_DIAG_LEN has to be
    // at least that, or snprintf would cut off the \xC3 and the test would prove nothing.
    std::string a198(198, 'a');
    // Stored by hand: the warning list repairs what it stores itself, and the
    // document must not rely on that.
    snprintf(t->diag.msg[0], KOLV_DIAG_LEN, "%s\xC3", a198.c_str());
    // Writing the slot directly skips the counting in kolv_warn, so both counters are set by hand:
    // kept covers the stored slots, total becomes warning_count.
    t->diag.kept = t->diag.total = 1;
    EXPECT_EQ(doc(t.r), "{\"op\":\"upload\",\"code\":0,\"http\":0,\"warnings\":[\"" + a198 +
                            "\xEF\xBF\xBD\"],\"warning_count\":1}");
}

TEST(ResultJson, EscapesAndRawText)
{
    TestResult t("move");
    t->code = KOLV_ERR_CONFLICT;
    snprintf(t->err, sizeof t->err, "q\" b\\ t\t n\n r\r f\f b\b x\x01 y\x1F del\x7F /a/ \xC3\xA9");
    EXPECT_NE(doc(t.r).find("\"error\":\"q\\\" b\\\\ t\\t n\\n r\\r f\\f b\\b x\\u0001 y\\u001F "
                            "del\x7F /a/ \xC3\xA9\""),
              std::string::npos)
        << t->json;
}

// Failing every allocation in turn: the document is whole or absent (the
// previous one released either way), and the record is otherwise untouched.
TEST(ResultJson, ExhaustedMemoryGivesWholeDocumentOrNone)
{
    TestResult t("list");
    t.add_examples();
    ItemSpec bad;
    bad.name = "a\xFF" "b";   // makes the writer allocate a repair buffer
    t.add(bad);
    // Seventy long warnings make the document large, so the output has to grow along the way, and
    // they also run past the 64 that are kept.
    for (int i = 0; i < 70; i++)
        kolv_warn(&t->diag, "warning \xE2\x82 number %d", i);
    t->http = 207;
    ASSERT_EQ(kolv_c_result_json(t.r), 0);
    // The reference text comes from a run with no failed allocation. It is copied out because
    // every round below replaces t->json.
    std::string whole = t->json;

    // The first lambda is the operation run under failure. The second receives its result and
    // whether an allocation was actually made to fail in that round.
    long n = fail_each_alloc(
        [&] {
            // Releases the previous round's document before the pointer is overwritten. The
            // planted "stale" text then exposes a failing call that returns an error but leaves
            // the old document in place.
            kolv_free(t->json);
            t->json = strdup("stale");   // libc's: outside the counted allocations
            return kolv_c_result_json(t.r);
        },
                             [&](int rc, bool hit) {
                                 if (rc == 0)
                                     EXPECT_EQ(std::string(t->json), whole);
                                 else
                                     EXPECT_EQ(t->json, nullptr);
                                 // Only a failed allocation may excuse an error, so a round that
                                 // failed none must succeed.
                                 if (!hit)
                                     EXPECT_EQ(rc, 0);
                             });
    // Guards the test itself: with only a few allocations exercised, the rounds above would show
    // little.
    EXPECT_GT(n, 3);
    EXPECT_EQ(t->items.n, 3u);
    EXPECT_EQ(t->diag.total, 70);
}

TEST(Writer, RefusesOutOfPlaceCalls)
{
    // Each row makes one mistake on a fresh writer. What the single calls return is not looked at:
    // a mistake has to stay recorded in the writer until kolv_jw_finish answers null. The lambdas
    // capture nothing, which lets them convert to the plain function pointer.
    struct Case {
        const char *what;
        void (*build)(kolv_jw *);
    } cases[] = {
        {"key missing in object", [](kolv_jw *w) { kolv_jw_obj(w, nullptr); kolv_jw_int(w, nullptr, 1); kolv_jw_end(w); }},
        {"key in array", [](kolv_jw *w) { kolv_jw_arr(w, nullptr); kolv_jw_int(w, "k", 1); kolv_jw_end(w); }},
        {"key at root", [](kolv_jw *w) { kolv_jw_obj(w, "k"); kolv_jw_end(w); }},
        {"second root", [](kolv_jw *w) { kolv_jw_int(w, nullptr, 1); kolv_jw_int(w, nullptr, 2); }},
        {"end without open", [](kolv_jw *w) { kolv_jw_int(w, nullptr, 1); kolv_jw_end(w); }},
        {"left open", [](kolv_jw *w) { kolv_jw_obj(w, nullptr); }},
        {"nothing written", [](kolv_jw *) {}},
        {"invalid UTF-8", [](kolv_jw *w) { kolv_jw_str(w, nullptr, "\xFF", 1); }},
        {"invalid UTF-8 key", [](kolv_jw *w) { kolv_jw_obj(w, nullptr); kolv_jw_int(w, "\xC0\xAF", 1); kolv_jw_end(w); }},
        {"too deep", [](kolv_jw *w) {
             // The <= opens one array more than the limit. The second loop closes just as many, so
             // depth is the only thing wrong with this row.
             for (int i = 0; i <= KOLV_JW_MAX_DEPTH; i++) kolv_jw_arr(w, nullptr);
             for (int i = 0; i <= KOLV_JW_MAX_DEPTH; i++) kolv_jw_end(w);
         }},
    };
    for (const Case &c : cases) {
        kolv_jw w;
        c.build(&w);
        EXPECT_EQ(kolv_jw_finish(&w), nullptr) << c.what;
    }
    kolv_jw w;
    EXPECT_EQ(kolv_json_add_str(&w, "k", "v"), -1);   // a key at the root
    // A null writer is refused with -1 like any other misplaced call.
    EXPECT_EQ(kolv_json_add_str(nullptr, "k", "v"), -1);
}

TEST(Writer, ScalarsNestingAndNul)
{
    kolv_jw w;
    kolv_jw_obj(&w, nullptr);
    kolv_jw_str(&w, "nul", "a\0b", 3);
    kolv_jw_str(&w, "empty", nullptr, 0);
    // A null value is written as "" and counts as success, in contrast to the refused calls in the
    // test above.
    EXPECT_EQ(kolv_json_add_str(&w, "null", nullptr), 0);
    kolv_jw_int(&w, "min", INT64_MIN);
    kolv_jw_int(&w, "max", INT64_MAX);
    kolv_jw_bool(&w, "t", true);
    kolv_jw_arr(&w, "deep");
    // The root object and "deep" already use two levels, so the loop adds KOLV_JW_MAX_DEPTH - 2
    // and lands exactly on the limit. With a limit of 4 it would open two more arrays.
    for (int i = 1; i < KOLV_JW_MAX_DEPTH - 1; i++)
        kolv_jw_arr(&w, nullptr);
    // Closes the arrays only, one fewer than the limit; the call after the loop closes the root
    // object.
    for (int i = 1; i < KOLV_JW_MAX_DEPTH; i++)
        kolv_jw_end(&w);
    kolv_jw_end(&w);
    char *text = kolv_jw_finish(&w);
    ASSERT_NE(text, nullptr);
    std::string deep = std::string(KOLV_JW_MAX_DEPTH - 1, '[') + std::string(KOLV_JW_MAX_DEPTH - 1, ']');
    EXPECT_EQ(std::string(text), "{\"nul\":\"a\\u0000b\",\"empty\":\"\",\"null\":\"\","
                                 "\"min\":-9223372036854775808,\"max\":9223372036854775807,"
                                 "\"t\":true,\"deep\":" + deep + "}");
    kolv_free(text);
    EXPECT_EQ(kolv_jw_finish(&w), nullptr);   // one document per writer
}

}  // namespace
