// What the tool's global options put on the wire, seen by a canned server on
// loopback: the user agent, custom headers and the PROPFIND body.
#include <gtest/gtest.h>

#include "canned_server.h"
#include "tool_run.h"

namespace {

std::string multistatus_reply()
{
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
        "<D:response><D:href>/dav/a.mp3</D:href><D:propstat><D:prop><D:resourcetype/>"
        "<D:getcontentlength>5</D:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CliWire, GlobalOptionsShapeTheRequest)
{
    CannedServer server({multistatus_reply()});
    ToolResult r = run_tool({"--server", server.url("/dav/"), "--user-agent", "kolv-test/1.0",
                             "--header", "X-Test:   spaced value", "--header", "X-Other: 2",
                             "--prop-list", "stat", "/a.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("size          5\n"), std::string::npos) << r.out;
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string &rq = requests[0];
    EXPECT_EQ(rq.rfind("PROPFIND /dav/a.mp3 HTTP/1.1\r\n", 0), 0u) << rq;
    EXPECT_NE(rq.find("\r\nUser-Agent: kolv-test/1.0\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("\r\nX-Test: spaced value\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("\r\nX-Other: 2\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("\r\nDepth: 0\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("<prop><resourcetype/><getcontentlength/>"), std::string::npos) << rq;
    EXPECT_EQ(rq.find("Authorization"), std::string::npos) << rq;
}

TEST(CliWire, WithoutPropListTheBodyAsksForAllProperties)
{
    CannedServer server({multistatus_reply()});
    ASSERT_EQ(run_tool({"--server", server.url("/dav/"), "stat", "/a.mp3"}).status, 0);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("<allprop/>"), std::string::npos) << requests[0];
}

TEST(CliWire, ARefusedHeaderSendsNothing)
{
    CannedServer server({multistatus_reply()});
    ToolResult r = run_tool({"--server", server.url("/dav/"), "--header", "Bad Name: x", "list"});
    EXPECT_EQ(r.status, 9) << r.err;  // KOLV_ERR_UNSAFE_PATH: a header that could split
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
