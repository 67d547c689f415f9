// Downloads and uploads through the shared object against the fake
// transport: the results a host reads (codes, texts, the JSON document,
// kolv_data and kolv_range_total) and the files left on disk.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/script_http.h"
#include "../support/temp_dir.h"
#include "kolv.h"

namespace fs = std::filesystem;

namespace {

// Drives transfers on the library-wide client and compares what its getters report with what the
// fake transport saw and what reached the disk. The fixture empties the fake, selects it, sets
// server and credentials and arms writes; a test then registers answers through file() or
// kolv_fake_set, runs an operation and reads code, text, JSON and bytes. Those getters describe
// the latest operation, so they must be read before the next one starts. The client outlives a
// single test, which is why settings are put back in SetUp, and why the one test that selects its
// own engine returns to the fake at its end.
const std::string U = "http://dav.local:8080/dav";

// Copies the bytes out, so the result stays usable after later operations. An empty result must
// still come with a non-null pointer, which the check here enforces for its callers too.
std::string data()
{
    // A start value that is plainly wrong: if kolv_data left the length unwritten, the string
    // would not match any expected content.
    size_t n = 12345;
    const unsigned char *p = kolv_data(&n);
    EXPECT_NE(p, nullptr);
    return std::string((const char *)p, n);
}

// Reads in binary mode so no newline is translated. A file that cannot be opened gives an empty
// string, so compare the result with non-empty content.
std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Transfer : testing::Test {
    std::string dir;

    void SetUp() override
    {
        // Reset comes before the tests register anything, so routes, call counts and the last
        // request start empty and counts such as "1 call" hold for one test alone.
        kolv_fake_reset();
        ASSERT_EQ(kolv_use_fake(), 0);
        // U has no trailing slash so that U + "/a.bin" gives the URL the client builds for path
        // "/a.bin"; the server address gets its slash here.
        ASSERT_EQ(kolv_set_server((U + "/").c_str()), 0);
        // Credentials and extra headers appear in the recorded request, which some tests compare
        // as a whole string, so leftovers from another test would break them.
        ASSERT_EQ(kolv_set_credentials(nullptr, nullptr), 0);
        kolv_clear_headers();
        ASSERT_EQ(kolv_arm_writes(1), 0);
        dir = make_temp_dir("kolv-transfer");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        kolv_fake_reset();
        fs::remove_all(dir);
    }
    // Registers content under the server's address. As the tests show, support 1 answers a range
    // with 206, 0 ignores Range and sends the whole file with 200, and 2 answers 416 when the
    // range runs past the end. The ASSERT returns from this helper only; the calling test goes on.
    static void file(const std::string &path, const std::string &content, int support)
    {
        ASSERT_EQ(kolv_fake_file((U + path).c_str(), (const unsigned char *)content.data(),
                                 content.size(), support),
                  0);
    }
};

// Runs first: nothing has touched the operation slot yet.
TEST(TransferBeforeAnything, ReadersAreEmpty)
{
    // This is a plain TEST because the fixture's SetUp already calls into the library. The 99
    // proves that the length is written even when there is nothing to return.
    size_t n = 99;
    EXPECT_STREQ((const char *)kolv_data(&n), "");
    EXPECT_EQ(n, 0u);
    // The length pointer is optional.
    EXPECT_NE(kolv_data(nullptr), nullptr);
    EXPECT_EQ(kolv_range_total(), -1);
}

TEST_F(Transfer, RangeResult)
{
    const std::string f = pattern(0, 5000);
    file("/a.bin", f, 1);
    // The end is inclusive, so 100 to 199 is 100 bytes, matching substr(100, 100).
    ASSERT_EQ(kolv_download_range("/a.bin", 100, 199), 0);
    EXPECT_EQ(data(), f.substr(100, 100));
    EXPECT_EQ(kolv_range_total(), 5000);
    EXPECT_EQ(kolv_last_http_code(), 206);
    EXPECT_STREQ(kolv_result_json(), "{\"op\":\"range\",\"code\":0,\"http\":206,\"bytes\":100,"
                                     "\"total\":5000,\"warnings\":[],\"warning_count\":0}");
    // The whole record is compared, so the order of the headers is pinned as well as their values.
    EXPECT_EQ(std::string(kolv_fake_last_request()),
              "{\"method\":\"GET\",\"url\":\"" + U +
                  "/a.bin\",\"headers\":[\"translate: f\",\"Accept-Encoding: identity\",\"Range: "
                  "bytes=100-199\","
                  "\"User-Agent: WebDAVClient/1.0.0.0\"],\"body_len\":0,\"credentials\":false}");

    // Another operation on the slot hides the bytes.
    ASSERT_EQ(kolv_set_user_agent(nullptr), 0);
    EXPECT_EQ(data(), "");
    EXPECT_EQ(kolv_range_total(), -1);
}

TEST_F(Transfer, RangeFallbacks)
{
    const std::string f = pattern(0, 1000);
    file("/ignores.bin", f, 0);
    // The 200 answer starts at byte 0, so the client must drop the first 100 bytes and keep the
    // next 100. The caller gets the same bytes as with 206, and only the warning and the HTTP code
    // tell the difference.
    ASSERT_EQ(kolv_download_range("/ignores.bin", 100, 199), 0);
    EXPECT_EQ(data(), f.substr(100, 100));
    EXPECT_EQ(kolv_range_total(), 1000);
    EXPECT_EQ(kolv_warning_count(), 1);
    EXPECT_STREQ(kolv_warning(0),
                 "server ignored Range (HTTP 200): skipped 100 bytes in the stream");
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"range\",\"code\":0,\"http\":200,\"bytes\":100,\"total\":1000,"
                 "\"warnings\":[\"server ignored Range (HTTP 200): skipped 100 bytes in the "
                 "stream\"],\"warning_count\":1}");

    file("/strict.bin", f, 2);
    // The file ends at byte 999, so 900 to 1999 is refused at first. The second GET asks for 900
    // to 999 and yields 100 bytes, hence two calls on the route.
    ASSERT_EQ(kolv_download_range("/strict.bin", 900, 1999), 0);
    EXPECT_EQ(data(), f.substr(900));
    EXPECT_EQ(kolv_fake_calls("GET", (U + "/strict.bin").c_str()), 2);
    // Index 0 holds this operation's warning, not the one left by the previous download: the list
    // starts afresh.
    EXPECT_STREQ(kolv_warning(0),
                 "server answered 416 for a range crossing EOF; retried with end 999");
}

TEST_F(Transfer, FailedRangeStillTellsTheSize)
{
    file("/a.bin", pattern(0, 1000), 2);
    ASSERT_EQ(kolv_download_range("/a.bin", 0, 99), 0);
    // Offset 1000 is just past the last byte, 999, so no shorter end could rescue this range. The
    // operation fails, yet the size stays available to the host.
    EXPECT_EQ(kolv_download_range("/a.bin", 1000, 1999), KOLV_ERR_HTTP);
    EXPECT_EQ(data(), "");
    EXPECT_EQ(kolv_range_total(), 1000);
    EXPECT_STREQ(kolv_last_error(), "GET /a.bin: HTTP 416 range not satisfiable (file size 1000)");
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"range\",\"code\":-2,\"http\":416,\"error\":\"GET /a.bin: HTTP 416 "
                 "range not satisfiable (file size 1000)\",\"warnings\":[],\"warning_count\":0}");

    EXPECT_EQ(kolv_download_range("/missing", 0, 9), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "GET /missing: HTTP 404");
    // A 404 brings no size, and the 1000 from the previous operation must not show through.
    EXPECT_EQ(kolv_range_total(), -1);

    // With an inclusive end, 0 to 16777216 is 16777217 bytes, one over the limit; 0 to 16777215 on
    // the line below is exactly the limit and passes.
    EXPECT_EQ(kolv_download_range("/a.bin", 0, 16777216), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "range must be 0 <= start <= end, at most 16777216 bytes");
    EXPECT_EQ(kolv_download_range("/a.bin", 0, 16777215), 0);
    // The limit applies to the range asked for; the result holds just the 1000 bytes the file has.
    EXPECT_EQ(data().size(), 1000u);
}

TEST_F(Transfer, DownloadToFile)
{
    const std::string f = pattern(0, 500);
    file("/a.bin", f, 1);
    const std::string target = dir + "/a.bin";
    ASSERT_EQ(kolv_download_to_file("/a.bin", target.c_str()), 0);
    EXPECT_EQ(slurp(target), f);
    EXPECT_STREQ(kolv_result_json(), "{\"op\":\"download\",\"code\":0,\"http\":200,\"bytes\":500,"
                                     "\"warnings\":[],\"warning_count\":0}");
    // The bytes went to the file, so the in-memory readers stay empty after a successful download.
    EXPECT_EQ(data(), "");
    EXPECT_EQ(kolv_range_total(), -1);

    EXPECT_EQ(kolv_download_to_file("/a.bin", ""), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "local file is empty");
    // Still the one GET from the first download: the empty local name is refused before a request
    // goes out.
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 1);
}

TEST_F(Transfer, DownloadCutShortLeavesNoFile)
{
    // Announces 500 bytes but delivers 300, so the shortfall can be seen only by comparing the
    // two.
    ASSERT_EQ(kolv_fake_set("GET", (U + "/cut.bin").c_str(), 200, "Content-Length: 500\n",
                            std::string(300, 'x').c_str()),
              0);
    const std::string target = dir + "/cut.bin";
    EXPECT_EQ(kolv_download_to_file("/cut.bin", target.c_str()), KOLV_ERR_TRANSPORT);
    EXPECT_STREQ(kolv_last_error(), "GET /cut.bin: got 300 of 500 bytes");
    // Checks the directory, not just the target name, so a partial file under another name would
    // fail too.
    EXPECT_TRUE(fs::is_empty(dir));
    // The HTTP code stays 200 beside the transport error: the status arrived, the body did not.
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"download\",\"code\":-1,\"http\":200,\"error\":\"GET /cut.bin: got 300 "
                 "of 500 bytes\",\"warnings\":[],\"warning_count\":0}");

    ASSERT_EQ(kolv_fake_fail("GET", (U + "/fails.bin").c_str(), "reset"), 0);
    EXPECT_EQ(kolv_download_to_file("/fails.bin", target.c_str()), KOLV_ERR_TRANSPORT);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Transfer, UploadsAreRefusedUntilArmed)
{
    // Undoes the arming done in SetUp.
    ASSERT_EQ(kolv_arm_writes(0), 0);
    const unsigned char *d = (const unsigned char *)"0123456789";
    EXPECT_EQ(kolv_upload("/a.bin", d, 10), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "PUT refused: writes are not armed (kolv_arm_writes)");
    // The range 100 to 109 matches the 10 bytes, so the missing arming is the sole reason to
    // refuse.
    EXPECT_EQ(kolv_upload_range("/a.bin", d, 10, 100, 109), KOLV_ERR_NOT_ARMED);
    EXPECT_STREQ(kolv_last_error(), "PUT refused: writes are not armed (kolv_arm_writes)");
    // No call at all, so the ranged upload is refused even before its size query.
    EXPECT_EQ(kolv_fake_calls(nullptr, nullptr), 0);
}

TEST_F(Transfer, WholeUpload)
{
    ASSERT_EQ(kolv_fake_set("PUT", (U + "/a.bin").c_str(), 201, "", ""), 0);
    const unsigned char *d = (const unsigned char *)"0123456789";
    ASSERT_EQ(kolv_upload("/a.bin", d, 10), 0);
    EXPECT_EQ(std::string(kolv_fake_last_request()),
              "{\"method\":\"PUT\",\"url\":\"" + U +
                  "/a.bin\",\"headers\":[\"Content-Type: application/octet-stream\","
                  "\"User-Agent: WebDAVClient/1.0.0.0\"],\"body_len\":10,\"credentials\":false}");
    EXPECT_STREQ(kolv_result_json(),
                 "{\"op\":\"upload\",\"code\":0,\"http\":201,\"warnings\":[],\"warning_count\":0}");
    EXPECT_EQ(kolv_range_total(), -1);
    EXPECT_EQ(data(), "");

    // A null pointer is valid with length 0 and creates an empty file; with length 5, further
    // down, it is an error.
    ASSERT_EQ(kolv_upload("/a.bin", nullptr, 0), 0);
    EXPECT_NE(std::string(kolv_fake_last_request()).find("\"body_len\":0"), std::string::npos);
    EXPECT_EQ(kolv_fake_writes_sent(), 2);

    EXPECT_EQ(kolv_upload("/a.bin", nullptr, 5), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "data is NULL");
    EXPECT_EQ(kolv_upload("/Music/", d, 10), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "PUT target is a collection path");
    // 100 to 110 is 11 bytes, but 10 are given.
    EXPECT_EQ(kolv_upload_range("/a.bin", d, 10, 100, 110), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(kolv_last_error(), "upload_range needs n == end - start + 1 (end inclusive)");
    // The count is unchanged from before the three bad calls, so none of them reached the
    // transport.
    EXPECT_EQ(kolv_fake_writes_sent(), 2);
}

// The fake answers every PROPFIND of a file alike, as a server does whose
// file did not change size.
TEST_F(Transfer, RangedUploadAgainstTheFake)
{
    const std::string url = U + "/a.bin";
    const std::string bytes = pattern(0, 100);
    const unsigned char *d = (const unsigned char *)bytes.data();
    ASSERT_EQ(kolv_fake_set("PUT", url.c_str(), 204, "", ""), 0);
    ASSERT_EQ(
        kolv_fake_set("PROPFIND", url.c_str(), 207, "", multistatus("/dav/a.bin", 1000).c_str()),
        0);
    // The size must afterwards be at least the larger of the old size and end + 1: here max(1000,
    // 200) = 1000, and the fake reports 1000 again.
    ASSERT_EQ(kolv_upload_range("/a.bin", d, 100, 100, 199), 0) << kolv_last_error();
    EXPECT_EQ(kolv_last_http_code(), 204);
    // One PROPFIND before the PUT and one after it.
    EXPECT_EQ(kolv_fake_calls("PROPFIND", url.c_str()), 2);
    EXPECT_EQ(kolv_fake_calls("PUT", url.c_str()), 1);
    EXPECT_EQ(kolv_range_total(), -1);

    // Shorter than the range's end: the server cannot have applied it.
    ASSERT_EQ(
        kolv_fake_set("PROPFIND", url.c_str(), 207, "", multistatus("/dav/a.bin", 100).c_str()), 0);
    // Now max(100, 200) = 200 is needed but 100 is reported, so the upload fails although the PUT
    // itself was answered with 204.
    EXPECT_EQ(kolv_upload_range("/a.bin", d, 100, 100, 199), KOLV_ERR_HTTP);
    const std::string err = "PUT /a.bin: the server ignored Content-Range and replaced the file "
                            "(size 100 before, 100 after, expected at least 200)";
    EXPECT_EQ(kolv_last_error(), err);
    EXPECT_EQ(std::string(kolv_result_json()),
              "{\"op\":\"upload_range\",\"code\":-2,\"http\":204,\"error\":\"" + err +
                  "\",\"warnings\":[],\"warning_count\":0}");

    // Missing before and after: the PUT went out, but nothing shows what it did.
    ASSERT_EQ(kolv_fake_set("PROPFIND", url.c_str(), 404, "", ""), 0);
    // A 404 on the first size query does not stop the PUT, since the file may be new. It is the
    // unknown size afterwards that makes the result an error.
    EXPECT_EQ(kolv_upload_range("/a.bin", d, 100, 100, 199), KOLV_ERR_HTTP);
    EXPECT_STREQ(kolv_last_error(), "PUT /a.bin: the write is unverified: the size after the "
                                    "ranged PUT is unknown (PROPFIND /a.bin: HTTP 404)");
    // The reported code is the PUT's, not the 404 of the PROPFIND that followed it.
    EXPECT_EQ(kolv_last_http_code(), 204);
    EXPECT_EQ(kolv_fake_calls("PUT", url.c_str()), 3);
}

TEST_F(Transfer, RangedUploadThroughTheHostsEngine)
{
    // A script can give the two PROPFINDs different sizes, 1000 and then 100, which the fake's
    // single answer per route cannot.
    ScriptHttp s;
    s.then(207, {}, multistatus("/dav/a.bin", 1000)).method = "PROPFIND";
    s.then(201).method = "PUT";
    s.then(207, {}, multistatus("/dav/a.bin", 100)).method = "PROPFIND";
    ASSERT_EQ(kolv_set_http(&s.x), 0);
    const std::string bytes = pattern(0, 100);
    EXPECT_EQ(kolv_upload_range("/a.bin", (const unsigned char *)bytes.data(), 100, 100, 199),
              KOLV_ERR_HTTP);
    // The old size sets the bound here: max(1000, 200) = 1000, so a file cut to the 100 uploaded
    // bytes is noticed.
    EXPECT_STREQ(kolv_last_error(),
                 "PUT /a.bin: the server ignored Content-Range and replaced the file (size 1000 "
                 "before, 100 after, expected at least 1000)");
    EXPECT_EQ(kolv_last_http_code(), 201);
    // Must stop the test on failure, as the next lines index seen[1].
    ASSERT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen[1].header("Content-Range"), "bytes 100-199/*");
    EXPECT_EQ(s.seen[1].body, bytes);
    // Moves the client off this engine before s goes out of scope.
    ASSERT_EQ(kolv_use_fake(), 0);
}

}  // namespace
