// Whole-file downloads onto disk, each test in a directory of its own: the
// exact request, the replacement in one rename, and every failure, after
// which neither a temporary file nor a new file under the target name may
// remain and an existing target must be untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "count_alloc.h"
#include "fail_alloc.h"
#include "fake_client_test.h"
#include "kolv_client.h"
#include "kolv_client_config.h"
#include "kolv_client_transfer.h"
#include "kolv_file_out.h"
#include "read_file.h"
#include "script_http.h"
#include "tavrik_http_fake.h"
#include "temp_dir.h"

using namespace kolv;

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

void spill(const std::string &p, const std::string &content)
{
    std::ofstream(p, std::ios::binary) << content;
}

struct File : FakeClientTest {
    std::string dir, target;

    void SetUp() override
    {
        FakeClientTest::SetUp();
        if (HasFatalFailure())
            return;
        dir = make_temp_dir("kolv-file");
        ASSERT_FALSE(dir.empty());
        target = dir + "/out.bin";
    }
    void TearDown() override
    {
        FakeClientTest::TearDown();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    int get(const char *path, const char *local)
    {
        kolv_result_reset(&r, "download");
        return kolv_c_to_file(&c, &r, path, local);
    }
    int get(const char *path) { return get(path, target.c_str()); }
    // The names in the test's directory, sorted.
    Names entries() const
    {
        Names v;
        for (const auto &e : fs::directory_iterator(dir))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    static void route(const std::string &path, long status, const char *headers,
                      const std::string &body)
    {
        ASSERT_EQ(tavrik_fake_set("GET", (U + path).c_str(), status, headers,
                                  (const unsigned char *)body.data(), body.size()),
                  0);
    }
};

TEST_F(File, StreamsTheFileAndReplacesTheTarget)
{
    const std::string f = pattern(0, 500);
    ASSERT_EQ(tavrik_fake_file((U + "/Music/a%20b.mp3").c_str(), (const unsigned char *)f.data(),
                               f.size(), 1),
              0);
    spill(target, "old contents");
    ASSERT_EQ(get("Music/a b.mp3"), 0);
    EXPECT_EQ(read_file(target), f);
    EXPECT_EQ(r.range_total, 500);
    EXPECT_EQ(r.http, 200);
    EXPECT_EQ(entries(), Names{"out.bin"});
    EXPECT_EQ(std::string(tavrik_fake_last_request()),
              "{\"method\":\"GET\",\"url\":\"" + U +
                  "/Music/a%20b.mp3\",\"headers\":[\"translate: f\",\"Accept-Encoding: "
                  "identity\",\"User-Agent: "
                  "WebDAVClient/1.0.0.0\"],\"body_len\":0,\"credentials\":false}");
}

TEST_F(File, AnswerWithoutLengthKeepsWhatArrived)
{
    route("/a.bin", 200, "", "chunked body");
    ASSERT_EQ(get("/a.bin"), 0);
    EXPECT_EQ(read_file(target), "chunked body");
    EXPECT_EQ(r.range_total, 12);

    route("/empty", 200, "Content-Length: 0\n", "");
    ASSERT_EQ(get("/empty"), 0);
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(r.range_total, 0);
}

// Every failure after the temporary file was created: the old target stays
// as it was and nothing else is left in the directory.
TEST_F(File, FailuresLeaveTheOldTargetAlone)
{
    const std::string body300 = pattern(0, 300);
    struct {
        const char *path;
        long status;
        const char *headers;
        int rc;
        const char *err;
    } cases[] = {
        {"/cut", 200, "Content-Length: 500\n", KOLV_ERR_TRANSPORT,
         "GET /cut: got 300 of 500 bytes"},
        {"/long", 200, "Content-Length: 299\n", KOLV_ERR_TRANSPORT,
         "GET /long: got 300 of 299 bytes"},
        // Lengths that leave the body's end unknown; the last one alone
        // would have passed.
        {"/neg", 200, "Content-Length: -5\n", KOLV_ERR_TRANSPORT,
         "GET http://dav.local:8080/dav/neg: transport failure: conflicting or invalid "
         "Content-Length"},
        {"/twice", 200, "Content-Length: 10000\nContent-Length: 300\n", KOLV_ERR_TRANSPORT,
         "GET http://dav.local:8080/dav/twice: transport failure: conflicting or invalid "
         "Content-Length"},
        {"/part", 206, "Content-Range: bytes 0-299/300\n", KOLV_ERR_HTTP, "GET /part: HTTP 206"},
        {"/gone", 404, "", KOLV_ERR_NOT_FOUND, "GET /gone: HTTP 404"},
        {"/auth", 401, "", KOLV_ERR_AUTH, "GET /auth: HTTP 401"},
        {"/moved", 302, "Location: /dav/other\n", KOLV_ERR_HTTP,
         "GET /moved: HTTP 302 (redirect to /dav/other, not followed)"},
    };
    spill(target, "old contents");
    for (auto k : cases) {
        route(k.path, k.status, k.headers, body300);
        EXPECT_EQ(get(k.path), k.rc) << k.path;
        EXPECT_STREQ(r.err, k.err);
        EXPECT_EQ(read_file(target), "old contents") << k.path;
        EXPECT_EQ(entries(), Names{"out.bin"}) << k.path;
    }
    // Without an old target no new one appears.
    fs::remove(target);
    EXPECT_EQ(get("/cut"), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(entries(), Names{});
}

TEST_F(File, ConnectionCutMidBody)
{
    scripted();
    spill(target, "old contents");
    ScriptHttp::Answer &a = script.then(200, {}, pattern(0, 300));
    a.piece = 100;
    a.fail = -1;
    a.err = "connection reset";
    EXPECT_EQ(get("/a.bin"), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(std::string(r.err), "GET " + U + "/a.bin: transport failure: connection reset");
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_EQ(entries(), Names{"out.bin"});

    ASSERT_EQ(tavrik_fake_fail("GET", (U + "/x").c_str(), nullptr), 0);
    c.http = tavrik_http_fake();
    EXPECT_EQ(get("/x"), KOLV_ERR_TRANSPORT);
    EXPECT_EQ(entries(), Names{"out.bin"});
}

TEST_F(File, TargetNeverHoldsAPartialFileAndMemoryStaysFlat)
{
    scripted();
    const size_t size = 32 * 1024 * 1024;
    script.then(200, {{"Content-Length", std::to_string(size)}}).generated = size;
    int pieces = 0;
    script.on_piece = [&] {
        pieces++;
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(fs::exists(target + ".part"));
    };
    size_t used;
    {
        CountAlloc count;
        ASSERT_EQ(get("/big.bin"), 0);
        used = count.bytes();
    }
    EXPECT_EQ(pieces, 512);
    // The write buffer and a little more, whatever the file's size.
    EXPECT_LT(used, (size_t)KOLV_OUT_BUF + 16384u);
    EXPECT_EQ(r.range_total, (int64_t)size);
    EXPECT_EQ(fs::file_size(target), size);
    EXPECT_TRUE(read_file(target) == pattern(0, size));
    EXPECT_EQ(entries(), Names{"out.bin"});
}

TEST_F(File, DrippingAnswer)
{
    const std::string f = pattern(0, 200);
    ASSERT_EQ(
        tavrik_fake_drip((U + "/d.bin").c_str(), 200, (const unsigned char *)f.data(), f.size(), 0),
        0);
    ASSERT_EQ(get("/d.bin"), 0);
    EXPECT_EQ(read_file(target), f);
    EXPECT_EQ(entries(), Names{"out.bin"});
}

TEST_F(File, RefusalsBeforeAnyRequest)
{
    EXPECT_EQ(get("/a.bin", ""), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "local file is empty");
    EXPECT_EQ(get(nullptr, nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "local file is empty");
    EXPECT_EQ(get(nullptr), KOLV_ERR_INVALID_ARG);
    EXPECT_STREQ(r.err, "path is NULL");
    EXPECT_EQ(get("/../etc/passwd"), KOLV_ERR_UNSAFE_PATH);

    const std::string nowhere = dir + "/missing/out.bin";
    EXPECT_EQ(get("/a.bin", nowhere.c_str()), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(std::string(r.err), "cannot create " + nowhere + ".part");
    EXPECT_EQ(tavrik_fake_calls(nullptr, nullptr), 0u);

    c.http = nullptr;
    EXPECT_EQ(get("/a.bin", ""), KOLV_ERR_NO_IO);
    EXPECT_EQ(entries(), Names{});
}

TEST_F(File, CreateErrorCutsTheTemporaryPath)
{
    const std::string nowhere = dir + "/missing/" + std::string(300, 'x');
    EXPECT_EQ(get("/a.bin", nowhere.c_str()), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(std::string(r.err), "cannot create " + nowhere.substr(0, 200));
}

TEST_F(File, WriteFailureOfTheTemporaryFile)
{
    // A file size limit (the signal ignored, so the write itself fails, as
    // on a full disk): a small body fails when the buffer is written out at
    // the end, a large one while it streams.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    spill(target, "old contents");
    struct rlimit low = old;
    low.rlim_cur = 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    for (size_t n : {10u, 1000000u}) {
        route("/a.bin", 200, "", pattern(0, n));
        EXPECT_EQ(get("/a.bin"), KOLV_ERR_INVALID_ARG) << n;
        EXPECT_EQ(std::string(r.err), "write to " + target + ".part failed");
        EXPECT_EQ(entries(), Names{"out.bin"});
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read_file(target), "old contents");
}

TEST_F(File, TemporaryNameIsNeverFollowed)
{
    // Whatever waits at the temporary name (a symlink planted in a shared
    // folder, a dangling one, a leftover file) is replaced, never written
    // through, whether the download fails or succeeds.
    const std::string victim = dir + "/victim", part = target + ".part";
    for (bool ok : {false, true}) {
        for (int kind : {0, 1, 2}) {
            spill(victim, "victim");
            fs::remove(part);
            if (kind == 0)
                ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0);
            else if (kind == 1)
                ASSERT_EQ(symlink((dir + "/nowhere").c_str(), part.c_str()), 0);
            else
                spill(part, "leftover");
            route("/a.bin", ok ? 200 : 500, "Content-Length: 4\n", "data");
            EXPECT_EQ(get("/a.bin"), ok ? 0 : KOLV_ERR_HTTP) << kind;
            EXPECT_EQ(read_file(victim), "victim") << kind;
            EXPECT_FALSE(fs::exists(dir + "/nowhere")) << kind;
            EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << kind;
            if (ok)
                EXPECT_EQ(read_file(target), "data") << kind;
            fs::remove(target);
        }
    }
}

TEST_F(File, TemporaryFileIsClosedOnExec)
{
    scripted();
    int flags = -1;
    script.then(200, {}, "data");
    script.on_piece = [&] {
        std::string fd_dir = "/proc/self/fd";
        for (const auto &e : fs::directory_iterator(fd_dir)) {
            std::error_code ec;
            if (fs::read_symlink(e.path(), ec).string() == fs::absolute(target + ".part").string())
                flags = fcntl(std::stoi(e.path().filename().string()), F_GETFD);
        }
    };
    ASSERT_EQ(get("/a.bin"), 0);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(File, RenameFailure)
{
    // A directory in place of the target cannot be replaced by a file.
    ASSERT_TRUE(fs::create_directory(target));
    spill(target + "/keep", "kept");
    route("/a.bin", 200, "", "data");
    EXPECT_EQ(get("/a.bin"), KOLV_ERR_INVALID_ARG);
    EXPECT_EQ(std::string(r.err), "rename to " + target + " failed");
    EXPECT_EQ(entries(), Names{"out.bin"});
    EXPECT_EQ(read_file(target + "/keep"), "kept");
}

TEST_F(File, ExhaustedMemory)
{
    scripted();
    spill(target, "old contents");
    fail_each_alloc(
        [&] {
            script.script.clear();
            script.then(200, {{"Content-Length", "4"}}, "data");
            return get("/a.bin");
        },
        [&](int rc, bool hit) {
            if (rc == 0) {
                EXPECT_EQ(read_file(target), "data");
            } else {
                EXPECT_TRUE(hit);
                EXPECT_EQ(rc, KOLV_ERR_OOM);
                EXPECT_STREQ(r.err, "out of memory");
                EXPECT_EQ(read_file(target), "old contents");
            }
            EXPECT_EQ(entries(), Names{"out.bin"});
        });
}

}  // namespace
