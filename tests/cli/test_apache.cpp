// The tool with the curl engine against Apache httpd with mod_dav on
// loopback, behind Digest authentication: a round trip of every command.
#include <gtest/gtest.h>

#include <algorithm>

#include "apache_suite.h"
#include "tool_run.h"

namespace {

// Drives the tool through whole sequences of commands against an Apache folder behind Digest
// authentication, and checks the results on the server's disk as well as in the tool's output. The
// fixture's kolv() puts the server, user and password in front of a test's arguments. One server
// and its tree serve the whole suite, so tests use folder names of their own and remove what they
// made. Within a test the steps build on each other: a later command works on what an earlier one
// left.
class CliApache : public ApacheSuite {
protected:
    // The tool against /digest/, with the password from the environment.
    ToolResult kolv(std::vector<std::string> args, const std::string &password = "")
    {
        ToolRun run;
        run.args = {"--server", server_->origin() + "/digest/", "--user", ApacheServer::kUser};
        run.args.insert(run.args.end(), args.begin(), args.end());
        // An empty password stands for the server's own, so a test passes one just to have it
        // refused.
        run.env = {"KOLV_PASSWORD=" + (password.empty() ? ApacheServer::kPassword : password)};
        return run_tool(run);
    }
};

// Makes n bytes that do not repeat every 256, so that a block stored at the wrong offset shows. i
// * 7 alone would repeat; i / 251 shifts it: byte 0 is 0, and byte 256 is 1792 + 1 = 1793, whose
// low eight bits are 1.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + i / 251);
    return s;
}

TEST_F(CliApache, RoundTripOfEveryCommand)
{
    TempDir dir;
    const std::string data = pattern(300000);
    write_file(dir.path() + "/song.bin", data);
    const std::string folder = "/Hörspiele – neu";

    ToolResult mk = kolv({"--allow-writes", "mkdir", folder});
    ASSERT_EQ(mk.status, 0) << mk.err;
    EXPECT_EQ(mk.err.find("demo mode"), std::string::npos);
    // The target ends in a slash, so the file keeps its own name below the folder.
    ASSERT_EQ(kolv({"--allow-writes", "put", dir.path() + "/song.bin", folder + "/"}).status, 0);
    // Read from the server's tree on disk, so an error shared by the tool's upload and download
    // cannot hide.
    EXPECT_EQ(read_file(server_->tree() + folder + "/song.bin"), data);

    ToolResult ls = kolv({"list", folder});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("file  300000  "), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("  song.bin\n"), std::string::npos) << ls.out;

    ASSERT_EQ(kolv({"get", folder + "/song.bin", dir.path() + "/back.bin"}).status, 0);
    EXPECT_TRUE(read_file(dir.path() + "/back.bin") == data);
    // A range with an open end: from 299990 to the last byte, 299999, which makes ten bytes.
    ToolResult cat = kolv({"cat", "--range", "299990-", folder + "/song.bin"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, data.substr(299990));

    // Apache applies a Content-Range PUT in place.
    std::string patch = data;
    // The range below includes both ends, so 100-199 is these hundred bytes.
    for (size_t i = 100; i < 200; i++)
        patch[i] = 'x';
    write_file(dir.path() + "/patch.bin", patch);
    // The local file is whole and differs from the stored one in this range alone. The comparison
    // after it therefore shows that the hundred bytes changed, that the rest stayed and that the
    // file was not cut short at byte 200.
    ToolResult ranged = kolv({"--allow-writes", "put", "--range", "100-199",
                              dir.path() + "/patch.bin", folder + "/song.bin"});
    ASSERT_EQ(ranged.status, 0) << ranged.err;
    EXPECT_EQ(read_file(server_->tree() + folder + "/song.bin"), patch);

    ASSERT_EQ(kolv({"--allow-writes", "mv", folder + "/song.bin", folder + "/moved.bin"}).status,
              0);
    // /Kopie does not exist yet, so the copy becomes that folder and moved.bin lies directly in
    // it, not in a subfolder named after the source.
    ASSERT_EQ(kolv({"--allow-writes", "cp", folder + "/", "/Kopie/"}).status, 0);
    EXPECT_EQ(read_file(server_->tree() + "/Kopie/moved.bin"), patch);
    ASSERT_EQ(kolv({"--allow-writes", "rm", "/Kopie/"}).status, 0);
    EXPECT_FALSE(file_exists(server_->tree() + "/Kopie"));

    ToolResult validate = kolv({"tovel", "validate"});
    ASSERT_EQ(validate.status, 0) << validate.err;
    EXPECT_NE(validate.out.find("\"FullUrl\":\"" + server_->origin() + "/digest/\""),
              std::string::npos)
        << validate.out;
    ToolResult stream = kolv({"tovel", "stream-url", folder + "/moved.bin"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    // The name is percent-encoded byte by byte in UTF-8: ö is C3 B6, the space 20 and the dash E2
    // 80 93.
    EXPECT_NE(stream.out.find("\"url\":\"" + server_->origin() +
                              "/digest/H%C3%B6rspiele%20%E2%80%93%20neu/moved.bin\""),
              std::string::npos)
        << stream.out;
    EXPECT_NE(stream.out.find("\"size\":300000}"), std::string::npos);

    ASSERT_EQ(kolv({"--allow-writes", "rm", folder + "/"}).status, 0);
}

TEST_F(CliApache, FoldersWorkWithoutTheirTrailingSlash)
{
    TempDir dir;
    write_file(dir.path() + "/a.mp3", "abc");
    ASSERT_EQ(kolv({"--allow-writes", "mkdir", "/Ordner"}).status, 0);
    ASSERT_EQ(kolv({"--allow-writes", "mkdir", "/Ziel"}).status, 0);

    // Into an existing folder, each command keeps the source's name.
    ToolResult put = kolv({"--allow-writes", "put", dir.path() + "/a.mp3", "/Ordner"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(read_file(server_->tree() + "/Ordner/a.mp3"), "abc");
    ToolResult cp = kolv({"--allow-writes", "cp", "/Ordner/a.mp3", "/Ziel"});
    ASSERT_EQ(cp.status, 0) << cp.err;
    EXPECT_EQ(read_file(server_->tree() + "/Ziel/a.mp3"), "abc");
    ToolResult mv = kolv({"--allow-writes", "mv", "/Ordner", "/Ziel"});
    ASSERT_EQ(mv.status, 0) << mv.err;
    // The folder went into /Ziel under its own name. There are now two copies of a.mp3, which the
    // refused copy below needs as source and target.
    EXPECT_EQ(read_file(server_->tree() + "/Ziel/Ordner/a.mp3"), "abc");

    // An existing target is refused before anything is sent.
    ToolResult onto = kolv({"--allow-writes", "cp", "/Ziel/Ordner/a.mp3", "/Ziel/a.mp3"});
    EXPECT_EQ(onto.status, 7) << onto.err;  // as a conflict
    EXPECT_NE(onto.err.find("already exists"), std::string::npos) << onto.err;
    // The earlier copy had /Ordner/a.mp3 as its source and is logged under that path, so it cannot
    // match here.
    EXPECT_EQ(server_->access_log().find("COPY /digest/Ziel/Ordner/a.mp3"), std::string::npos);

    // A file into a folder that is not there goes nowhere.
    ToolResult nowhere = kolv({"--allow-writes", "mv", "/Ziel/a.mp3", "/Fehlt/"});
    EXPECT_EQ(nowhere.status, 6) << nowhere.err;
    EXPECT_TRUE(file_exists(server_->tree() + "/Ziel/a.mp3"));

    // Reading a folder is refused clearly, and nothing is saved.
    for (const char *cmd : {"get", "cat"}) {
        ToolResult r = kolv({cmd, "/Ziel"});
        EXPECT_EQ(r.status, 1) << cmd << ": " << r.err;
        EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    }

    ToolResult rm = kolv({"--allow-writes", "rm", "/Ziel"});
    ASSERT_EQ(rm.status, 0) << rm.err;
    EXPECT_FALSE(file_exists(server_->tree() + "/Ziel"));
    // The second removal finds nothing and exits with 6, the status for something missing.
    EXPECT_EQ(kolv({"--allow-writes", "rm", "/Ziel"}).status, 6);
}

TEST_F(CliApache, RecursiveListingWalksWhatDepthInfinityIsRefused)
{
    TempDir dir;
    write_file(dir.path() + "/x", "12345");
    // Parents come before their children, as mkdir is used without -p here; b is made before a, so
    // a listing in order of creation would fail the check below.
    for (const char *folder : {"/Baum", "/Baum/b", "/Baum/a", "/Baum/a/tief"})
        ASSERT_EQ(kolv({"--allow-writes", "mkdir", folder}).status, 0) << folder;
    for (const char *file : {"/Baum/z.txt", "/Baum/a/tief/x.txt"})
        ASSERT_EQ(kolv({"--allow-writes", "put", dir.path() + "/x", file}).status, 0) << file;

    // Apache answers Depth infinity with 403: not a matter of credentials.
    ToolResult infinity = kolv({"list", "--depth", "infinity", "/Baum"});
    // Status 3 keeps this 403 apart from refused credentials, which exit with 5.
    EXPECT_EQ(infinity.status, 3) << infinity.err;
    EXPECT_NE(infinity.err.find("refuses Depth infinity"), std::string::npos) << infinity.err;

    ToolResult tree = kolv({"list", "-R", "/Baum"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    std::vector<std::string> names;
    size_t at = 0;
    // Gathers the path of each line, which follows two spaces and runs to the newline. With "
    // /Baum/b/" at offset 0 the newline is at 10, so 10 - 0 - 2 = 8 characters are taken from
    // offset 2.
    while ((at = tree.out.find("  /Baum", at)) != std::string::npos) {
        size_t end = tree.out.find('\n', at);
        names.push_back(tree.out.substr(at + 2, end - at - 2));
        at = end;
    }
    // Each folder followed by what it holds, folders first, by name.
    EXPECT_EQ(names, (std::vector<std::string>{"/Baum/a/", "/Baum/a/tief/", "/Baum/a/tief/x.txt",
                                               "/Baum/b/", "/Baum/z.txt"}))
        << tree.out;

    ToolResult json = kolv({"list", "-R", "--json", "/Baum"});
    ASSERT_EQ(json.status, 0) << json.err;
    // rfind from position 0 can match at the start alone, so this tests a prefix. The count of 5
    // is three folders and two files, without /Baum itself.
    EXPECT_EQ(json.out.rfind("{\"op\":\"list\",\"path\":\"/Baum\",\"recursive\":true,"
                             "\"count\":5,\"items\":[",
                             0),
              0u)
        << json.out;
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
    ASSERT_EQ(kolv({"--allow-writes", "rm", "/Baum"}).status, 0);
}

TEST_F(CliApache, NothingIsWrittenWithoutAllowWrites)
{
    TempDir dir;
    write_file(dir.path() + "/a.bin", "abc");
    // Status 8 means that writing was not allowed; the tree is checked too, since a status alone
    // would not show that nothing was made.
    EXPECT_EQ(kolv({"mkdir", "/refused"}).status, 8);
    EXPECT_EQ(kolv({"put", dir.path() + "/a.bin", "/refused.bin"}).status, 8);
    EXPECT_FALSE(file_exists(server_->tree() + "/refused"));
    EXPECT_FALSE(file_exists(server_->tree() + "/refused.bin"));
}

TEST_F(CliApache, RefusedCredentialsExitWithFive)
{
    ToolResult r = kolv({"list"}, "not-the-password");
    EXPECT_EQ(r.status, 5) << r.err;  // KOLV_ERR_AUTH
    // The tool must not repeat a refused password in its message.
    EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
    // The tovel commands have exit numbers of their own: the same refusal is 21 here and 5 above.
    EXPECT_EQ(kolv({"tovel", "list"}, "not-the-password").status, 21);  // TOVEL_E_AUTH
}

}  // namespace
