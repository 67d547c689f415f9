// The kolv tool against every set-up: a round trip of its commands as a user
// would type them, checked on the server's disk.
#include <string>
#include <vector>

#include "dav_fixture.h"
#include "tool_run.h"

// Each command works on what the one before it left on the server, so a failed exit status ends
// the test through ASSERT, with the tool's error text shown.
TEST_P(Dav, ToolRoundTrip)
{
    std::vector<std::string> global = {"--server", server().url};
    if (setup().tls != Tls::kOff)
        global.insert(global.end(), {"--cacert", server().ca_file});
    if (setup().auth != Auth::kNone)
        global.insert(global.end(), {"--user", DavServer::kUser});
    auto kolv = [&](std::vector<std::string> args) {
        ToolRun run;
        run.args = global;
        run.args.insert(run.args.end(), args.begin(), args.end());
        // The password goes through the environment in every set-up, even without authentication;
        // --user carries the name alone.
        run.env = {std::string("KOLV_PASSWORD=") + setup().password};
        return run_tool(run);
    };

    TempDir local;
    // Above 64 KiB: a first body that large must not go into a 401 (which
    // stalled on nginx over HTTP/2, SERVERS.md).
    const std::string data = pattern(300000, 13);
    write_file(local.path() + "/song.bin", data);
    // Spaces, non-ASCII letters and a '#' need escaping in a URL: a bare '#' would start a
    // fragment and cut the name short.
    const std::string folder = in_home("Hörspiele – neu");
    const std::string remote = folder + "/song #1.bin";

    ToolResult r = kolv({"--allow-writes", "mkdir", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    r = kolv({"--allow-writes", "put", local.path() + "/song.bin", remote});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_bytes(on_disk(remote)) == data);

    r = kolv({"list", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  song #1.bin\n"), std::string::npos) << r.out;
    // Both ends of the range count: 100-199 is 100 bytes, hence substr(100, 100).
    r = kolv({"cat", "--range", "100-199", remote});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == data.substr(100, 100));
    r = kolv({"get", remote, local.path() + "/back.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_bytes(local.path() + "/back.bin") == data);

    r = kolv({"--allow-writes", "mv", remote, folder + "/moved.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // This shows only that the source is gone; the size reported for moved.bin below covers the
    // target.
    EXPECT_FALSE(exists(on_disk(remote)));

    r = kolv({"tovel", "validate"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the two truth values fails both when Digest gives no warning and when another
    // scheme gives one.
    EXPECT_EQ(r.out.find("\"Warning\":") != std::string::npos, setup().auth == Auth::kDigest)
        << r.out;
    r = kolv({"tovel", "stream-url", folder + "/moved.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing brace keeps a longer number such as 3000001 from matching.
    EXPECT_NE(r.out.find("\"size\":300000}"), std::string::npos) << r.out;

    r = kolv({"--allow-writes", "rm", folder + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(on_disk(folder)));
}
