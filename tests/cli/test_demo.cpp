// The tool against its built-in sample: listing, stat, reads and downloads
// byte for byte, writes behind --allow-writes, and the media-source commands.
#include <gtest/gtest.h>

#include "sample.h"
#include "tool_run.h"

namespace {

// The notice has to stay off stdout because stdout carries the data: other tests here compare it
// byte for byte with file contents and with JSON documents.
TEST(CliDemo, SaysOnStderrThatTheSampleAnswers)
{
    ToolResult r = run_tool({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("demo mode"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("demo mode"), std::string::npos);
}

// The whole output is compared, so column widths count too. SIZE is right-aligned and as wide as
// its longest value, six digits here for 812345. Zoë sorts before Åsa because Z is the byte 0x5A
// while Å starts with 0xC3 in UTF-8.
TEST(CliDemo, ListsAFolderAsATable)
{
    ToolResult r = run_tool({"list", "/Music"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Folders first, by name (byte order in the C locale the tests run in).
    EXPECT_EQ(r.out, "TYPE    SIZE  MODIFIED          NAME\n"
                     "dir        -  2024-03-01 13:00  Zoë & the Ravens/\n"
                     "dir        -  2024-03-01 11:00  Åsa Lindqvist – Vinterljus/\n"
                     "file  812345  2024-03-01 12:00  Café Müller – Live.mp3\n");
}

TEST(CliDemo, ListsTheRootByDefaultAndFullPathsAtDepthInfinity)
{
    ToolResult root = run_tool({"ls"});
    ASSERT_EQ(root.status, 0) << root.err;
    // The two spaces belong to the gap before the NAME column, so a full path such as "/Music/"
    // would not match here. The infinity listing below is matched the same way, but with the
    // path's leading slash.
    EXPECT_NE(root.out.find("  Music/\n"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("file   259  2024-03-01 10:00  Lies mich – Read me.txt\n"),
              std::string::npos)
        << root.out;

    ToolResult deep = run_tool({"list", "--depth", "infinity", "/Videos"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_NE(deep.out.find("  /Videos/Señora Núñez.mp4\n"), std::string::npos) << deep.out;
    // WebDAV knows the depths 0, 1 and infinity, so 2 is a usage error with status 1, the same
    // status as a malformed --range of put.
    EXPECT_EQ(run_tool({"list", "--depth", "2"}).status, 1);
}

// The walk goes depth first: a folder's entries come before its next sibling, and the files of
// /Music come after both of its subfolders, so Café is last although C sorts before Z. The seven
// digits of 2345678 make the SIZE column one wider than in the plain listing of /Music.
TEST(CliDemo, RecursiveListingShowsEachFolderFollowedByItsEntries)
{
    ToolResult r = run_tool({"list", "-R", "/Music"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TYPE     SIZE  MODIFIED          NAME\n"
                     "dir         -  2024-03-01 13:00  /Music/Zoë & the Ravens/\n"
                     "file   301234  2024-03-01 13:00  /Music/Zoë & the Ravens/Море.ogg\n"
                     "dir         -  2024-03-01 11:00  /Music/Åsa Lindqvist – Vinterljus/\n"
                     "file  2345678  2024-03-01 11:00  /Music/Åsa Lindqvist – Vinterljus/"
                     "01 Snö över Malmö.flac\n"
                     "file  1876543  2024-03-01 11:01  /Music/Åsa Lindqvist – Vinterljus/"
                     "02 Långt härifrån.flac\n"
                     "file   812345  2024-03-01 12:00  /Music/Café Müller – Live.mp3\n");
}

// Both sizes and times sort ascending. The size key is the one that turns the pair round, which
// shows that the key given is used and not just the name.
TEST(CliDemo, SortOrdersEntriesWithinAFolder)
{
    struct Case {
        const char *key;
        const char *first, *second;
    } cases[] = {
        {"name", "01 Snö", "02 Långt"},
        {"size", "02 Långt", "01 Snö"},  // 1876543 before 2345678
        {"time", "01 Snö", "02 Långt"},  // 11:00 before 11:01
    };
    for (const Case &c : cases) {
        ToolResult r = run_tool({"list", "--sort", c.key, "/Music/Åsa Lindqvist – Vinterljus"});
        ASSERT_EQ(r.status, 0) << c.key << ": " << r.err;
        // The order is read from the offsets at which the two names first appear, so the case
        // needs no knowledge of the table's layout. The JSON run below repeats it, since --sort
        // has to hold for both forms of output.
        EXPECT_LT(r.out.find(c.first), r.out.find(c.second)) << c.key << "\n" << r.out;
        ToolResult json =
            run_tool({"list", "--json", "--sort", c.key, "/Music/Åsa Lindqvist – Vinterljus"});
        EXPECT_LT(json.out.find(c.first), json.out.find(c.second)) << c.key;
        EXPECT_NE(json.out.find("\"recursive\":false"), std::string::npos) << json.out;
    }
}

TEST(CliDemo, JsonGivesTheResultDocument)
{
    // Options may also come before the command.
    ToolResult r = run_tool({"--json", "list", "/Videos"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "{\"op\":\"list\",\"code\":0,\"http\":207,\"count\":2,\"items\":[";
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // 207 in the head is the Multi-Status answer of a WebDAV listing, passed on as it came.
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"path\":\"/Videos/夜の街 (2023).mkv\""), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');

    ToolResult stat = run_tool({"stat", "--json", kSong.path});
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_NE(stat.out.find("\"op\":\"stat\",\"code\":0"), std::string::npos);
    EXPECT_NE(stat.out.find("\"count\":1"), std::string::npos);
    EXPECT_NE(stat.out.find("\"size\":812345"), std::string::npos);
}

// Values start in column 15: the longest label checked, content-type, takes 12 characters and two
// spaces follow. A folder keeps its size line but shows "-", so a script finds the label for
// either type.
TEST(CliDemo, StatDescribesAFileAndAFolder)
{
    ToolResult f = run_tool({"stat", kSong.path});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("path          /Music/Café Müller – Live.mp3\n"), std::string::npos);
    EXPECT_NE(f.out.find("type          file\n"), std::string::npos);
    EXPECT_NE(f.out.find("size          812345\n"), std::string::npos);
    EXPECT_NE(f.out.find("modified      2024-03-01 12:00\n"), std::string::npos);
    EXPECT_NE(f.out.find("content-type  audio/mpeg\n"), std::string::npos);

    ToolResult d = run_tool({"stat", "/Music/Zoë & the Ravens"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("type          folder\n"), std::string::npos);
    EXPECT_NE(d.out.find("size          -\n"), std::string::npos);
}

// Both ends of a range are inclusive: 0-0 is one byte and 1000-1999 is 1000 bytes. The video has
// 4194427 bytes, so its last offset is 4194426; "4194000-" gives 427 bytes across the 4194304
// mark, and 4194400-9999999 is cut down to 27.
TEST(CliDemo, CatReadsExactlyTheRangeAsked)
{
    struct Case {
        const char *range;
        long long from, to;
    } cases[] = {
        {"0-0", 0, 0},
        {"1000-1999", 1000, 1999},
        // Crosses the tool's 4 MiB request size and runs to the end.
        {"4194000-", 4194000, kVideo.size - 1},
        // An end beyond the file is clamped to it.
        {"4194400-9999999", 4194400, kVideo.size - 1},
    };
    for (const Case &c : cases) {
        ToolResult r = run_tool({"cat", "--range", c.range, kVideo.path});
        ASSERT_EQ(r.status, 0) << c.range << ": " << r.err;
        EXPECT_EQ(r.out, sample_bytes(kVideo, c.from, c.to)) << c.range;
    }
}

// At 4194427 bytes the video is 123 bytes longer than 4 MiB, so a tool that stopped after one full
// request would come out short.
TEST(CliDemo, CatReadsAWholeFileLargerThanOneRequest)
{
    ToolResult r = run_tool({"read", kVideo.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), (size_t)kVideo.size);
    // Compared with EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of binary
    // data, on a mismatch. The size check above gives a readable number first.
    EXPECT_TRUE(r.out == sample_bytes(kVideo, 0, kVideo.size - 1));
}

TEST(CliDemo, CatWritesToAFileWithOutputAndLeavesNoneWhenRefused)
{
    TempDir dir;
    std::string out = dir.path() + "/part.bin";
    ToolResult r = run_tool({"cat", "-o", out, "--range", "10-19", kSong.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), sample_bytes(kSong, 10, 19));

    std::string never = dir.path() + "/never.bin";
    // The song has 812345 bytes, so this range starts beyond its end. Only an end that is too
    // large gets clamped; such a start is an error, and the file named by -o must not stay behind
    // empty.
    ToolResult beyond = run_tool({"cat", "-o", never, "--range", "900000-900010", kSong.path});
    EXPECT_EQ(beyond.status, 3) << beyond.err;  // HTTP 416
    EXPECT_NE(beyond.err.find("416"), std::string::npos) << beyond.err;
    EXPECT_FALSE(file_exists(never));
}

TEST(CliDemo, GetDownloadsTheExactBytes)
{
    TempDir dir;
    ToolRun run;
    run.args = {"get", kVideo.path};
    // Without a LOCAL argument the download lands in the working directory under the remote name,
    // so the run is placed in the temporary folder.
    run.dir = dir.path();
    ToolResult r = run_tool(run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string local = dir.path() + "/夜の街 (2023).mkv";
    EXPECT_TRUE(read_file(local) == sample_bytes(kVideo, 0, kVideo.size - 1));
    // The .part file holds an unfinished download; once get succeeds, only the final name may be
    // left.
    EXPECT_FALSE(file_exists(local + ".part"));
    // Not a terminal: no progress bar.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;

    // A folder as LOCAL receives the remote name; an explicit name is kept.
    ASSERT_EQ(run_tool({"get", kSong.path, dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir.path() + "/Café Müller – Live.mp3"),
              sample_bytes(kSong, 0, kSong.size - 1));
    ASSERT_EQ(run_tool({"get", kSong.path, dir.path() + "/x.mp3"}).status, 0);
    EXPECT_EQ(read_file(dir.path() + "/x.mp3").size(), (size_t)kSong.size);
}

TEST(CliDemo, ADashWritesToStdout)
{
    TempDir dir;
    // The first element spells out its type so that the list's type can be deduced; the second can
    // then be a plain brace list.
    for (const auto &args :
         {std::vector<std::string>{"get", kSong.path, "-"}, {"cat", "-o", "-", kSong.path}}) {
        ToolRun run;
        run.args = args;
        // Run in the temporary folder so that a file literally named "-" would show up where the
        // last check looks for it.
        run.dir = dir.path();
        ToolResult r = run_tool(run);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_TRUE(r.out == sample_bytes(kSong, 0, kSong.size - 1)) << args[0];
        EXPECT_FALSE(file_exists(dir.path() + "/-")) << args[0];
    }
}

// Neither the target nor its .part may appear, since a leftover could pass for a finished or a
// resumable download.
TEST(CliDemo, GetOfAMissingFileFailsAndCreatesNothing)
{
    TempDir dir;
    std::string local = dir.path() + "/missing.mp3";
    ToolResult r = run_tool({"get", "/Music/missing.mp3", local});
    EXPECT_EQ(r.status, 6) << r.err;  // not found
    EXPECT_NE(r.err.find("HTTP 404"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(local));
    EXPECT_FALSE(file_exists(local + ".part"));
    EXPECT_EQ(run_tool({"get", "/"}).status, 1);  // no name to save under
}

// The sizes are in units of 1024 with one decimal: 812345 / 1024 gives 793.3 KiB and 5000 / 1024
// gives 4.9 KiB. Runs that write the song to stdout or pass -q must draw nothing, even with stderr
// on a terminal.
TEST(CliDemo, ProgressIsDrawnOnATerminalUnlessQuiet)
{
    TempDir dir;
    write_file(dir.path() + "/up.bin", std::string(5000, 'u'));
    const std::string song = dir.path() + "/song.mp3";
    struct Case {
        std::vector<std::string> args;
        const char *line;  // the final line, or nullptr for none
    } cases[] = {
        {{"get", kSong.path, song}, "\r[####################] 100% 793.3 KiB / 793.3 KiB  "},
        {{"cat", "-o", song, kSong.path}, "\r[####################] 100% 793.3 KiB / 793.3 KiB  "},
        {{"--allow-writes", "put", dir.path() + "/up.bin", kSong.path},
         "\r[####################] 100% 4.9 KiB / 4.9 KiB  "},
        {{"get", "-q", kSong.path, song}, nullptr},
        {{"cat", kSong.path}, nullptr},  // stdout is the data
    };
    for (const Case &c : cases) {
        ToolRun run;
        run.args = c.args;
        run.err_on_terminal = true;
        ToolResult r = run_tool(run);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        if (c.line) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << c.args[0] << ": " << r.err;
            // Elapsed time differs from run to run, so only its beginning is matched.
            EXPECT_NE(r.err.find(" in 0:0"), std::string::npos) << r.err;
        } else {
            // (the terminal ends lines with CR LF: look for the bar's text)
            EXPECT_EQ(r.err.find("KiB"), std::string::npos) << c.args[0] << ": " << r.err;
        }
    }
    // Several cases wrote to this same path in turn; the last, quiet download must also have left
    // the complete file.
    EXPECT_EQ(read_file(song).size(), (size_t)kSong.size);
}

TEST(CliDemo, WritesAreRefusedWithoutAllowWrites)
{
    TempDir dir;
    std::string local = dir.path() + "/new.mp3";
    write_file(local, "four");
    // Apart from the missing flag these commands are in order: the local file exists and 0-3
    // covers exactly its four bytes. Status 8 therefore comes from the write guard and not from a
    // bad argument.
    const std::vector<std::vector<std::string>> writes = {
        {"put", local, kSong.path},
        {"put", "--range", "0-3", local, kSong.path},
        {"mkdir", "/Music/New"},
        {"rm", kSong.path},
        {"mv", kSong.path, "/Music/moved.mp3"},
        {"cp", kSong.path, "/Music/copy.mp3"},
    };
    for (const auto &w : writes) {
        ToolResult r = run_tool(w);
        EXPECT_EQ(r.status, 8) << w[0] << ": " << r.err;  // writes not armed
        EXPECT_NE(r.err.find("writes are not armed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--allow-writes"), std::string::npos) << r.err;
    }
}

// The cases do not build on each other: the song removed by the first is still there for the mv of
// the second, as each run of the tool finds the sample unchanged. The flag is accepted before or
// after the command.
TEST(CliDemo, WritesReachTheServerWithAllowWrites)
{
    TempDir dir;
    std::string local = dir.path() + "/four.bin";
    write_file(local, "four");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--allow-writes", "rm", kSong.path}, 0},
        {{"--allow-writes", "mv", kSong.path, "/Music/moved.mp3"}, 0},
        {{"cp", "--allow-writes", "/Videos", "/Filme"}, 0},
        {{"--allow-writes", "put", local, kSong.path}, 0},
        // A ranged PUT inside the file keeps its size: the check passes.
        {{"--allow-writes", "put", "--range", "0-3", local, kSong.path}, 0},
        {{"--allow-writes", "mkdir", "/Music"}, 7},  // 405: it exists
    };
    for (const Case &c : cases) {
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    }
    ToolResult json = run_tool({"--allow-writes", "rm", "--json", kSong.path});
    EXPECT_EQ(json.out, "{\"op\":\"delete\",\"code\":0,\"http\":204,\"warnings\":[],"
                        "\"warning_count\":0}\n");
}

TEST(CliDemo, PutChecksItsRangeAgainstTheLocalFile)
{
    TempDir dir;
    std::string local = dir.path() + "/four.bin";
    write_file(local, "four");
    // Offsets in the four-byte file run from 0 to 3. So 2-4 ends one too far, "4-" starts one too
    // far, 3-2 runs backwards, x-1 is no number and -3 has no start. All give status 1, unlike the
    // 3 that cat returns for the server's 416.
    for (const char *range : {"2-4", "4-", "3-2", "x-1", "-3"}) {
        ToolResult r = run_tool({"--allow-writes", "put", "--range", range, local, kSong.path});
        EXPECT_EQ(r.status, 1) << range << ": " << r.err;
    }
    EXPECT_EQ(run_tool({"--allow-writes", "put", dir.path() + "/none", kSong.path}).status, 1);
}

TEST(CliDemo, TovelCommandsAnswerTheHandlerDocuments)
{
    ToolResult v = run_tool({"tovel", "validate"});
    ASSERT_EQ(v.status, 0) << v.err;
    // The match stops right after the opening quote of ID, so the value itself is left open.
    EXPECT_EQ(v.out.rfind("{\"FullUrl\":\"http://demo.invalid:80/dav/\",\"RuntimeType\":\"WebDAV\","
                          "\"ID\":\"",
                          0),
              0u)
        << v.out;

    ToolResult l = run_tool({"tovel", "list", "/Videos"});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out.rfind("{\"items\":[{\"name\":\"夜の街 (2023).mkv\",\"path\":\"/Videos/夜の街 "
                          "(2023).mkv\",\"folder\":false,\"size\":4194427,",
                          0),
              0u)
        << l.out;

    ToolResult s = run_tool({"tovel", "stream-url", "/Videos/Señora Núñez.mp4"});
    ASSERT_EQ(s.status, 0) << s.err;
    // The path is percent-encoded byte by byte from its UTF-8 form: ñ becomes %C3%B1, ú becomes
    // %C3%BA and the space %20. The listing above gives its paths unencoded.
    EXPECT_EQ(s.out, "{\"url\":\"http://demo.invalid/dav/Videos/"
                     "Se%C3%B1ora%20N%C3%BA%C3%B1ez.mp4\","
                     "\"headers\":{\"translate\":\"f\"},\"size\":3145739}\n");

    // An entry object as the listing gives it: its size is taken as it is.
    ToolResult e = run_tool({"tovel", "stream-url", "{\"path\":\"/Music/a.mp3\",\"size\":7}"});
    ASSERT_EQ(e.status, 0) << e.err;
    // The sample's /Music holds no a.mp3, so the 7 can only come from the entry passed in.
    EXPECT_NE(e.out.find("\"size\":7}"), std::string::npos) << e.out;
}

// A failure is told twice: as a JSON document on stdout for the calling program and as text on
// stderr. The exit statuses are the handler's own, so a missing stream is 22 here where a plain
// get of a missing file ends with 6.
TEST(CliDemo, TovelFailuresExitWithTheHandlerCode)
{
    ToolResult folder = run_tool({"tovel", "stream-url", "{\"path\":\"/Music\",\"folder\":true}"});
    EXPECT_EQ(folder.status, 22);  // not found
    EXPECT_EQ(folder.out, "{\"error\":\"entry is a folder, not a stream\"}\n");
    EXPECT_NE(folder.err.find("entry is a folder, not a stream"), std::string::npos);

    ToolRun bad;
    bad.args = {"--demo", "tovel", "validate", "--settings", "-"};
    // With "--settings -" the settings come from stdin. This text is valid JSON but an array, so
    // it gets past the parser and reaches the check for an object.
    bad.in = "[1,2]";
    ToolResult settings = run_tool(bad);
    EXPECT_EQ(settings.status, 28);  // settings refused
    EXPECT_EQ(settings.out, "{\"error\":\"settings_json is not a JSON object\"}\n");

    ToolRun own;
    own.args = {"--demo", "tovel", "list", "--settings", "-", "/Podcasts"};
    // ServerUrl may come without a scheme or port; listing /Podcasts below shows that it still
    // leads to the sample.
    own.in = "{\"ServerUrl\":\"demo.invalid\",\"Path\":\"/dav\"}";
    ToolResult listed = run_tool(own);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Épisode 12"), std::string::npos) << listed.out;
}

}  // namespace
