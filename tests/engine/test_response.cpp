// The engine's response assembler, fed the way curl feeds it: header lines
// of every response of a transfer (interim and authentication rounds
// included), then body pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrik_curl_response.h"

using tavrik_curl_detail::Response;

namespace {

// Both callbacks append to the one list, so comparing it checks the order between headers and body
// pieces as well as their content.
struct Recorder {
    std::vector<std::string> events;  // "name=value" or "body:bytes"
    // The default -1 matches no index, so a recorder left alone never asks to stop.
    int stop_at = -1;                 // index of the event that asks to stop

    // Records the event before deciding, so the event that asks to stop is itself in the list:
    // with stop_at 2, the third call returns 1 and the list holds three entries.
    int next(std::string e) {
        events.push_back(std::move(e));
        return static_cast<int>(events.size()) - 1 == stop_at ? 1 : 0;
    }
    // Static because the request takes plain function pointers; the recorder comes back through
    // the user pointer that request_for sets.
    static int header(void *u, const char *n, const char *v) {
        return static_cast<Recorder *>(u)->next(std::string(n) + "=" + v);
    }
    // The piece comes as pointer and length with no terminator, so the string is built from the
    // length and may hold NUL bytes.
    static int body(void *u, const void *d, size_t n) {
        return static_cast<Recorder *>(u)->next("body:" + std::string(static_cast<const char *>(d), n));
    }
};

// The request keeps a bare pointer to r, so the recorder must outlive the request and whatever
// calls its callbacks. Value initialization leaves the fields not set here at zero or null.
tavrik_http_request request_for(Recorder &r, bool with_header_callback = true) {
    tavrik_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.on_header = with_header_callback ? Recorder::header : nullptr;
    rq.on_body = Recorder::body;
    rq.user = &r;
    return rq;
}

// Feeds lines; an entry beginning with "body:" is a body piece, "finish" ends
// the transfer. Returns false at the first step the assembler refused.
bool feed(Response &resp, const std::vector<std::string> &steps) {
    // Steps after a refusal are not fed, so a test that wants the transfer ended after one calls
    // finish() itself. The "finish" step has no result and cannot make this return false, which
    // lets a case list it twice.
    for (const std::string &s : steps) {
        if (s == "finish") {
            resp.finish();
        } else if (s.rfind("body:", 0) == 0) {
            // Skips the five characters of "body:", so "body:ab" hands over the two bytes "ab".
            if (!resp.body(s.data() + 5, s.size() - 5)) {
                return false;
            }
        } else if (!resp.header_line(s.data(), s.size())) {
            return false;
        }
    }
    return true;
}

// One transfer: the steps to feed, then the exact events and the status expected from them. Two of
// the later tests declare a local Case of their own that hides this one.
struct Case {
    const char *name;
    std::vector<std::string> steps;
    std::vector<std::string> events;
    long status;
};

// The status arrives as a header event named ":status", ahead of the real headers. In the first
// case the 100 leaves no trace, and the 201 gives ":status=201", "Location=/a" and the two body
// pieces unmerged. In the case on header forms, blanks before a value go but the one after "v"
// stays, a folded line joins with a single blank ("one two"), a line without a colon is dropped,
// and a bare LF ends a line as well as CRLF does.
TEST(EngineResponse, DeliversOnlyTheFinalResponseStatusFirst) {
    const Case cases[] = {
        {"interim 100 before the answer",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Location: /a\r\n",
          "\r\n", "body:ab", "body:c", "finish"},
         {":status=201", "Location=/a", "body:ab", "body:c"},
         201},
        {"several interim responses",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 102 Processing\r\n", "X-P: 1\r\n", "\r\n",
          "HTTP/1.1 207 Multi-Status\r\n", "\r\n", "body:x"},
         {":status=207", "body:x"},
         207},
        {"authentication round without body, then the answer",
         {"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Digest realm=\"dav\"\r\n", "\r\n",
          "HTTP/1.1 200 OK\r\n", "ETag: \"1\"\r\n", "\r\n", "body:data"},
         {":status=200", "ETag=\"1\"", "body:data"},
         200},
        {"empty body: released when the transfer ends, once",
         {"HTTP/1.1 204 No Content\r\n", "Date: x\r\n", "\r\n", "finish", "finish"},
         {":status=204", "Date=x"},
         204},
        {"header forms: blanks after the colon, empty value, folding, junk",
         {"HTTP/1.1 200 OK\r\n", "A:   v \r\n", "B:\r\n", "C: one\r\n", "\t two\r\n",
          "no colon here\r\n", "D:x\n", "\r\n", "finish"},
         {":status=200", "A=v ", "B=", "C=one two", "D=x"},
         200},
        {"trailers after the body are not headers of the answer",
         {"HTTP/1.1 200 OK\r\n", "\r\n", "body:1", "X-Trailer: t\r\n", "\r\n", "finish"},
         {":status=200", "body:1"},
         200},
        {"HTTP/2 status line", {"HTTP/2 404 \r\n", "content-type: text/html\r\n", "\r\n", "finish"},
         {":status=404", "content-type=text/html"},
         404},
        {"final 401 after a refused round is delivered",
         {"HTTP/1.1 401 Unauthorized\r\n", "\r\n", "HTTP/1.1 401 Unauthorized\r\n",
          "WWW-Authenticate: Basic realm=\"dav\"\r\n", "\r\n", "body:no"},
         {":status=401", "WWW-Authenticate=Basic realm=\"dav\"", "body:no"},
         401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        tavrik_http_request rq = request_for(r);
        Response resp(rq, false);
        EXPECT_TRUE(feed(resp, c.steps));
        // Whole lists are compared, so an extra event, such as a header of an interim response or
        // a trailer, fails the case too.
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(resp.status(), c.status);
        EXPECT_FALSE(resp.stopped());
    }
}

// Without a stop the events would be the status, A, B and then the two body pieces, so stop_at 0
// to 2 stops on the status or a header and 3 on the first body piece. The answer names no length,
// so the rest is refused rather than drained, and feed returns false. The finish() afterwards must
// add no event, and the status stays readable.
TEST(EngineResponse, ACallbackStopEndsEverything) {
    const std::vector<std::string> steps = {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B: 2\r\n", "\r\n",
                                            "body:one", "body:two", "finish"};
    for (int stop_at = 0; stop_at < 4; ++stop_at) {
        SCOPED_TRACE(stop_at);
        Recorder r;
        r.stop_at = stop_at;
        tavrik_http_request rq = request_for(r);
        Response resp(rq, false);
        EXPECT_FALSE(feed(resp, steps));
        resp.finish();
        EXPECT_EQ(r.events.size(), static_cast<size_t>(stop_at + 1));
        EXPECT_TRUE(resp.stopped());
        EXPECT_EQ(resp.status(), 200);
    }
}

// A null on_header is allowed: the status is still parsed and kept, it just is not reported as an
// event.
TEST(EngineResponse, WithoutHeaderCallbackTheBodyStillFlows) {
    Recorder r;
    tavrik_http_request rq = request_for(r, false);
    Response resp(rq, false);
    EXPECT_TRUE(feed(resp, {"HTTP/1.1 206 Partial Content\r\n", "\r\n", "body:xy"}));
    EXPECT_EQ(r.events, std::vector<std::string>{"body:xy"});
    EXPECT_EQ(resp.status(), 206);
}

// With true as its second argument, the assembler keeps a 401 from the callbacks and reports it
// through wants_retry() and challenged(), with status() still 0. That leaves the caller free to
// send the request again without the user having seen a first answer. It holds whether the
// transfer closes with a body piece or with finish(), and even when the 401 carries no
// WWW-Authenticate line.
TEST(EngineResponse, RefusedRememberedSchemeIsHeldBackForARetry) {
    const std::vector<std::vector<std::string>> transfers = {
        {"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Digest x\r\n", "\r\n", "body:page"},
        {"HTTP/1.1 401 Unauthorized\r\n", "\r\n", "finish"},
    };
    for (const auto &steps : transfers) {
        Recorder r;
        tavrik_http_request rq = request_for(r);
        Response resp(rq, true);
        // The result is left unchecked on purpose: only the state afterwards matters here, not
        // whether the error page's body was accepted.
        feed(resp, steps);
        EXPECT_TRUE(resp.wants_retry());
        EXPECT_TRUE(resp.challenged());
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(resp.status(), 0);
    }
    // Any other answer goes through as usual.
    Recorder r;
    tavrik_http_request rq = request_for(r);
    Response resp(rq, true);
    EXPECT_TRUE(feed(resp, {"HTTP/1.1 403 Forbidden\r\n", "\r\n", "finish"}));
    EXPECT_FALSE(resp.wants_retry());
    EXPECT_EQ(r.events, std::vector<std::string>{":status=403"});
}

// A junk line is 8 + 1000 + 2 = 1010 bytes, so 400 of them come to 404,000 bytes and must cross
// the limit, while 200 of them, 202,000 bytes, must fit.
TEST(EngineResponse, EndlessHeadersAreRefused) {
    Recorder r;
    tavrik_http_request rq = request_for(r);
    Response resp(rq, false);
    ASSERT_TRUE(resp.header_line("HTTP/1.1 200 OK\r\n", 17));
    std::string line = "X-Junk: " + std::string(1000, 'j') + "\r\n";
    bool accepted = true;
    // Stops at the first refusal, so accepted stays false and no line is fed after it.
    for (int i = 0; i < 400 && accepted; ++i) {
        accepted = resp.header_line(line.data(), line.size());
    }
    EXPECT_FALSE(accepted);
    ASSERT_NE(resp.problem(), nullptr);
    EXPECT_STREQ(resp.problem(), "response headers too large");
    EXPECT_TRUE(r.events.empty());
    // A new response (after a 1xx) starts its own count.
    Response fresh(rq, false);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(fresh.header_line(line.data(), line.size()));
    }
    // The status line restarts the count. This response object takes in 400 junk lines and one
    // status line in total, as much as was refused above, and passes only because they are split
    // 200 and 200.
    ASSERT_TRUE(fresh.header_line("HTTP/1.1 200 OK\r\n", 17));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(fresh.header_line(line.data(), line.size()));
    }
}

}  // namespace

namespace {

// When the remaining length is known and small, reading it off lets the transfer run to its end
// instead of being aborted. With Content-Length 100000 and a stop at index 2, which is "abc",
// 99,997 bytes remain and are drained; with 100000000 the rest is too large. Without a length the
// rest cannot be bounded, and for HTTP/2 even three remaining bytes are not drained.
TEST(EngineResponse, AStopWithASmallRestDrainsItSilently) {
    struct Case {
        const char *name;
        std::vector<std::string> head;
        int stop_at;          // event index of the stop
        bool drains;          // the rest is read (and dropped) instead of aborting
    } cases[] = {
        {"body complete at the stop", {"HTTP/1.1 206 Partial Content\r\n", "Content-Length: 6\r\n"}, 2, true},
        {"small rest", {"HTTP/1.1 200 OK\r\n", "Content-Length: 100000\r\n"}, 2, true},
        {"stop on a header", {"HTTP/1.1 200 OK\r\n", "Content-Length: 100000\r\n"}, 0, true},
        {"rest over the bound", {"HTTP/1.1 200 OK\r\n", "Content-Length: 100000000\r\n"}, 2, false},
        {"no length", {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n"}, 2, false},
        {"HTTP/2 resets only the stream", {"HTTP/2 206\r\n", "content-length: 6\r\n"}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.stop_at = c.stop_at;
        tavrik_http_request rq = request_for(r);
        Response resp(rq, false);
        std::vector<std::string> steps = c.head;
        steps.insert(steps.end(), {"\r\n", "body:abc", "body:def"});
        // While draining, body() keeps accepting pieces, so feed returns true although the
        // callback asked to stop; otherwise the piece is refused and feed returns false.
        EXPECT_EQ(feed(resp, steps), c.drains);
        EXPECT_TRUE(resp.stopped());
        EXPECT_EQ(resp.draining(), c.drains);
        EXPECT_EQ(r.events.size(), static_cast<size_t>(c.stop_at + 1)) << "nothing after the stop";
        resp.finish();
        // Ending the transfer after the stop must not release anything either, for instance the
        // headers left over when the stop fell on the status.
        EXPECT_EQ(r.events.size(), static_cast<size_t>(c.stop_at + 1));
    }
}

// Lengths that disagree are refused whether they come on two lines or as a list on one. The body
// piece has five bytes, matching the first length, so the refusal comes from the conflict and not
// from a body of the wrong size.
TEST(EngineResponse, ConflictingContentLengthsAreRefusedBeforeAnythingIsReleased) {
    const std::vector<std::vector<std::string>> refused = {
        {"Content-Length: 5\r\n", "Content-Length: 10000\r\n"},
        {"Content-Length: 5,10000\r\n"},
    };
    for (const auto &lines : refused) {
        Recorder r;
        tavrik_http_request rq = request_for(r);
        Response resp(rq, false);
        std::vector<std::string> steps = {"HTTP/1.1 200 OK\r\n"};
        steps.insert(steps.end(), lines.begin(), lines.end());
        steps.insert(steps.end(), {"\r\n", "body:12345"});
        EXPECT_FALSE(feed(resp, steps));
        ASSERT_NE(resp.problem(), nullptr);
        EXPECT_TRUE(r.events.empty());
    }
    // Each response of a transfer has its own length: a 100 or a 401 round
    // before the answer does not conflict with it.
    Recorder r;
    tavrik_http_request rq = request_for(r);
    Response resp(rq, false);
    // The 381 belongs to the 401 round and is forgotten at the next status line. Within the 200,
    // the second line "2, 2" repeats the length 2 already given, and repeats that agree are
    // accepted.
    EXPECT_TRUE(feed(resp, {"HTTP/1.1 401 Unauthorized\r\n", "Content-Length: 381\r\n", "\r\n",
                            "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "Content-Length: 2, 2\r\n",
                            "\r\n", "body:ok"}));
    EXPECT_EQ(resp.problem(), nullptr);
}

}  // namespace
