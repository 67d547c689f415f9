// The tool against every integration set-up: what differs between servers
// (a folder named without its slash, Depth infinity, the order of entries,
// ranged reads of an empty file, entity tags) is the tool's to even out.
// Built into the integration binary, so that each set-up's server is started
// once for the library's tests and these alike.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "dav_fixture.h"
#include "temp_dir.h"

namespace {

struct ToolOutcome {
    int status = -1;
    std::string out, err;
};

// The tool against this set-up's server, its output gathered in files.
ToolOutcome kolv(const Dav &dav, const std::vector<std::string> &args)
{
    TempDir dir("kolv-dav-tool");
    ToolOutcome r;
    if (dir.path().empty())
        return r;
    const std::string out = dir.path() + "/out", err = dir.path() + "/err";
    std::vector<std::string> argv = {KOLV_TOOL, "--server", dav.server().url};
    if (!dav.server().ca_file.empty())
        argv.insert(argv.end(), {"--cacert", dav.server().ca_file});
    const bool auth = dav.setup().auth != Auth::kNone;
    if (auth)
        argv.insert(argv.end(), {"--user", DavServer::kUser});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::string password = std::string("KOLV_PASSWORD=") + dav.setup().password;
        char *envp[] = {const_cast<char *>("TZ=UTC"),
                        auth ? &password[0] : nullptr, nullptr};
        std::vector<char *> v;
        for (std::string &a : argv)
            v.push_back(&a[0]);
        v.push_back(nullptr);
        execve(v[0], v.data(), envp);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = file_bytes(out);
    r.err = file_bytes(err);
    return r;
}

std::string local_file(const std::string &dir, const std::string &name, const std::string &bytes)
{
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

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

    // A .part of an earlier get, stamped with the file's time as the tool
    // does: get -c fetches the rest under If-Range. Apache makes the entity
    // tag of a file changed within the last second weak, and a weak one never
    // matches If-Range (the tool then starts over): let the file age first.
    usleep(1100000);
    ASSERT_EQ(kolv_stat(file.c_str()), KOLV_OK) << kolv_last_error();
    long long mtime_ms = kolv_item_last_modified(0);
    ASSERT_GE(mtime_ms, 0);
    TempDir local("kolv-dav-local");
    const std::string target = local.path() + "/f.bin";
    local_file(local.path(), "f.bin.part", data.substr(0, 1000));
    struct timespec t[2] = {{0, UTIME_OMIT}, {(time_t)(mtime_ms / 1000), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (target + ".part").c_str(), t, 0), 0);
    ToolOutcome resumed = kolv(*this, {"get", "-c", file, target});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err.find("starting over"), std::string::npos) << resumed.err;
    EXPECT_TRUE(file_bytes(target) == data);
}
