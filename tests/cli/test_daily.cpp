// The tool's everyday commands against Apache httpd with mod_dav on
// loopback: folders made with their parents, a tree counted and searched,
// failures told on stdout as JSON with --json, the hints that name the
// next step, and the remote time kept by get.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "apache_suite.h"
#include "tool_run.h"

namespace {

// Runs the everyday commands against Apache and compares their exact output, exit status and hints
// with the state of the server's tree. kolv() runs one command below a chosen base path, while
// piped_put() returns a run that is not started yet, so that a test can change its input or
// arguments and run it again. Files are often written straight into the tree to set up a case
// without the tool. The server is shared and these files stay, so the tests keep to names of their
// own.
class CliDaily : public ApacheSuite {
protected:
    // The base picks the server's folder: /dav/ takes requests without credentials, /basic/ asks
    // for them.
    ToolResult kolv(std::vector<std::string> args, const std::string &base = "/dav/")
    {
        ToolRun run;
        run.args = {"--server", server_->origin() + base};
        run.args.insert(run.args.end(), args.begin(), args.end());
        return run_tool(run);
    }
    // A put from standard input to path: "--server URL --allow-writes put - PATH".
    ToolRun piped_put(const std::string &path, const std::string &in)
    {
        ToolRun run;
        // Tests rely on this order: the path is last, so args.back() replaces it, and "put" is at
        // index 3, where options that belong before the command are inserted.
        run.args = {"--server", server_->origin() + "/dav/", "--allow-writes", "put", "-", path};
        run.in = in;
        return run;
    }
};

TEST_F(CliDaily, MkdirParentsDuAndFind)
{
    ToolResult nested = kolv({"--allow-writes", "mkdir", "/daily/a/b"});
    EXPECT_EQ(nested.status, 7) << nested.err;
    EXPECT_NE(nested.err.find("HTTP 409 Conflict"), std::string::npos) << nested.err;
    EXPECT_NE(nested.err.find("the parent folder is missing (HTTP 409): create it first with "
                              "\"kolv mkdir -p FOLDER\""),
              std::string::npos)
        << nested.err;
    // Run twice, since with -p folders that are already there count as success; the first pass
    // makes all three levels.
    for (int i = 0; i < 2; i++) {
        ToolResult p = kolv({"--allow-writes", "mkdir", "-p", "/daily/a/b"});
        EXPECT_EQ(p.status, 0) << p.err;
    }
    // Without -p the same folder is a conflict. It exits with 7 like the missing parent above, so
    // the hint is what tells the two apart.
    ToolResult again = kolv({"--allow-writes", "mkdir", "/daily/a"});
    EXPECT_EQ(again.status, 7);
    EXPECT_NE(again.err.find("the folder already exists (HTTP 405)"), std::string::npos)
        << again.err;

    write_file(server_->tree() + "/daily/a/one.mkv", "12345");
    write_file(server_->tree() + "/daily/a/b/two.MKV", "123");
    write_file(server_->tree() + "/daily/a/b/notes.txt", "1");
    // The path leads through a file. The message must name that file and not the deeper folder
    // that was asked for.
    ToolResult in_way = kolv({"--allow-writes", "mkdir", "-p", "/daily/a/one.mkv/x/y"});
    EXPECT_NE(in_way.status, 0);
    EXPECT_NE(in_way.err.find("a file is in the way: /daily/a/one.mkv is a file"),
              std::string::npos)
        << in_way.err;

    ToolResult du = kolv({"du", "/daily"});
    ASSERT_EQ(du.status, 0) << du.err;
    // The sizes are 5 + 3 + 1 = 9 bytes. The folders are a and b; /daily itself is not counted.
    EXPECT_EQ(du.out, "3 files, 2 folders, 9 bytes (9 B)  /daily\n");
    ToolResult duj = kolv({"du", "/daily/a/one.mkv", "--json"});
    EXPECT_EQ(duj.out, "{\"op\":\"du\",\"path\":\"/daily/a/one.mkv\",\"files\":1,\"folders\":0,"
                       "\"bytes\":5,\"unknown_sizes\":0}\n");

    // The pattern is held against the last part of the path, and the brackets match both
    // spellings, mkv and MKV.
    ToolResult find = kolv({"find", "/daily", "--name", "*.[mM][kK][vV]"});
    ASSERT_EQ(find.status, 0) << find.err;
    EXPECT_EQ(find.out, "/daily/a/one.mkv\n/daily/a/b/two.MKV\n");
    EXPECT_EQ(kolv({"find", "/daily", "--type", "d"}).out, "/daily/a/\n/daily/a/b/\n");
    EXPECT_EQ(kolv({"find", "/daily", "--type", "x"}).status, 1);
    // find wants a folder to start from, so a file is an error and not a single match.
    EXPECT_EQ(kolv({"find", "/daily/a/one.mkv"}).status, 1);
}

TEST_F(CliDaily, FailuresAsJsonAndHintsThatNameTheNextStep)
{
    // One failure carries two numbers: code -5 in the JSON and 6 as the exit status.
    ToolResult missing = kolv({"stat", "/no such", "--json"});
    EXPECT_EQ(missing.status, 6);
    EXPECT_EQ(missing.out, "{\"op\":\"stat\",\"code\":-5,\"http\":404,\"error\":\"PROPFIND /no "
                           "such: HTTP 404\",\"warnings\":[],\"warning_count\":0}\n");
    // Both the remote file and the local folder are missing. The remote side is asked first, so
    // its failure is the one reported; the nine characters compared reach as far as "st".
    ToolResult local = kolv({"get", "/no such", "/nonexistent-dir/x", "--json"});
    EXPECT_NE(local.status, 0);
    EXPECT_EQ(local.out.compare(0, 9, "{\"op\":\"st"), 0) << local.out;  // the stat that failed

    TempDir dir;
    // A local failure has no code and no HTTP status. It exits with 1 and not 8 although
    // --allow-writes is absent, so the local file is looked at before the permission to write.
    ToolResult bad_local = kolv({"put", dir.path() + "/none", "/x", "--json"});
    EXPECT_EQ(bad_local.status, 1);
    EXPECT_EQ(bad_local.out, "{\"op\":\"tool\",\"code\":null,\"http\":0,\"error\":\"" + dir.path() +
                                 "/none: No such file or directory\"}\n");

    ToolResult no_user = kolv({"list"}, "/basic/");
    EXPECT_EQ(no_user.status, 5);
    EXPECT_NE(no_user.err.find("PROPFIND /: HTTP 401 Unauthorized"), std::string::npos);
    EXPECT_NE(no_user.err.find("the server wants credentials (HTTP 401) and none were given: "
                               "give --user NAME"),
              std::string::npos)
        << no_user.err;

    // substr(4) drops "http" from the origin and keeps "://host:port", which gives an https URL on
    // the plain port. This --server follows the one that kolv() adds, and the later one counts.
    ToolResult tls = kolv({"--server", "https" + server_->origin().substr(4) + "/dav/", "list"});
    EXPECT_EQ(tls.status, 2);
    EXPECT_NE(tls.err.find("the server answered plain HTTP on an https:// URL: use http://"),
              std::string::npos)
        << tls.err;

    ToolRun piped = piped_put("/no/such/folder/x", "bytes");
    ToolResult put = run_tool(piped);
    EXPECT_EQ(put.status, 7);
    EXPECT_NE(put.err.find("PUT /no/such/folder/x: HTTP 409 Conflict"), std::string::npos)
        << put.err;
    EXPECT_NE(put.err.find("the parent folder is missing (HTTP 409)"), std::string::npos);
}

TEST_F(CliDaily, GetKeepsTheRemoteModificationTime)
{
    TempDir dir;
    const std::string remote = server_->tree() + "/daily-old.bin";
    write_file(remote, "old bytes");
    // A time long past, so a copy that merely kept the moment of its writing could not pass.
    struct utimbuf t = {1500000000, 1500000000};
    ASSERT_EQ(utime(remote.c_str(), &t), 0);
    ASSERT_EQ(kolv({"get", "/daily-old.bin", dir.path() + "/x.bin"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/x.bin").c_str(), &st), 0);
    EXPECT_EQ((long long)st.st_mtime, 1500000000LL);
}

TEST_F(CliDaily, StdinUploadsAndTheExistingTargetPolicy)
{
    TempDir dir;
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end. The eight bytes are 00, FF, a space and "piped".
    ToolRun piped = piped_put("/daily-stdin.bin", std::string("\0\xff piped", 8));
    ASSERT_EQ(run_tool(piped).status, 0);
    EXPECT_EQ(read_file(server_->tree() + "/daily-stdin.bin"), piped.in);
    piped.args.back() = "/";
    EXPECT_EQ(run_tool(piped).status, 1);  // standard input has no name to take

    // put replaces, put -n keeps; get the same on the local side.
    piped.in = "second";
    piped.args.back() = "/daily-stdin.bin";
    ASSERT_EQ(run_tool(piped).status, 0);
    EXPECT_EQ(read_file(server_->tree() + "/daily-stdin.bin"), "second");
    piped.in = "third";
    // From here on -n is the last argument, so args.back() is no longer the path.
    piped.args.push_back("-n");
    ToolResult kept = run_tool(piped);
    // Keeping the existing file is a success, not a conflict; a message on stderr tells that
    // nothing was sent.
    EXPECT_EQ(kept.status, 0);
    EXPECT_NE(kept.err.find("/daily-stdin.bin exists: kept (--no-clobber)"), std::string::npos);
    EXPECT_EQ(read_file(server_->tree() + "/daily-stdin.bin"), "second");

    write_file(dir.path() + "/local.bin", "mine");
    ASSERT_EQ(kolv({"get", "-n", "/daily-stdin.bin", dir.path() + "/local.bin"}).status, 0);
    EXPECT_EQ(read_file(dir.path() + "/local.bin"), "mine");
    ASSERT_EQ(kolv({"get", "/daily-stdin.bin", dir.path() + "/local.bin"}).status, 0);
    EXPECT_EQ(read_file(dir.path() + "/local.bin"), "second");
}

TEST_F(CliDaily, PropertiesLocksAndQuota)
{
    write_file(server_->tree() + "/daily-props.txt", "abc");
    const std::string tag = "{urn:x-kolv}tag";
    // The value holds characters that XML must escape, and it has to come back unchanged.
    ToolResult set = kolv({"--allow-writes", "propset", "/daily-props.txt", tag, "a <b> & \"c\""});
    ASSERT_EQ(set.status, 0) << set.err;
    ToolResult get = kolv({"propget", "/daily-props.txt", tag, "getcontentlength", "{urn:x}none"});
    EXPECT_EQ(get.status, 6);
    // One line for each name asked for, in that order: the tag, the length 3 of "abc", and an
    // empty line for the property that does not exist. That one makes the exit status 6 although
    // the others were found.
    EXPECT_EQ(get.out, "a <b> & \"c\"\n3\n\n");
    EXPECT_NE(get.err.find("{urn:x}none: HTTP 404 for this property"), std::string::npos)
        << get.err;
    ToolResult json = kolv({"propget", "/daily-props.txt", tag, "--json"});
    EXPECT_EQ(json.out, "{\"op\":\"propget\",\"path\":\"/daily-props.txt\",\"properties\":[{"
                        "\"name\":\"{urn:x-kolv}tag\",\"status\":200,\"value\":\"a <b> & "
                        "\\\"c\\\"\"}]}\n");
    ASSERT_EQ(kolv({"--allow-writes", "propdel", "/daily-props.txt", tag}).status, 0);
    EXPECT_EQ(kolv({"propget", "/daily-props.txt", tag}).status, 6);
    // A name that is not well formed gives 11, apart from the 6 of a property that is absent.
    EXPECT_EQ(kolv({"propget", "/daily-props.txt", "bad name"}).status, 11);

    ToolResult lock = kolv({"--allow-writes", "lock", "/daily-props.txt", "--timeout", "60"});
    ASSERT_EQ(lock.status, 0) << lock.err;
    ASSERT_EQ(lock.out.compare(0, 16, "opaquelocktoken:"), 0) << lock.out;
    // Cuts off the newline after the token, as the commands below need the bare token.
    const std::string token = lock.out.substr(0, lock.out.size() - 1);
    ToolRun piped = piped_put("/daily-props.txt", "new");
    ToolResult refused = run_tool(piped);
    EXPECT_EQ(refused.status, 7);
    EXPECT_NE(refused.err.find("HTTP 423 Locked"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--lock-token TOKEN"), std::string::npos) << refused.err;
    // The option and its value go in at index 3, in front of "put". The erase below takes out the
    // same two, indexes 3 and 4.
    piped.args.insert(piped.args.begin() + 3, {"--lock-token", token});
    ASSERT_EQ(run_tool(piped).status, 0);
    EXPECT_EQ(read_file(server_->tree() + "/daily-props.txt"), "new");
    ASSERT_EQ(kolv({"--allow-writes", "unlock", "/daily-props.txt", token}).status, 0);
    piped.args.erase(piped.args.begin() + 3, piped.args.begin() + 5);
    piped.in = "free";
    // The put without a token, refused while the lock was held, now goes through, which shows that
    // unlock released it.
    EXPECT_EQ(run_tool(piped).status, 0);

    ToolResult quota = kolv({"quota"});
    ASSERT_EQ(quota.status, 0) << quota.err;
    // A server that reports no quota is an answer and not a failure, so the status is 0.
    EXPECT_EQ(quota.out, "the server reports no quota\n");
}

}  // namespace
