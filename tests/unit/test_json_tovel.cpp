// The media-source listing document.
#include <gtest/gtest.h>

#include <string>

#include "fail_alloc.h"
#include "json_fixture.h"
#include "kolv_alloc.h"
#include "kolv_json.h"

using namespace kolv;

namespace {

// The returned text belongs to the caller, so it is copied and freed here. Warnings go to the
// record's own list, where the tests look for them.
std::string listing(TestResult &t)
{
    char *text = kolv_json_tovel_items(t.r, &t->diag);
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "(null)";
    kolv_free(text);
    return s;
}

TEST(TovelListing, Example)
{
    TestResult t("list");
    t.add_examples();
    // Unlike the result document, this one leaves a missing content type or tag out instead of
    // writing "", as the folder shows.
    EXPECT_EQ(listing(t),
              "{\"items\":[{\"name\":\"Live\",\"path\":\"/Music/Live\",\"folder\":true,\"size\":-1,"
              "\"mtime_ms\":1700000000000},{\"name\":\"a.mp3\",\"path\":\"/Music/a.mp3\","
              "\"folder\":false,\"size\":5120000,\"mtime_ms\":1700000000000,"
              "\"content_type\":\"audio/mpeg\",\"etag\":\"\\\"abc\\\"\"}]}");
    // Complete items produce no warnings, so a warning always points at a particular item.
    EXPECT_EQ(t->diag.total, 0);
}

TEST(TovelListing, EmptyList)
{
    TestResult t("list");
    EXPECT_EQ(listing(t), "{\"items\":[]}");
}

TEST(TovelListing, SizesAndOptionalMembers)
{
    TestResult t("list");
    ItemSpec folder;   // a server that reports a length for a folder
    folder.path = "/f";
    folder.name = "f";
    folder.folder = true;
    // Must not reach the output: a folder's size is written as -1 whatever the server reported.
    folder.length = 4096;
    // The address, creation time, hidden flag and signal have no member in this listing, so
    // setting them must change nothing.
    folder.href = "/dav/f/";
    folder.ctime_ms = 5;
    folder.hidden = true;
    folder.signal = KOLV_SIG_ISCOLLECTION;
    t.add(folder);
    ItemSpec bare;     // nothing but a path: no length, type or tag
    bare.path = "/b";
    t.add(bare);
    ItemSpec empty;    // an empty content type that the server did send
    empty.path = "/e";
    empty.name = "e";
    empty.ctype = "";
    empty.etag = "W/\"1\"";
    // Zero is a real time, the epoch, and must not be confused with -1 for a missing one.
    empty.mtime_ms = 0;
    t.add(empty);
    EXPECT_EQ(listing(t),
              "{\"items\":[{\"name\":\"f\",\"path\":\"/f\",\"folder\":true,\"size\":-1,\"mtime_ms\":-1},"
              "{\"name\":\"\",\"path\":\"/b\",\"folder\":false,\"size\":-1,\"mtime_ms\":-1},"
              "{\"name\":\"e\",\"path\":\"/e\",\"folder\":false,\"size\":-1,\"mtime_ms\":0,"
              "\"content_type\":\"\",\"etag\":\"W/\\\"1\\\"\"}]}");
}

TEST(TovelListing, RepairsTextButDropsBadPaths)
{
    TestResult t("list");
    ItemSpec a;
    a.path = "/a";
    a.name = "a\xFF" "b";
    a.ctype = "text/\xC3";
    t.add(a);
    ItemSpec bad;
    // Names are for display and can be repaired. A repaired path would no longer name the item on
    // the server, so the whole item is dropped instead.
    bad.path = "/a\xFF" "b";
    bad.name = "bad";
    t.add(bad);
    ItemSpec c;
    c.path = "/c\xC3\xA9";
    c.name = "c\xC3\xA9";
    t.add(c);
    EXPECT_EQ(listing(t),
              "{\"items\":[{\"name\":\"a\xEF\xBF\xBD" "b\",\"path\":\"/a\",\"folder\":false,"
              "\"size\":-1,\"mtime_ms\":-1,\"content_type\":\"text/\xEF\xBF\xBD\"},"
              "{\"name\":\"c\xC3\xA9\",\"path\":\"/c\xC3\xA9\",\"folder\":false,\"size\":-1,"
              "\"mtime_ms\":-1}]}");
    // Stops the test here, because the next line reads the first slot. The count of 1 also shows
    // that repairing the first item's name and type adds no warning.
    ASSERT_EQ(t->diag.total, 1);
    EXPECT_STREQ(t->diag.msg[0], "item with a non-UTF-8 path left out of the tovel listing");
}

TEST(TovelListing, ExhaustedMemoryGivesWholeDocumentOrNone)
{
    TestResult t("list");
    t.add_examples();
    ItemSpec a;
    a.path = "/x";
    // Broken text in the name and the tag brings the repair path into the failing rounds.
    a.name = "x\xFF";
    a.etag = "\xE2\x82";
    t.add(a);
    char *full = kolv_json_tovel_items(t.r, &t->diag);
    ASSERT_NE(full, nullptr);
    std::string whole = full;
    kolv_free(full);

    long n = fail_each_alloc([&] { return kolv_json_tovel_items(t.r, &t->diag); },
                             [&](char *text, bool hit) {
                                 // There is no status code to check: a null text is the only error
                                 // sign and is allowed only when an allocation failed.
                                 if (text)
                                     EXPECT_EQ(std::string(text), whole);
                                 else
                                     EXPECT_TRUE(hit);
                                 kolv_free(text);
                             });
    // Makes sure that several different allocations were failed.
    EXPECT_GT(n, 2);
}

}  // namespace
