// The failure kind the curl engine stores for each way an exchange can end,
// against real sockets on loopback: a name that cannot resolve, a closed
// port, a listener whose accept queue is full, a TLS server whose CA is not
// given, a server that never answers, one that resets or closes in the
// middle of a body, answers that break HTTP, a cancel, and refusals.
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

#include "canned_server.h"
#include "engine_test.h"
#include "exchange.h"
#include "loopback_server.h"
#include "script_server.h"
#include "tavrik_curl.h"

namespace {

// A socket on 127.0.0.1 with a port of the kernel's choice: closed (no
// listener), silent (connections complete, nothing answers) or full (its
// accept queue is full, so the kernel drops further connection attempts).
class Port {
public:
    enum Kind { closed, silent, full };
    explicit Port(Kind kind) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (kind == closed) {
            close(fd_);
            fd_ = -1;
            return;
        }
        listen(fd_, kind == full ? 0 : 16);
        // With a backlog of 0 the queue takes one connection; two make sure.
        for (int i = 0; kind == full && i < 2; ++i) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(c, F_SETFL, O_NONBLOCK);
            connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers_.push_back(c);
        }
    }
    ~Port() {
        for (int c : fillers_) {
            close(c);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    std::string url(const char *scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/dav/x";
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

class EngineFailureKinds : public EngineTest {
protected:
    void configure(tavrik_curl_config *cfg) override {
        cfg->connect_timeout_ms = 5000;
        // A safety net: no case here may hang the test.
        cfg->timeout_ms = 20000;
    }
    uint32_t needs() const override { return TAVRIK_HTTP_CAP_FAILURE; }
    void expect_failure(const Request &rq, int kind) const {
        Exchange ex = go(rq);
        EXPECT_NE(ex.rc, 0);
        EXPECT_EQ(ex.failure, kind) << ex.err;
        EXPECT_TRUE(ex.err_set);
    }
};

const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";

// Sends the head and a part of the body, then ends the connection: with a
// reset (SO_LINGER 0) or an orderly close.
ScriptServer::Handler cut_mid_body(bool reset) {
    return [reset](int fd, int) {
        read_head(fd);
        send_all(fd, kHead + std::string(1000, 'x'));
        if (reset) {
            reset_on_close(fd);
        }
    };
}

// Answers the first bytes of whatever comes with bytes.
ScriptServer::Handler answer(std::string bytes) {
    return [bytes](int fd, int) {
        read_exactly(fd, 5);
        send_all(fd, bytes);
    };
}

TEST_F(EngineFailureKinds, EachWayToFailHasItsKind) {
    Port closed(Port::closed), silent(Port::silent), full(Port::full);
    ScriptServer reset(cut_mid_body(true)), cut(cut_mid_body(false));
    ScriptServer plain(answer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
    ScriptServer no_http(answer("SPEAK HTTP? NO\r\n\r\n"));
    ScriptServer two_lengths(answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"));
    struct Case {
        const char *why;
        Request rq;
        int kind;
    };
    Request stalled{"GET", silent.url()};
    stalled.stall_ms = 300;
    Request slow_connect{"GET", full.url()};
    slow_connect.connect_timeout_ms = 300;
    Request whole{"GET", silent.url()};
    whole.timeout_ms = 300;
    Request cancelled{"GET", silent.url()};
    cancelled.cancelled = [] { return true; };
    Case cases[] = {
        {"unknown host", {"GET", "http://no-such-host.invalid/dav/"}, TAVRIK_HTTP_FAIL_DNS},
        {"refused", {"GET", closed.url()}, TAVRIK_HTTP_FAIL_CONNECT},
        {"TLS to a plain server", {"GET", plain.url("/").replace(0, 4, "https")}, TAVRIK_HTTP_FAIL_TLS},
        {"connect timeout", slow_connect, TAVRIK_HTTP_FAIL_TIMEOUT},
        {"stall", stalled, TAVRIK_HTTP_FAIL_TIMEOUT},
        {"whole exchange", whole, TAVRIK_HTTP_FAIL_TIMEOUT},
        {"reset mid-body", {"GET", reset.url("/")}, TAVRIK_HTTP_FAIL_RESET},
        {"closed mid-body", {"GET", cut.url("/")}, TAVRIK_HTTP_FAIL_RESET},
        {"no HTTP", {"GET", no_http.url("/")}, TAVRIK_HTTP_FAIL_PROTOCOL},
        {"two lengths", {"GET", two_lengths.url("/")}, TAVRIK_HTTP_FAIL_PROTOCOL},
        {"cancel", cancelled, TAVRIK_HTTP_FAIL_CANCELLED},
        {"no such scheme", {"GET", "file:///etc/passwd"}, TAVRIK_HTTP_FAIL_OTHER},
        {"refused unsent", {"GET X", silent.url()}, TAVRIK_HTTP_FAIL_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        expect_failure(c.rq, c.kind);
    }
}

TEST_F(EngineFailureKinds, ASlowButSteadyAnswerIsNoStall) {
    // A byte every 50 ms for a second, under a stall limit of 400 ms.
    ScriptServer trickle([](int fd, int) {
        read_head(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n");
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            send_all(fd, "t");
        }
    });
    Request rq{"GET", trickle.url("/")};
    rq.stall_ms = 400;
    Exchange ex = go(rq);
    EXPECT_EQ(ex.rc, 0) << ex.err;
    EXPECT_EQ(ex.body, std::string(20, 't'));
    EXPECT_EQ(ex.failure, TAVRIK_HTTP_FAIL_NONE);
}

TEST_F(EngineFailureKinds, AnUntrustedCertificateIsATlsFailure) {
    ServerOptions o;
    o.script = "start-nginx.sh";
    o.name = "kinds-tls";
    o.tls = true;
    LoopbackServer server = start_server(o);
    ASSERT_EQ(server.error, "");
    // The engine trusts only the system's store, which lacks the test CA.
    expect_failure({"GET", server.url}, TAVRIK_HTTP_FAIL_TLS);
    stop_server(&server);
}

TEST_F(EngineFailureKinds, AnAnswerOrAStopIsNoFailure) {
    CannedServer server({"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
                         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x')});
    Exchange missing = go({"GET", server.url("/a")});
    EXPECT_EQ(missing.rc, 0);
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.failure, TAVRIK_HTTP_FAIL_NONE);
    Request stop{"GET", server.url("/b")};
    stop.stop_at_body = 0;
    Exchange stopped = go(stop);
    EXPECT_EQ(stopped.rc, 0);
    EXPECT_EQ(stopped.failure, TAVRIK_HTTP_FAIL_NONE);
}

TEST_F(EngineFailureKinds, AFirstReleaseRecordGetsNoKind) {
    Port closed(Port::closed);
    Request rq{"GET", closed.url()};
    rq.record_size = TAVRIK_HTTP_REQUEST_SIZE_V1;
    Exchange ex = go(rq);
    EXPECT_NE(ex.rc, 0);
    EXPECT_EQ(ex.failure, -1) << "written past the record";
}

}  // namespace
