// What kolv_session_failure() tells a player about each way a request can
// fail, through a session on the curl engine against real sockets on
// loopback: a name that does not resolve, a refused connection, an
// untrusted certificate, a connect timeout, a stall, a reset in the middle
// of a body, and a cancel from another thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kolv.h"
#include "loopback_server.h"
#include "script_server.h"
#include "tavrik_curl.h"

namespace {

// A socket bound to 127.0.0.1 on a port of the kernel's choice.
int bound_socket(sockaddr_in *a, int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    *a = sockaddr_in{};
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *a;
    bind(fd, reinterpret_cast<sockaddr *>(a), sizeof *a);
    getsockname(fd, reinterpret_cast<sockaddr *>(a), &len);
    *port = ntohs(a->sin_port);
    return fd;
}

std::string url_of(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/dav/";
}

// A listener that never answers: connections complete, nothing comes. With
// full, its accept queue is full, so that a further connection never
// completes.
struct Listener {
    int fd = -1, port = 0;
    std::vector<int> fillers;
    explicit Listener(bool full)
    {
        sockaddr_in a;
        fd = bound_socket(&a, &port);
        listen(fd, full ? 0 : 16);
        for (int i = 0; full && i < 2; ++i) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(c, F_SETFL, O_NONBLOCK);
            connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(c);
        }
    }
    ~Listener()
    {
        for (int c : fillers)
            close(c);
        close(fd);
    }
    std::string url() const { return url_of(port); }
};

// A port nothing listens on.
std::string closed_url()
{
    sockaddr_in a;
    int port = 0;
    close(bound_socket(&a, &port));
    return url_of(port);
}

struct SessionFailures : testing::Test {
    tavrik_curl *engine = nullptr;
    void SetUp() override
    {
        engine = tavrik_curl_create(nullptr);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override { tavrik_curl_destroy(engine); }

    // The kind a 64 KiB read of /dav/a.bin on url ends with; the limits
    // are the session's (connect, stall).
    int kind_of_read(const std::string &url, long connect_ms, long stall_ms)
    {
        kolv_session *s = kolv_session_new(tavrik_curl_http(engine));
        EXPECT_EQ(kolv_session_set_server(s, url.c_str()), KOLV_OK);
        EXPECT_EQ(kolv_session_set_timeouts(s, connect_ms, stall_ms, 20000), KOLV_OK);
        std::vector<char> buf(65536);
        size_t got = 0;
        EXPECT_EQ(kolv_session_read(s, "/a.bin", 0, buf.data(), buf.size(), &got, nullptr),
                  KOLV_ERR_TRANSPORT)
            << url;
        int kind = kolv_session_failure(s);
        kolv_session_free(s);
        return kind;
    }
};

TEST_F(SessionFailures, EachWayToFailReadsItsOwnKind)
{
    Listener silent(false), full(true);
    ScriptServer reset([](int fd, int) {
        read_head(fd);
        send_all(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-65535/100000\r\n"
                     "Content-Length: 65536\r\n\r\n" +
                         std::string(1000, 'x'));
        reset_on_close(fd);
    });
    EXPECT_EQ(kind_of_read("http://no-such-host.invalid/dav/", 5000, 0), KOLV_FAIL_DNS);
    EXPECT_EQ(kind_of_read(closed_url(), 5000, 0), KOLV_FAIL_CONNECT);
    EXPECT_EQ(kind_of_read(full.url(), 300, 0), KOLV_FAIL_TIMEOUT);
    EXPECT_EQ(kind_of_read(silent.url(), 5000, 300), KOLV_FAIL_TIMEOUT);
    EXPECT_EQ(kind_of_read(reset.url("/dav/"), 5000, 0), KOLV_FAIL_RESET);
}

ServerOptions nginx_https()
{
    ServerOptions o;
    o.script = "start-nginx.sh";
    o.name = "session-kinds-tls";
    o.tls = true;
    return o;
}

// The engine trusts only the system's store, which lacks the test CA.
TEST_F(SessionFailures, AnUntrustedCertificateIsTls)
{
    LoopbackServer server = start_server(nginx_https());
    ASSERT_EQ(server.error, "");
    EXPECT_EQ(kind_of_read(server.url, 5000, 0), KOLV_FAIL_TLS);
    stop_server(&server);
}

TEST_F(SessionFailures, ACancelFromAnotherThreadReadsCancelled)
{
    Listener silent(false);
    kolv_session *s = kolv_session_new(tavrik_curl_http(engine));
    ASSERT_EQ(kolv_session_set_server(s, silent.url().c_str()), KOLV_OK);
    std::vector<char> buf(65536);
    int rc = 1;
    std::thread reader([&] {
        size_t got = 0;
        rc = kolv_session_read(s, "/a.bin", 0, buf.data(), buf.size(), &got, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kolv_session_cancel(s);
    reader.join();
    EXPECT_EQ(rc, KOLV_ERR_CANCELLED) << kolv_session_error(s);
    EXPECT_EQ(kolv_session_failure(s), KOLV_FAIL_CANCELLED);
    kolv_session_free(s);
}

}  // namespace
