// The curl engine against a real Apache httpd with mod_dav on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apache_server.h"
#include "exchange.h"
#include "log_poll.h"
#include "read_file.h"
#include "tavrik_curl.h"

namespace {

// One Apache and one engine serve the whole suite, so what the engine keeps between requests
// carries over from test to test. Files are kept apart by name_, the running test's name, which is
// part of the paths that mine and file build.
class EngineApache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new ApacheServer;
        engine_ = tavrik_curl_create(nullptr);
    }
    static void TearDownTestSuite() {
        tavrik_curl_destroy(engine_);
        delete server_;
    }
    void SetUp() override {
        ASSERT_EQ(server_->error(), "");
        ASSERT_NE(engine_, nullptr);
        http_ = tavrik_curl_http(engine_);
        // Every test works in a collection of its own.
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // MKCOL answers 201 only when it creates the collection, so a leftover one of the same
        // name fails the test here. http_ has to be set by now, since go uses it.
        Exchange ex = go({"MKCOL", url("/dav/" + name_)});
        ASSERT_EQ(ex.code, 201) << ex.err;
    }

    std::string url(const std::string &path) const { return server_->origin() + path; }
    // The area chooses the URL prefix and with it the authentication, not the file: what is put at
    // mine("r") under /dav/ is fetched from mine("r", "basic") too, and file("r") reads it from
    // disk without naming an area.
    std::string mine(const std::string &leaf, const char *area = "dav") const {
        return url("/" + std::string(area) + "/" + name_ + "/" + leaf);
    }
    Exchange go(const Request &rq) const { return perform(http_, rq); }
    Exchange put(const std::string &u, const std::string &body) const {
        Request rq{"PUT", u};
        rq.body = body;
        return go(rq);
    }
    std::string file(const std::string &leaf) const {
        return read_file(server_->tree() + "/" + name_ + "/" + leaf);
    }

    static ApacheServer *server_;
    static tavrik_curl *engine_;
    const tavrik_http *http_ = nullptr;
    std::string name_;
};

ApacheServer *EngineApache::server_ = nullptr;
tavrik_curl *EngineApache::engine_ = nullptr;

// A repeatable body with bytes of all kinds. The i / 7 term keeps it from repeating every 256
// bytes: byte 256 is (33536 + 36) & 0xff = 36, where i * 131 alone would give 0 again. A block
// that is lost or moved therefore shows in a comparison.
std::string binary_body(size_t n) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    b[0] = 'a';
    // A zero byte in second place: code that took the body for a C string would cut it to one
    // byte.
    b[1] = '\0';
    return b;
}

// The header names of a response, in the order Apache sent them, read off a
// plain socket.
std::vector<std::string> raw_header_names(const std::string &origin, const std::string &path) {
    // The last colon is the one before the port; the first belongs to "http:".
    int port = atoi(origin.substr(origin.rfind(':') + 1).c_str());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::string> names;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        std::string rq = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)!write(fd, rq.data(), rq.size());
        std::string resp;
        char buf[4096];
        ssize_t n;
        // The request asked for the connection to be closed, so reading to the end of the stream
        // gives the whole response without working out its length.
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            resp.append(buf, static_cast<size_t>(n));
        }
        std::istringstream in(resp.substr(0, resp.find("\r\n\r\n")));
        std::string line;
        std::getline(in, line);  // status line
        while (std::getline(in, line)) {
            // Apache's answer to the "Connection: close" of this request.
            if (line.rfind("Connection:", 0) != 0) {
                // Cutting at the colon also drops the '\r' that getline leaves at the end of the
                // line.
                names.push_back(line.substr(0, line.find(':')));
            }
        }
    }
    close(fd);
    return names;
}

TEST_F(EngineApache, PutAndGetBinaryBodyWithStatusFirstAndHeadersInOrder) {
    std::string body = binary_body(200000);
    Exchange up = put(mine("bin"), body);
    EXPECT_EQ(up.rc, 0) << up.err;
    EXPECT_EQ(up.code, 201);
    EXPECT_FALSE(up.err_set);
    // Read from the server's tree, so the upload is checked without relying on the engine's own
    // GET.
    EXPECT_EQ(file("bin"), body);

    Exchange down = go({"GET", mine("bin")});
    EXPECT_EQ(down.rc, 0);
    EXPECT_EQ(down.code, 200);
    ASSERT_FALSE(down.headers.empty());
    EXPECT_EQ(down.headers[0], (std::pair<std::string, std::string>(":status", "200")));
    EXPECT_EQ(down.status_calls(), 1);
    EXPECT_FALSE(down.header_after_body);
    EXPECT_EQ(down.body, body);
    EXPECT_EQ(down.header("Content-Length"), "200000");

    std::vector<std::string> names;
    // Starts at 1 to leave out the ":status" entry, which is not a header on the wire.
    for (size_t i = 1; i < down.headers.size(); ++i) {
        names.push_back(down.headers[i].first);
    }
    // The reference comes from a second GET, so names and their order are compared but not values,
    // which may differ between two answers (Date, for one).
    EXPECT_EQ(names, raw_header_names(server_->origin(), "/dav/" + name_ + "/bin"));
}

TEST_F(EngineApache, SendsTheCallersHeadersAndBodies) {
    ASSERT_EQ(put(mine("f"), "x").code, 201);
    // Large enough that curl would ask for 100-continue on its own; the
    // exact request bytes are checked in test_wire.cpp.
    Request rq{"PUT", mine("big")};
    rq.body = binary_body(1500000);
    rq.headers = {"X-Test: hello world", "X-Empty: "};
    Exchange ex = go(rq);
    EXPECT_EQ(ex.code, 201);
    // The server sends request headers back as X-Got-<name> with the value in brackets. That tells
    // a header sent empty, "[]", from one never sent, which would not read "[]".
    EXPECT_EQ(ex.header("X-Got-X-Test"), "[hello world]");
    EXPECT_EQ(ex.header("X-Got-X-Empty"), "[]");
    EXPECT_EQ(ex.header("X-Got-Content-Length"), "[1500000]");
    EXPECT_EQ(file("big"), rq.body);

    // The caller's own Accept and Content-Type go out as given.
    Request typed{"PUT", mine("typed")};
    typed.body = "<a/>";
    typed.headers = {"Content-Type: application/xml", "Accept: text/plain"};
    ex = go(typed);
    EXPECT_EQ(ex.header("X-Got-Content-Type"), "[application/xml]");
    EXPECT_EQ(ex.header("X-Got-Accept"), "[text/plain]");

    // An empty PUT still carries its length.
    ex = go({"PUT", mine("empty")});
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(ex.header("X-Got-Content-Length"), "[0]");
    EXPECT_EQ(file("empty"), "");
}

TEST_F(EngineApache, InterimContinueIsNotSurfaced) {
    Request rq{"PUT", mine("cont")};
    rq.body = binary_body(70000);
    rq.headers = {"Expect: 100-continue"};
    Exchange ex = go(rq);
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.code, 201);
    // The 100 would appear as a ":status" entry of its own, giving 2 here and "100" as the first
    // value below.
    EXPECT_EQ(ex.status_calls(), 1);
    EXPECT_EQ(ex.headers[0].second, "201");
    EXPECT_EQ(ex.header("X-Got-Expect"), "[100-continue]");
    EXPECT_EQ(file("cont"), rq.body);
}

TEST_F(EngineApache, WebDavMethodsWithBodiesAndHeaders) {
    ASSERT_EQ(put(mine("a.txt"), "alpha").code, 201);
    ASSERT_EQ(put(mine("b.txt"), "beta").code, 201);

    Request pf{"PROPFIND", mine("")};
    pf.headers = {"Depth: 1", "Content-Type: application/xml; charset=utf-8"};
    pf.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<propfind xmlns=\"DAV:\"><prop><getcontentlength/></prop></propfind>";
    Exchange ex = go(pf);
    EXPECT_EQ(ex.code, 207);
    EXPECT_EQ(ex.header("X-Got-Depth"), "[1]");
    EXPECT_NE(ex.body.find("/dav/" + name_ + "/a.txt</D:href>"), std::string::npos) << ex.body;
    // 5 is the length of "alpha"; b.txt holds 4 bytes. The match is on text, so it depends on the
    // namespace prefixes Apache writes.
    EXPECT_NE(ex.body.find("<lp1:getcontentlength>5</lp1:getcontentlength>"), std::string::npos);
    EXPECT_EQ(ex.body.find("getlastmodified"), std::string::npos) << "the body asked for one property";

    pf.url = mine("a.txt");
    pf.headers = {"Depth: 0"};
    ex = go(pf);
    EXPECT_EQ(ex.code, 207);
    // Depth 0 covers the named resource alone, so its neighbour must not be listed.
    EXPECT_EQ(ex.body.find("b.txt"), std::string::npos);

    EXPECT_EQ(go({"MKCOL", mine("sub")}).code, 201);

    Request copy{"COPY", mine("a.txt")};
    copy.headers = {"Destination: " + mine("sub/a.txt")};
    ex = go(copy);
    EXPECT_EQ(ex.code, 201);
    EXPECT_EQ(ex.header("X-Got-Destination"), "[" + mine("sub/a.txt") + "]");
    EXPECT_EQ(file("sub/a.txt"), "alpha");

    Request move{"MOVE", mine("a.txt")};
    move.headers = {"Destination: " + mine("b.txt"), "Overwrite: F"};
    // b.txt exists and Overwrite: F forbids replacing it, hence 412. The same move to the unused
    // name c.txt goes through below.
    EXPECT_EQ(go(move).code, 412);
    EXPECT_EQ(file("b.txt"), "beta");
    move.headers = {"Destination: " + mine("c.txt"), "Overwrite: F"};
    EXPECT_EQ(go(move).code, 201);
    EXPECT_EQ(file("c.txt"), "alpha");

    EXPECT_EQ(go({"DELETE", mine("c.txt")}).code, 204);
    EXPECT_EQ(go({"GET", mine("c.txt")}).code, 404);

    ex = go({"HEAD", mine("b.txt")});
    EXPECT_EQ(ex.code, 200);
    // HEAD reports the length of "beta" but carries no body, so on_body must not be called even
    // though a length was announced.
    EXPECT_EQ(ex.header("Content-Length"), "4");
    EXPECT_EQ(ex.body_calls, 0);
}

TEST_F(EngineApache, RedirectsAreReportedNotFollowed) {
    Exchange ex = go({"GET", url("/moved")});
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.code, 301);
    EXPECT_EQ(ex.status_calls(), 1);
    EXPECT_EQ(ex.header("Location"), url("/dav/"));

    // A collection without its slash.
    Request pf{"PROPFIND", url("/dav/" + name_)};
    pf.headers = {"Depth: 0"};
    ex = go(pf);
    EXPECT_EQ(ex.code, 301);
    // mine("") ends in a slash, so this is the same collection with the slash added.
    EXPECT_EQ(ex.header("Location"), mine(""));
}

TEST_F(EngineApache, AuthenticationRoundsAreNotSurfaced) {
    ASSERT_EQ(put(mine("secret"), "classified").code, 201);
    for (const char *area : {"basic", "digest"}) {
        SCOPED_TRACE(area);
        Request rq{"GET", mine("secret", area)};
        rq.username = ApacheServer::kUser;
        rq.password = ApacheServer::kPassword;
        // The second round repeats the request on an engine that has already authenticated here;
        // the caller must see the same single 200 both times.
        for (int round = 0; round < 2; ++round) {
            Exchange ex = go(rq);
            EXPECT_EQ(ex.rc, 0) << ex.err;
            EXPECT_EQ(ex.code, 200);
            EXPECT_EQ(ex.status_calls(), 1);
            EXPECT_EQ(ex.headers[0].second, "200");
            EXPECT_EQ(ex.header("WWW-Authenticate"), "<absent>");
            EXPECT_EQ(ex.body, "classified");
        }

        Request up{"PUT", mine(std::string("up-") + area, area)};
        // If the server challenges the upload, the body has to be sent again from its start, and
        // the comparison with the file would show a part missing or doubled.
        up.body = binary_body(300000);
        up.username = ApacheServer::kUser;
        up.password = ApacheServer::kPassword;
        Exchange ex = go(up);
        EXPECT_EQ(ex.code, 201);
        EXPECT_EQ(ex.status_calls(), 1);
        EXPECT_EQ(file(std::string("up-") + area), up.body);

        rq.password = "wrong";
        ex = go(rq);
        EXPECT_EQ(ex.rc, 0);
        // With credentials that fail, the 401 is the final answer, so it is reported, once and
        // with its challenge.
        EXPECT_EQ(ex.code, 401);
        EXPECT_EQ(ex.status_calls(), 1);
        EXPECT_NE(ex.header("WWW-Authenticate"), "<absent>");

        rq.username = rq.password = nullptr;
        // The engine has just succeeded with the right password for this area; a request without
        // credentials must not be given them.
        EXPECT_EQ(go(rq).code, 401);
    }
}

TEST_F(EngineApache, RemembersTheSchemeTheServerAskedFor) {
    ASSERT_EQ(put(mine("r"), "1").code, 201);
    Request rq{"GET", mine("r", "basic")};
    rq.username = ApacheServer::kUser;
    rq.password = ApacheServer::kPassword;
    auto count = [&](const std::string &status) {
        // The needle runs from the quoted request line to the status, so "200" cannot match a size
        // or another field, and name_ keeps out the requests of other tests.
        std::string needle = "\"GET /basic/" + name_ + "/r HTTP/1.1\" " + status;
        std::string log = server_->access_log();
        int n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    // An engine of its own: the suite's may know this origin already.
    tavrik_curl *fresh = tavrik_curl_create(nullptr);
    ASSERT_NE(fresh, nullptr);
    // Three exchanges should leave four log lines: one 401 for the first, then a 200 for each.
    // Three 401 lines would mean that the scheme was asked for anew each time.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(perform(tavrik_curl_http(fresh), rq).code, 200);
    }
    tavrik_curl_destroy(fresh);
    // Apache logs a request only after its answer went out.
    wait_for_log([&] { return server_->access_log(); },
                 [&](const std::string &) { return count("200") >= 3; });
    EXPECT_EQ(count("200"), 3);
    EXPECT_EQ(count("401"), 1) << "Basic goes out at once once the server asked for it";

    // The same origin and user behind Digest: the remembered Basic is
    // refused, and the exchange is made again unseen.
    for (int i = 0; i < 3; ++i) {
        // The areas alternate, so what the engine learned from one exchange is wrong for the next,
        // in both directions.
        for (const char *area : {"digest", "basic"}) {
            rq.url = mine("r", area);
            Exchange ex = go(rq);
            EXPECT_EQ(ex.code, 200) << area;
            EXPECT_EQ(ex.status_calls(), 1);
            EXPECT_EQ(ex.body, "1");
        }
    }
}

TEST_F(EngineApache, ACallbackStopIsNotAFailure) {
    std::string body = binary_body(3 << 20);
    ASSERT_EQ(put(mine("large"), body).code, 201);

    Request rq{"GET", mine("large")};
    // Call 0 is the first body call, so the exchange ends on the first piece. That piece must be
    // shorter than the 3 MiB body for the test to show that the transfer was cut short.
    rq.stop_at_body = 0;
    Exchange ex = go(rq);
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.code, 200);
    EXPECT_FALSE(ex.err_set);
    EXPECT_EQ(ex.body_calls, 1);
    EXPECT_LT(ex.body.size(), body.size());

    rq.stop_at_body = -1;
    rq.stop_at_header = 0;
    ex = go(rq);
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.code, 200);
    // Just the ":status" entry: the callback that returned 1 recorded it before stopping, and
    // nothing may follow.
    EXPECT_EQ(ex.headers.size(), 1u);
    EXPECT_EQ(ex.body_calls, 0);

    rq.stop_at_header = 2;
    ex = go(rq);
    EXPECT_EQ(ex.rc, 0);
    // Counted from 0, index 2 is the third call: ":status" and two real headers.
    EXPECT_EQ(ex.headers.size(), 3u);
    EXPECT_EQ(ex.body_calls, 0);

    // A stop on a response without body, and the engine afterwards.
    Request del{"DELETE", mine("large")};
    // A 204 has no body, so the stop falls in an exchange that is nearly over. The GET that
    // follows shows that the deletion took effect and that the engine still works after the stops.
    del.stop_at_header = 0;
    ex = go(del);
    EXPECT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.code, 204);
    EXPECT_EQ(go({"GET", mine("large")}).code, 404);
}

// Eight threads share one engine and its http_ table, each making twelve PUT and GET pairs, 192
// exchanges in all. Each exchange has its own Request and Exchange, so the engine is the part
// under test for mixing up state between callers.
TEST_F(EngineApache, ConcurrentRequestsFromSeveralThreads) {
    constexpr int kThreads = 8, kRounds = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0, 3 and 6 go without credentials, 1, 4 and 7 use Basic, and 2 and 5 use
            // Digest, so the schemes are in use on one origin at the same time.
            const char *area = t % 3 == 0 ? "dav" : t % 3 == 1 ? "basic" : "digest";
            for (int i = 0; i < kRounds; ++i) {
                std::string leaf = "t" + std::to_string(t) + "-" + std::to_string(i);
                // Each pair of t and i gives its own length, from 1000 for the first to 1000 +
                // 6839 + 1441 = 9280 for the last, so an answer delivered to the wrong caller
                // cannot equal the expected body.
                std::string body = binary_body(1000 + static_cast<size_t>(t * 977 + i * 131));
                Request up{"PUT", mine(leaf, area)};
                up.body = body;
                Request down{"GET", mine(leaf, area)};
                if (t % 3 != 0) {
                    up.username = down.username = ApacheServer::kUser;
                    up.password = down.password = ApacheServer::kPassword;
                }
                Exchange a = go(up);
                Exchange b = go(down);
                // The status_calls test comes before headers[0] is read: a count of 1 means the
                // vector is not empty, and || stops at the first failure.
                if (a.code != 201 || a.status_calls() != 1 || b.code != 200 || b.status_calls() != 1 ||
                    b.headers[0].first != ":status" || b.body != body) {
                    ++failures;
                }
            }
        });
    }
    // The joins come before the check, so the count is final, and the locals the threads hold by
    // reference outlive them.
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
