// Listing, stat, downloads and uploads against every set-up, checked
// against what the server's directory holds on disk.
#include <stdlib.h>

#include <set>

#include "dav_fixture.h"
#include "http_fetch.h"
#include "odd_names.h"
#include "temp_dir.h"

namespace {

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

std::string warnings()
{
    std::string all;
    for (int i = 0; i < kolv_warning_count(); ++i)
        all += std::string(kolv_warning(i)) + "\n";
    return all;
}

// Compares the last listing of folder with the directory on disk: every
// entry once, with its name, kind, size and time; the href of each file
// fetches the file.
void expect_listing_is_disk(const Dav &t, const std::string &folder)
{
    const std::map<std::string, DiskEntry> disk = t.listable(folder);
    std::set<std::string> seen;
    for (int i = 0; i < kolv_item_count(); ++i) {
        const std::string path = kolv_item_path(i);
        ASSERT_EQ(path.compare(0, folder.size() + 1, folder + "/"), 0) << path;
        const std::string leaf = path.substr(folder.size() + 1);
        auto on_disk = disk.find(leaf);
        ASSERT_NE(on_disk, disk.end()) << "listed but not on disk: " << path;
        EXPECT_TRUE(seen.insert(leaf).second) << "listed twice: " << path;
        EXPECT_EQ(kolv_item_display_name(i), leaf);
        EXPECT_EQ(kolv_item_is_collection(i), on_disk->second.is_dir ? 1 : 0) << path;
        // HTTP dates have whole seconds.
        const long long mtime_s = kolv_item_last_modified(i) / 1000;
        EXPECT_GE(mtime_s, on_disk->second.mtime_s) << path;
        EXPECT_LE(mtime_s, on_disk->second.mtime_s + t.setup().mtime_late_s) << path;
        if (on_disk->second.is_dir)
            continue;
        EXPECT_EQ(kolv_item_content_length(i), on_disk->second.size) << path;
        const std::string href = kolv_item_href(i);
        // Most servers answer with a path, webdav-server with a whole URL.
        Fetched f = fetch(href.compare(0, 7, "http://") == 0 ? href : t.origin() + href, {},
                          t.user(), t.server().ca_file);
        if (href.find_first_of(t.setup().raw_in_href) != std::string::npos) {
            // 404, or 401 where the cut-off path breaks the Digest response.
            EXPECT_TRUE(f.status == 404 || f.status == 401) << f.status << " " << href;
            continue;
        }
        EXPECT_EQ(f.status, 200) << href;
        EXPECT_TRUE(f.body == file_bytes(t.on_disk(path))) << kolv_item_href(i);
    }
    EXPECT_EQ(seen.size(), disk.size());
}

}  // namespace

TEST_P(Dav, ListingMatchesTheDisk)
{
    for (size_t i = 0; i < kOddNameCount; ++i)
        upload(in_home(kOddNames[i]), pattern(100 + i, i));
    const std::string folder = in_home(kOddFolder);
    ASSERT_EQ(kolv_mkcol(folder.c_str()), KOLV_OK) << kolv_last_error();
    upload(folder + "/inner.txt", "inside");
    ASSERT_EQ(list_dir(on_disk(home())).size(), kOddNameCount + 1);

    // All properties, then the named ones (that servers partly answer 404).
    for (int mode : {0, 1}) {
        SCOPED_TRACE("PROPFIND mode " + std::to_string(mode));
        ASSERT_EQ(kolv_set_propfind_mode(mode), KOLV_OK);
        ASSERT_EQ(kolv_list(home().c_str(), 1), KOLV_OK) << kolv_last_error();
        EXPECT_EQ(kolv_last_http_code(), 207);
        EXPECT_EQ(kolv_warning_count(), 0) << warnings();
        expect_listing_is_disk(*this, home());
        ASSERT_EQ(kolv_list(folder.c_str(), 1), KOLV_OK) << kolv_last_error();
        expect_listing_is_disk(*this, folder);
    }
}

// Large enough for the answer to come in many pieces (chunked from Apache
// and rclone).
TEST_P(Dav, LargeListing)
{
    for (int i = 0; i < 300; ++i)
        upload(in_home(std::to_string(i) + " " + kOddNames[i % kOddNameCount]), pattern(i, i));
    ASSERT_EQ(kolv_list(home().c_str(), 1), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(kolv_item_count(), 300);
    expect_listing_is_disk(*this, home());
}

TEST_P(Dav, StatDescribesFilesAndCollections)
{
    for (size_t i = 0; i < kOddNameCount; ++i) {
        const std::string path = in_home(kOddNames[i]);
        upload(path, pattern(10 + i, i));
        ASSERT_EQ(kolv_stat(path.c_str()), KOLV_OK) << path << ": " << kolv_last_error();
        ASSERT_EQ(kolv_item_count(), 1) << path;
        EXPECT_EQ(kolv_item_path(0), path);
        EXPECT_EQ(kolv_item_is_collection(0), 0) << path;
        EXPECT_EQ(kolv_item_content_length(0), (long long)(10 + i)) << path;
    }

    // Named without its slash: Apache redirects, and the library retries.
    const std::string folder = in_home(kOddFolder);
    ASSERT_EQ(kolv_mkcol(folder.c_str()), KOLV_OK) << kolv_last_error();
    ASSERT_EQ(kolv_stat(folder.c_str()), KOLV_OK) << kolv_last_error();
    ASSERT_EQ(kolv_item_count(), 1);
    EXPECT_EQ(kolv_item_path(0), folder);
    EXPECT_EQ(kolv_item_display_name(0), std::string(kOddFolder));
    EXPECT_EQ(kolv_item_is_collection(0), 1);

    EXPECT_EQ(kolv_stat(in_home("absent.txt").c_str()), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(kolv_last_http_code(), 404);
}

TEST_P(Dav, ListingOfAllDepths)
{
    const std::string folder = in_home(kOddFolder);
    ASSERT_EQ(kolv_mkcol(folder.c_str()), KOLV_OK) << kolv_last_error();
    upload(folder + "/inner.txt", "inside");

    EXPECT_EQ(kolv_list(home().c_str(), -1), setup().list_infinity) << kolv_last_error();
    if (setup().infinity_as_depth_1) {
        ASSERT_EQ(kolv_item_count(), 1);
        EXPECT_EQ(kolv_item_path(0), folder);
    } else if (setup().list_infinity == KOLV_OK) {
        ASSERT_EQ(kolv_item_count(), 2);
        std::set<std::string> paths{kolv_item_path(0), kolv_item_path(1)};
        EXPECT_EQ(paths, (std::set<std::string>{folder, folder + "/inner.txt"}));
    } else {
        EXPECT_EQ(kolv_last_http_code(), 403);
    }
}

TEST_P(Dav, RangedReads)
{
    const std::string content = pattern(1000, 3);
    const std::string path = in_home(kOddNames[0]);
    upload(path, content);

    struct {
        long long start, end;
        size_t want_len;
    } windows[] = {{0, 0, 1}, {400, 499, 100}, {900, 1999, 100}, {999, 999, 1}};
    for (const auto &w : windows) {
        SCOPED_TRACE(std::to_string(w.start) + "-" + std::to_string(w.end));
        ASSERT_EQ(kolv_download_range(path.c_str(), w.start, w.end), KOLV_OK) << kolv_last_error();
        EXPECT_EQ(kolv_last_http_code(), 206);
        EXPECT_EQ(kolv_warning_count(), 0) << warnings();
        EXPECT_EQ(kolv_range_total(), setup().total_in_206 ? 1000 : -1);
        size_t n = 0;
        const unsigned char *d = kolv_data(&n);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(d), n),
                  content.substr(w.start, w.want_len));
    }

    // Starting at the end: nothing to retry, and only some servers tell the size.
    // webdav-server answers it with the last byte, which the library refuses.
    EXPECT_EQ(kolv_download_range(path.c_str(), 1000, 1999), KOLV_ERR_HTTP);
    EXPECT_EQ(kolv_last_http_code(), setup().past_end_status);
    EXPECT_EQ(kolv_range_total(), setup().tells_size_in_416 ? 1000 : -1);
    size_t n = 1;
    kolv_data(&n);
    EXPECT_EQ(n, 0u);

    // An empty file has no first byte; most servers tell its size either way.
    const std::string empty = in_home("empty.bin");
    upload(empty, "");
    EXPECT_EQ(kolv_download_range(empty.c_str(), 0, 0), setup().empty_range)
        << kolv_last_error();
    EXPECT_EQ(kolv_range_total(), setup().empty_range_total);
    kolv_data(&n);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(kolv_download_range(in_home("absent.bin").c_str(), 0, 9), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(kolv_last_http_code(), 404);
}

TEST_P(Dav, DownloadToFileIsByteForByte)
{
    const std::string content = pattern(3 * 1024 * 1024 + 17, 5);
    const std::string path = in_home(kOddNames[kOddNameCount - 1]);
    upload(path, content);

    TempDir dir("kolv-integration-local");
    ASSERT_FALSE(dir.path().empty());
    const std::string local = dir.path() + "/copy.bin";
    ASSERT_EQ(kolv_download_to_file(path.c_str(), local.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(kolv_last_http_code(), 200);
    EXPECT_TRUE(file_bytes(local) == content) << "the local copy differs";
    EXPECT_FALSE(exists(local + ".part"));
    EXPECT_NE(std::string(kolv_result_json()).find("\"bytes\":" + std::to_string(content.size())),
              std::string::npos)
        << kolv_result_json();

    // A missing file leaves the earlier copy alone and no temporary behind.
    EXPECT_EQ(kolv_download_to_file(in_home("absent.bin").c_str(), local.c_str()),
              KOLV_ERR_NOT_FOUND);
    EXPECT_TRUE(file_bytes(local) == content);
    EXPECT_FALSE(exists(local + ".part"));
}

TEST_P(Dav, UploadWritesWholeFiles)
{
    const std::string path = in_home(kOddNames[1]);
    upload(path, pattern(5000, 1));
    EXPECT_EQ(kolv_last_http_code(), 201);
    upload(path, "shorter");
    EXPECT_EQ(file_bytes(on_disk(path)), "shorter");
    ASSERT_EQ(kolv_upload(in_home("empty.txt").c_str(), nullptr, 0), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(file_bytes(on_disk(in_home("empty.txt"))), "");

    const std::string orphan = in_home("no such folder/x.txt");
    EXPECT_EQ(kolv_upload(orphan.c_str(), bytes_of("x"), 1), setup().put_missing_parent)
        << kolv_last_error();
    EXPECT_FALSE(exists(on_disk(orphan)));
}

// The library cannot know in advance what a server does with Content-Range
// on PUT; it measures the file before and after, and must tell a server
// that replaced the file from one that wrote the range.
TEST_P(Dav, RangedUploadVerdict)
{
    const std::string original = pattern(1000, 7);
    const std::string patch(100, 'X');
    const std::string patched = original.substr(0, 100) + patch + original.substr(200);

    struct Case {
        const char *leaf;
        bool exists_before;
        long long start;
        std::string applied;  // the file when the server writes the range
        bool replaced_passes; // a replacing server leaves what was asked for
    } cases[] = {
        {"middle #1%41.bin", true, 100, patched, false},
        {"new ü+&.bin", false, 0, patch, true},
        {"append?.bin", true, 1000, original + patch, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        const std::string path = in_home(c.leaf);
        if (c.exists_before)
            upload(path, original);
        const int rc = kolv_upload_range(path.c_str(), bytes_of(patch), patch.size(), c.start,
                                         c.start + 99);
        if (c.exists_before) {
            EXPECT_EQ(kolv_last_http_code(), setup().ranged_put_status)
                << "the last status is the PUT's, not a PROPFIND's";
        }
        const std::string after = file_bytes(on_disk(path));
        switch (setup().ranged_put) {
        case RangedPut::kApplied:
            EXPECT_EQ(rc, KOLV_OK) << kolv_last_error();
            EXPECT_TRUE(after == c.applied);
            break;
        case RangedPut::kRefused:
            EXPECT_EQ(rc, KOLV_ERR_HTTP);
            EXPECT_TRUE(after == (c.exists_before ? original : "<missing>"));
            break;
        case RangedPut::kReplaced:
            EXPECT_TRUE(after == patch);
            if (c.replaced_passes) {
                EXPECT_EQ(rc, KOLV_OK) << kolv_last_error();
            } else {
                EXPECT_EQ(rc, KOLV_ERR_HTTP);
                EXPECT_NE(std::string(kolv_last_error())
                              .find("the server ignored Content-Range and replaced the file"),
                          std::string::npos)
                    << kolv_last_error();
            }
            break;
        }
    }
}
