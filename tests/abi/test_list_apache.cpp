// Listing and stat through the shared object against a real Apache httpd
// with mod_dav on 127.0.0.1, reached through a small HTTP/1.1 extension of
// the test's own. Apache answers a collection without its trailing slash
// with a 301 whose Location writes its escapes in lower case, leaves
// display names out, and encodes the hrefs of non-ASCII names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/http_extension.h"
#include "kolv.h"
#include "loopback_server.h"

namespace {

// One request per connection, Connection: close; the answer is read whole
// and handed to the callbacks as the extension contract says.
struct SocketHttp {
    tavrik_http x;
    int port = 0;

    // Passes this as the context, which request() gets back as its first argument. The object has
    // to outlive its use by the library.
    SocketHttp()
    {
        x = http_extension(this, request);
    }

private:
    // Joins the pieces of a chunked body. For "3\r\nabc\r\n0\r\n\r\n" the first line ends at 1 and
    // gives 3, three bytes are copied from 3, and the next size line starts at 1 + 2 + 3 + 2 = 8,
    // where 0 ends the loop. A body cut short returns what was gathered, since find() past the end
    // gives npos.
    static std::string dechunk(const std::string &b)
    {
        std::string out;
        size_t at = 0;
        for (;;) {
            size_t eol = b.find("\r\n", at);
            if (eol == std::string::npos)
                return out;
            size_t n = strtoul(b.c_str() + at, nullptr, 16);
            if (n == 0)
                return out;
            out.append(b, eol + 2, n);
            at = eol + 2 + n + 2;
        }
    }

    // Returns -1 when no usable answer came, with the code still 0, and 0 once a status has been
    // read, even if a callback then stops the transfer.
    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        SocketHttp *t = static_cast<SocketHttp *>(ctx);
        *code = 0;
        *err = nullptr;
        std::string url = rq->url;
        size_t path_at = url.find('/', url.find("://") + 3);
        std::string msg = std::string(rq->method) + " " + url.substr(path_at) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Length: " + std::to_string(rq->body_len) + "\r\n";
        for (size_t i = 0; i < rq->header_count; i++)
            msg += std::string(rq->headers[i]) + "\r\n";
        msg += "\r\n";
        msg.append(static_cast<const char *>(rq->body ? rq->body : ""), rq->body_len);

        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)t->port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A short write counts as a failure too, because the request is sent in one call and never
        // continued.
        if (fd < 0 || connect(fd, (sockaddr *)&sa, sizeof sa) != 0 ||
            write(fd, msg.data(), msg.size()) != (ssize_t)msg.size()) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        std::string in;
        char buf[65536];
        ssize_t n;
        // The request asks for Connection: close, so the end of the stream marks the end of the
        // answer and no length has to be tracked.
        while ((n = read(fd, buf, sizeof buf)) > 0)
            in.append(buf, (size_t)n);
        close(fd);

        size_t head_end = in.find("\r\n\r\n");
        if (head_end == std::string::npos || in.compare(0, 5, "HTTP/") != 0)
            return -1;
        // Takes the three characters after the first space: HTTP/1.1 207 gives 207. The callback
        // gets them as a header named :status, before the real ones.
        std::string status = in.substr(in.find(' ') + 1, 3);
        *code = atol(status.c_str());
        if (rq->on_header(rq->user, ":status", status.c_str()))
            return 0;
        bool chunked = false;
        // Starts after the status line. The last header line ends at head_end itself, so the next
        // position lies beyond it and the loop stops.
        for (size_t at = in.find("\r\n") + 2; at < head_end;) {
            size_t eol = in.find("\r\n", at);
            std::string line = in.substr(at, eol - at);
            at = eol + 2;
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
            chunked |= strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && value == "chunked";
            if (rq->on_header(rq->user, name.c_str(), value.c_str()))
                return 0;
        }
        std::string body = in.substr(head_end + 4);
        if (chunked)
            body = dechunk(body);
        // The whole body goes over in one call, so the callback's result needs no check: nothing
        // is left to stop.
        if (!body.empty())
            rq->on_body(rq->user, body.data(), body.size());
        return 0;
    }
};

// One Apache serves the whole suite, because starting it for every test would be slow. The server
// and the engine are therefore static, and the tests only read the tree made at the start.
class ListApache : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ServerOptions o;
        o.script = "start-apache.sh";
        o.name = "list-apache";
        server_ = start_server(o);
        // Only leaves the setup early. SetUp() compares the error with an empty string, so each
        // test then fails with the reason.
        if (!server_.error.empty())
            return;
        http_.port = server_.port();
        std::string tree = server_.tree() + "/";
        // The parent folder has to be made first. The names hold a non-ASCII letter, a space, #
        // and brackets so that the hrefs need escaping, and the files are 10 and 3 bytes long, the
        // sizes the tests expect.
        mkdir((tree + "Müsik").c_str(), 0755);
        mkdir((tree + "Müsik/Live (2023)").c_str(), 0755);
        std::ofstream(tree + "Müsik/a b#1.mp3") << "0123456789";
        std::ofstream(tree + "Müsik/Live (2023)/ü.flac") << "xyz";
    }
    static void TearDownTestSuite() { stop_server(&server_); }
    void SetUp() override
    {
        ASSERT_EQ(server_.error, "");
        ASSERT_EQ(kolv_set_http(&http_.x), 0);
        ASSERT_EQ(kolv_set_server(server_.url.c_str()), 0);
        ASSERT_EQ(kolv_set_propfind_mode(0), 0);
    }

    static LoopbackServer server_;
    static SocketHttp http_;
};

LoopbackServer ListApache::server_;
SocketHttp ListApache::http_;

TEST_F(ListApache, StatOfANonAsciiFolderWithoutItsSlashIsRetried)
{
    ASSERT_EQ(kolv_stat("/Müsik"), 0) << kolv_last_error();
    EXPECT_EQ(kolv_last_http_code(), 207);
    ASSERT_EQ(kolv_warning_count(), 1);
    EXPECT_STREQ(kolv_warning(0), "/Müsik is a collection: retried with a trailing slash");
    ASSERT_EQ(kolv_item_count(), 1);
    EXPECT_STREQ(kolv_item_path(0), "/Müsik");
    EXPECT_STREQ(kolv_item_display_name(0), "Müsik");
    EXPECT_EQ(kolv_item_is_collection(0), 1);
}

TEST_F(ListApache, ListingDecodesWhatApacheEncodes)
{
    for (int mode : {0, 1}) {
        ASSERT_EQ(kolv_set_propfind_mode(mode), 0);
        ASSERT_EQ(kolv_list("/Müsik", 1), 0) << kolv_last_error();
        // A listing asks with the trailing slash from the start, so Apache sends no redirect and
        // no retry warning appears.
        EXPECT_EQ(kolv_warning_count(), 0) << kolv_warning(0);
        ASSERT_EQ(kolv_item_count(), 2);
        // Apache's order is not fixed: find each entry by its path.
        int file = strcmp(kolv_item_path(0), "/Müsik/a b#1.mp3") == 0 ? 0 : 1;
        EXPECT_STREQ(kolv_item_path(file), "/Müsik/a b#1.mp3");
        EXPECT_STREQ(kolv_item_display_name(file), "a b#1.mp3");
        EXPECT_EQ(kolv_item_is_collection(file), 0);
        EXPECT_EQ(kolv_item_content_length(file), 10);
        // The files are made during the run, so the time is not fixed; a lower bound shows that a
        // real date in milliseconds was read and not -1.
        EXPECT_GT(kolv_item_last_modified(file), 1600000000000LL);
        EXPECT_STREQ(kolv_item_path(1 - file), "/Müsik/Live (2023)");
        EXPECT_EQ(kolv_item_is_collection(1 - file), 1);
    }
}

TEST_F(ListApache, FilesAndRefusals)
{
    ASSERT_EQ(kolv_stat("/Müsik/Live (2023)/ü.flac"), 0) << kolv_last_error();
    // A file is found at the first request, without the retry that a folder needs.
    EXPECT_EQ(kolv_warning_count(), 0);
    EXPECT_EQ(kolv_item_content_length(0), 3);
    EXPECT_STREQ(kolv_item_display_name(0), "ü.flac");

    EXPECT_EQ(kolv_stat("/Müsik/none.mp3"), KOLV_ERR_NOT_FOUND);
    EXPECT_STREQ(kolv_last_error(), "PROPFIND /Müsik/none.mp3: HTTP 404");

    // Apache refuses Depth infinity.
    EXPECT_EQ(kolv_list("/Müsik", -1), KOLV_ERR_AUTH);
    // A 403 is reported with the same code as a failed login, so only the message and the HTTP
    // code show which it was.
    EXPECT_STREQ(kolv_last_error(), "PROPFIND /Müsik: HTTP 403");
}

}  // namespace
