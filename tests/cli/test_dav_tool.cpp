// The tool against every integration set-up: what differs between servers
// (a folder named without its slash, Depth infinity, the order of entries,
// ranged reads of an empty file, entity tags) is the tool's to even out.
// Built into the integration binary, so that each set-up's server is started
// once for the library's tests and these alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dav_fixture.h"
#include "dav_tool_run.h"

TEST_P(Dav, ToolAddressesFoldersWithoutTheirSlash)
{
    TempDir local("kolv-dav-local");
    const std::string song = local_file(local.path(), "a.mp3", "abc");
    const std::string from = in_home("Ordner"), to = in_home("Ziel");
    ASSERT_EQ(kolv(*this, {"--allow-writes", "mkdir", from}).status, 0);
    ASSERT_EQ(kolv(*this, {"--allow-writes", "mkdir", to}).status, 0);

    ToolOutcome put = kolv(*this, {"--allow-writes", "put", song, from});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(file_bytes(on_disk(from + "/a.mp3")), "abc");
    ToolOutcome cp = kolv(*this, {"--allow-writes", "cp", from + "/a.mp3", to});
    ASSERT_EQ(cp.status, 0) << cp.err;
    EXPECT_EQ(file_bytes(on_disk(to + "/a.mp3")), "abc");
    ToolOutcome mv = kolv(*this, {"--allow-writes", "mv", from, to});
    ASSERT_EQ(mv.status, 0) << mv.err;
    EXPECT_EQ(file_bytes(on_disk(to + "/Ordner/a.mp3")), "abc");

    // Refused before anything is sent, whatever the server makes of Overwrite.
    upload(in_home("b.mp3"), "other");
    ToolOutcome onto = kolv(*this, {"--allow-writes", "cp", in_home("b.mp3"), to + "/a.mp3"});
    EXPECT_EQ(onto.status, 7) << onto.err;
    EXPECT_EQ(file_bytes(on_disk(to + "/a.mp3")), "abc");

    for (const char *read : {"get", "cat"}) {
        ToolOutcome r = kolv(*this, {read, to});
        EXPECT_EQ(r.status, 1) << read << ": " << r.err;
        EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    }
    ToolOutcome rm = kolv(*this, {"--allow-writes", "rm", to});
    ASSERT_EQ(rm.status, 0) << rm.err;
    EXPECT_FALSE(exists(on_disk(to)));
}

TEST_P(Dav, ToolListsTheTreeInOrder)
{
    for (const char *folder : {"t", "t/b", "t/a"})
        ASSERT_EQ(kolv_mkcol(in_home(folder).c_str()), KOLV_OK) << kolv_last_error();
    upload(in_home("t/z.txt"), "12");
    upload(in_home("t/a/x.txt"), "1");

    ToolOutcome tree = kolv(*this, {"list", "-R", in_home("t")});
    ASSERT_EQ(tree.status, 0) << tree.err;
    const std::string t = in_home("t");
    std::vector<std::string> paths;
    for (size_t at = 0; (at = tree.out.find("  " + t + "/", at)) != std::string::npos;) {
        size_t end = tree.out.find('\n', at);
        paths.push_back(tree.out.substr(at + 2, end - at - 2));
        at = end;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{t + "/a/", t + "/a/x.txt", t + "/b/", t + "/z.txt"}))
        << tree.out;

    // Where Depth infinity is refused with 403, that is not the credentials.
    ToolOutcome infinity = kolv(*this, {"list", "--depth", "infinity", t});
    if (setup().list_infinity == KOLV_ERR_AUTH) {
        EXPECT_EQ(infinity.status, 3) << infinity.err;
        EXPECT_NE(infinity.err.find("refuses Depth infinity"), std::string::npos) << infinity.err;
    } else {
        EXPECT_EQ(infinity.status, 0) << infinity.err;
    }
}

TEST_P(Dav, ToolReadsWholeFilesAndResumesAPart)
{
    const std::string data = pattern(300000, 3), file = in_home("f.bin"), empty = in_home("e");
    upload(file, data);
    upload(empty, "");
    ToolOutcome whole = kolv(*this, {"cat", file});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(whole.out == data);
    ToolOutcome none = kolv(*this, {"cat", empty});  // no ranged request for it
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");

    // A .part of an earlier get, stamped as the tool does with the file's
    // validator (its strong entity tag, else its time): get -c fetches the
    // rest under If-Range. Apache makes the entity tag of a file changed
    // within the last second weak, and a weak one never matches If-Range
    // (the tool then starts over): let the file age first.
    usleep(1100000);
    ASSERT_EQ(kolv_stat(file.c_str()), KOLV_OK) << kolv_last_error();
    std::string validator = kolv_item_etag(0);
    if (validator.empty() || validator.compare(0, 2, "W/") == 0) {
        time_t mtime = (time_t)(kolv_item_last_modified(0) / 1000);
        char date[64];
        struct tm tm;
        ASSERT_GE(mtime, 0);
        ASSERT_TRUE(gmtime_r(&mtime, &tm));
        strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        validator = date;
    }
    TempDir local("kolv-dav-local");
    const std::string target = local.path() + "/f.bin";
    local_file(local.path(), "f.bin.part", data.substr(0, 1000));
    local_file(local.path(), "f.bin.part.validator", validator + "\n");
    ToolOutcome resumed = kolv(*this, {"get", "-c", file, target});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err.find("starting over"), std::string::npos) << resumed.err;
    EXPECT_TRUE(file_bytes(target) == data);
}
