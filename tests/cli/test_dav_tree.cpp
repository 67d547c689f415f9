// The tool's tree commands against every integration set-up: a tree of odd
// names up and down with every byte and name kept, a sync with nothing
// changed that sends no GET and no PUT (counted on the wire and, where the
// server keeps one, in its access log), and mkdir -p.
#include <dirent.h>
#include <string.h>

#include <map>

#include "dav_tool_run.h"
#include "log_poll.h"
#include "odd_names.h"

namespace {

// Every name and byte below dir: relative path to its bytes, or to "/"
// for a folder.
void snapshot(const std::string &dir, const std::string &rel,
              std::map<std::string, std::string> *out)
{
    DIR *d = opendir((dir + rel).c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = rel + "/" + name;
        struct stat st;
        if (lstat((dir + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[path] = "/";
            snapshot(dir, path, out);
        } else {
            (*out)[path] = file_bytes(dir + path);
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> out;
    snapshot(dir, "", &out);
    return out;
}

// Requests of a method that the tool sent, from its -v trace.
int sent(const ToolOutcome &r, const std::string &method)
{
    int n = 0;
    for (size_t at = 0; (at = r.err.find("> " + method + " ", at)) != std::string::npos; at++)
        n++;
    return n;
}

// Requests of a method in the server's access log, -1 when it keeps none.
// A server logs a request once its answer has gone out, so a client may be
// done before the line is written: a marker request sent after every
// earlier one has to be in the log before the lines are counted.
int logged(const Dav &dav, const std::string &method)
{
    static int markers = 0;
    const std::string path = dav.server().dir + "/access.log";
    if (file_bytes(path).empty())
        return -1;
    const std::string marker = "/kolv-log-marker-" + std::to_string(++markers);
    kolv_stat(marker.c_str());
    std::string log =
        wait_for_log([&] { return file_bytes(path); },
                     [&](const std::string &t) { return t.find(marker) != std::string::npos; });
    int n = 0;
    for (size_t at = 0; (at = log.find("\"" + method + " ", at)) != std::string::npos; at++)
        n++;
    return n;
}

// A local tree with the odd names this server keeps apart, NFC and NFD
// spellings of one name, an emoji, and a folder below a folder.
void make_tree(const Dav &dav, const std::string &root)
{
    mkdir(root.c_str(), 0777);
    const std::string sub = root + "/" + kOddFolder;
    mkdir(sub.c_str(), 0777);
    mkdir((sub + "/inner").c_str(), 0777);
    std::vector<std::string> names(kOddNames, kOddNames + kOddNameCount);
    names.insert(names.end(),
                 {"caf\xc3\xa9 nfc.txt", "cafe\xcc\x81 nfc.txt", "\xf0\x9f\x8e\xb5.mp3"});
    int i = 0;
    for (const std::string &name : names) {
        bool raw = name.find_first_of(dav.setup().raw_in_href) != std::string::npos &&
                   *dav.setup().raw_in_href;
        if (raw || (name[0] == '.' && !dav.setup().lists_dot_files))
            continue;
        local_file(i % 2 ? sub : root, name, pattern(1000 + 97 * i, i));
        i++;
    }
    local_file(sub + "/inner", "deep.bin", pattern(300000, 7));
    local_file(root, "empty", "");
}

}  // namespace

TEST_P(Dav, ToolCopiesATreeOfOddNamesBothWays)
{
    TempDir local("kolv-dav-local");
    const std::string src = local.path() + "/src";
    make_tree(*this, src);
    const std::string remote = in_home("copy");
    ToolOutcome up = kolv(*this, {"--allow-writes", "put", "-r", "-j", "3", src, remote});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(snapshot(on_disk(remote)), snapshot(src));

    const std::string back = local.path() + "/back";
    ToolOutcome down = kolv(*this, {"get", "-r", remote, back});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(snapshot(back), snapshot(src));
    struct stat st;
    ASSERT_EQ(stat((back + "/empty").c_str(), &st), 0);
    ASSERT_EQ(kolv_stat((remote + "/empty").c_str()), KOLV_OK);
    EXPECT_EQ((long long)st.st_mtime, kolv_item_last_modified(0) / 1000);

    // Into an existing folder, the copy keeps its name (cp -r).
    ToolOutcome into = kolv(*this, {"get", "-r", "-q", remote, back});
    ASSERT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(snapshot(back + "/copy"), snapshot(src));
    EXPECT_EQ(into.err, "");
}

TEST_P(Dav, ToolSyncsOnlyWhatDiffers)
{
    TempDir local("kolv-dav-local");
    const std::string src = local.path() + "/src", copy = local.path() + "/copy";
    make_tree(*this, src);
    const std::string remote = in_home("mirror");
    ToolOutcome first = kolv(*this, {"--allow-writes", "sync", src, remote});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(kolv(*this, {"sync", remote, copy}).status, 0);
    EXPECT_EQ(snapshot(copy), snapshot(src));

    int gets = logged(*this, "GET"), puts = logged(*this, "PUT");
    ToolOutcome up = kolv(*this, {"-v", "--allow-writes", "sync", src, remote});
    ToolOutcome down = kolv(*this, {"-v", "sync", remote, copy});
    ASSERT_EQ(up.status, 0) << up.err;
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(sent(up, "PUT") + sent(up, "GET") + sent(down, "GET"), 0) << up.err << down.err;
    EXPECT_EQ(logged(*this, "GET"), gets);
    EXPECT_EQ(logged(*this, "PUT"), puts);
    EXPECT_NE(up.err.find("kolv: 0 files (0 B) put"), std::string::npos) << up.err;

    // One changed file moves alone; --delete removes what the source lacks,
    // --dry-run only tells.
    local_file(src, "empty", "now with bytes");
    unlink((src + "/two words.txt").c_str());
    ToolOutcome dry = kolv(*this, {"--allow-writes", "sync", "--dry-run", "--delete", src, remote});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "put " + remote + "/empty\ndelete " + remote + "/two words.txt\n");
    ToolOutcome change = kolv(*this, {"-v", "--allow-writes", "sync", "--delete", src, remote});
    ASSERT_EQ(change.status, 0) << change.err;
    EXPECT_EQ(sent(change, "PUT"), 1) << change.err;
    EXPECT_EQ(snapshot(on_disk(remote)), snapshot(src));
    ToolOutcome after = kolv(*this, {"-v", "sync", "--delete", remote, copy});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(sent(after, "GET"), 1) << after.err;
    EXPECT_EQ(snapshot(copy), snapshot(src));
}

TEST_P(Dav, ToolMakesFoldersWithTheirParents)
{
    const std::string deep = in_home("a/b/c");
    ToolOutcome made = kolv(*this, {"--allow-writes", "mkdir", "-p", deep});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(exists(on_disk(deep)));
    EXPECT_EQ(kolv(*this, {"--allow-writes", "mkdir", "-p", deep}).status, 0);
    upload(in_home("a/f"), "x");
    ToolOutcome in_way = kolv(*this, {"--allow-writes", "mkdir", "-p", in_home("a/f/g")});
    EXPECT_NE(in_way.status, 0);
    EXPECT_NE(in_way.err.find("a file is in the way: " + in_home("a/f") + " is a file"),
              std::string::npos)
        << in_way.err;
    ToolOutcome du = kolv(*this, {"du", in_home("a")});
    ASSERT_EQ(du.status, 0) << du.err;
    EXPECT_EQ(du.out, "1 files, 2 folders, 1 bytes (1 B)  " + in_home("a") + "\n");
}

TEST_P(Dav, ToolReadsPropertiesAndLocksWhereTheServerKeepsThem)
{
    upload(in_home("p.txt"), "12345");
    ToolOutcome size = kolv(*this, {"propget", in_home("p.txt"), "getcontentlength"});
    ASSERT_EQ(size.status, 0) << size.err;
    EXPECT_EQ(size.out, "5\n");
    ToolOutcome quota = kolv(*this, {"quota", "--json"});
    ASSERT_EQ(quota.status, 0) << quota.err;
    EXPECT_EQ(quota.out.rfind("{\"op\":\"quota\",\"path\":\"/\",\"available\":", 0), 0u)
        << quota.out;

    ToolOutcome lock = kolv(*this, {"--allow-writes", "lock", in_home("p.txt"), "--timeout", "60"});
    if (lock.status != 0) {  // nginx keeps no locks
        EXPECT_EQ(lock.status, 3) << lock.err;
        EXPECT_NE(lock.err.find("keeps no properties or locks"), std::string::npos) << lock.err;
        return;
    }
    const std::string token = lock.out.substr(0, lock.out.find('\n'));
    // webdav-server 2.6.3 lets its lock's owner write without the token, and
    // its process ends at a request that carries one in an If header.
    if (std::string(setup().script) == "start-webdav-server.sh")
        GTEST_SKIP() << "webdav-server ends at an If header";
    TempDir local("kolv-dav-local");
    const std::string file = local_file(local.path(), "new.txt", "new");
    ToolOutcome refused = kolv(*this, {"--allow-writes", "put", file, in_home("p.txt")});
    EXPECT_EQ(refused.status, 7) << refused.err;
    ToolOutcome put =
        kolv(*this, {"--allow-writes", "--lock-token", token, "put", file, in_home("p.txt")});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(file_bytes(on_disk(in_home("p.txt"))), "new");
    ToolOutcome unlock = kolv(*this, {"--allow-writes", "unlock", in_home("p.txt"), token});
    EXPECT_EQ(unlock.status, 0) << unlock.err;
}
