// list against scripted servers: a file listed as ls lists one, as Apache
// and nginx answer for it, and the bounds of a tree walk on a tree without
// end.
#include <gtest/gtest.h>

#include <algorithm>

#include "canned_server.h"
#include "tool_run.h"
#include "wire_replies.h"

namespace {

// Each test starts a CannedServer whose replies are computed from the request, runs the tool's
// list or get against it, and checks exit status, stdout and stderr. target_of takes the path out
// of the request, entry describes one resource, and multistatus wraps such entries into the 207
// reply that the walk reads. Some tests also count the requests the server saw, which shows where
// a walk stopped. Those counts follow from the width of the tree, so changing a width or a bound
// means working them out again.
std::string multistatus(const std::string &responses)
{
    return reply("207 Multi-Status", "Content-Type: text/xml\r\n",
                 "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
                     "</D:multistatus>");
}

// One response of a multistatus: a folder (its href ends in "/") or a file
// of 5 bytes.
std::string entry(const std::string &href)
{
    // The trailing slash alone decides the kind: "/dav/empty/" becomes a collection without a
    // length, "/dav/docs/a.txt" a file of 5 bytes. The href must not be empty, since back() needs
    // a character, and it goes into the XML unescaped, so it must not hold "&" or "<".
    bool folder = href.back() == '/';
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (folder ? "<D:collection/>" : "") + "</D:resourcetype>" +
           (folder ? "" : "<D:getcontentlength>5</D:getcontentlength>") +
           "<D:getlastmodified>Fri, 01 Mar 2024 12:00:00 GMT</D:getlastmodified></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The request line's target of a raw request.
std::string target_of(const std::string &request)
{
    // "PROPFIND /dav/docs/a.txt HTTP/1.1" gives "/dav/docs/a.txt", the text between the first two
    // spaces. Without a space, npos + 1 wraps to 0 and the whole request comes back.
    size_t from = request.find(' ') + 1;
    return request.substr(from, request.find(' ', from) - from);
}

TEST(CliListing, AFileIsListedAlone)
{
    // Both responders hold this string by reference, so it has to outlive the cases and the
    // servers made from them.
    const std::string file = multistatus(entry("/dav/docs/a.txt"));
    struct Case {
        const char *server;
        CannedServer::Responder answer;
    } cases[] = {
        // The folder form of a file's path is not found; the file is.
        {"apache",
         [&](const std::string &rq) {
             return target_of(rq) == "/dav/docs/a.txt" ? file : reply("404 Not Found", "", "");
         }},
        // Either form describes the file.
        {"nginx", [&](const std::string &) { return file; }},
    };
    for (const Case &c : cases) {
        CannedServer server(c.answer);
        // A file has nothing below it, so -R must print the same single row as a plain list.
        for (bool recursive : {false, true}) {
            std::vector<std::string> args = {"--server", server.url("/dav/"), "list",
                                             "/docs/a.txt"};
            if (recursive)
                args.push_back("-R");
            ToolResult r = run_tool(args);
            ASSERT_EQ(r.status, 0) << c.server << ": " << r.err;
            EXPECT_EQ(r.out, "TYPE  SIZE  MODIFIED          NAME\n"
                             "file     5  2024-03-01 12:00  a.txt\n")
                << c.server;
        }
        ToolResult json =
            run_tool({"--server", server.url("/dav/"), "list", "--json", "/docs/a.txt"});
        ASSERT_EQ(json.status, 0) << c.server << ": " << json.err;
        // The comma belongs to the search: without it a count of 10 or 12 would pass too.
        EXPECT_NE(json.out.find("\"count\":1,"), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"name\":\"a.txt\""), std::string::npos) << json.out;
    }
}

TEST(CliListing, AnEmptyFolderStaysEmptyAndAMissingPathIsNamedAsAsked)
{
    CannedServer server([](const std::string &rq) {
        std::string target = target_of(rq);
        // The answer holds only the folder's own entry. The tool must recognise it as the folder
        // asked for, not show it as a child, so just the header line is printed.
        if (target == "/dav/empty/" || target == "/dav/empty")
            return multistatus(entry("/dav/empty/"));
        if (target == "/dav/docs/a.txt")
            return multistatus(entry("/dav/docs/a.txt"));
        return reply("404 Not Found", "", "");
    });
    ToolResult empty = run_tool({"--server", server.url("/dav/"), "list", "/empty"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "TYPE  SIZE  MODIFIED          NAME\n");

    struct Case {
        std::vector<std::string> command;
        const char *says;
    } cases[] = {
        {{"list", "/none"}, "kolv: list /none: PROPFIND /none: HTTP 404 Not Found\n"},
        // A trailing "/" asks for a folder; the file of that name is not one.
        {{"list", "/docs/a.txt/"},
         "kolv: list /docs/a.txt/: PROPFIND /docs/a.txt/: HTTP 404 Not Found\n"},
        {{"get", "/docs/a.txt/"},
         "kolv: get /docs/a.txt/: PROPFIND /docs/a.txt/: HTTP 404 Not Found\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--server", server.url("/dav/")};
        args.insert(args.end(), c.command.begin(), c.command.end());
        ToolResult r = run_tool(args);
        // 6 is the status for a path that is not found; a usage error would give 1.
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A tree without end: every folder holds the folders d0 to d{width-1}.
std::string endless_folder(const std::string &request, int width)
{
    // The children are built on the requested path, so every answer leads one level deeper. The
    // slash is added first because entry() would otherwise describe the folder itself as a file.
    std::string self = target_of(request);
    if (self.back() != '/')
        self += '/';
    std::string responses = entry(self);
    for (int i = 0; i < width; i++)
        responses += entry(self + "d" + std::to_string(i) + "/");
    return multistatus(responses);
}

TEST(CliListing, AWalkThroughATreeWithoutEndStopsAtItsBounds)
{
    // With 20 folders in each, the walk goes down one branch, last child first. Depth limit 3
    // allows the root and three levels of d19, so 4 listings and the stat make 5 requests, and the
    // d0 in the fourth listing is refused. The default of 100 gives 101 listings in the same way.
    // Request limit 5 does not count the stat, hence 6. Entry limit 50 is passed by the third
    // listing (20, 40, 60), hence 4.
    struct Case {
        std::vector<std::string> bounds;
        const char *says;
        size_t requests;  // a stat, then one listing per folder
    } cases[] = {
        {{}, " than the depth limit of 100 (--depth-limit;", 1 + 101},
        {{"--depth-limit", "3"},
         "/d19/d19/d19/d0 lies deeper below / than the depth limit of 3",
         5},
        {{"--request-limit", "5"}, "stopped: more than 5 folders to list (--request-limit)", 6},
        {{"--entry-limit", "50"}, "stopped: more than 50 entries (--entry-limit)", 4},
    };
    for (const Case &c : cases) {
        // A new server for each case keeps requests() down to the requests of that one run.
        CannedServer server([](const std::string &rq) { return endless_folder(rq, 20); });
        std::vector<std::string> args = {"--server", server.url("/dav/"), "list", "-R", "/"};
        args.insert(args.end(), c.bounds.begin(), c.bounds.end());
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A walk that was cut short prints no partial list.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(server.requests().size(), c.requests) << r.err;
    }
}

TEST(CliListing, LongNamesMeetTheBoundOfTheirText)
{
    // Three folders of 3000-byte names: 10 entries would be allowed, not
    // their 10 KiB of text.
    CannedServer server([](const std::string &rq) {
        // No slash is added here, unlike in endless_folder, so this relies on the root being
        // requested as a path that ends in "/".
        std::string self = target_of(rq), responses = entry(self);
        for (char c : {'a', 'b', 'c'})
            responses += entry(self + std::string(3000, c) + "/");
        return multistatus(responses);
    });
    ToolResult r =
        run_tool({"--server", server.url("/dav/"), "list", "-R", "/", "--entry-limit", "10"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("stopped: more than 10 KiB of names, paths and warnings (--entry-limit"),
              std::string::npos)
        << r.err;
    // The stat and the root's listing. The three names come to 9000 bytes, still below 10240, but
    // their paths count as well and at least double that, so the first listing already passes the
    // bound.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CliListing, ATreeWithinTheBoundsIsListedWhole)
{
    // Two levels of two folders each, and nothing below.
    CannedServer server([](const std::string &rq) {
        std::string self = target_of(rq);
        // "/dav/" has 2 slashes, "/dav/d1/" 3 and "/dav/d1/d1/" 4, so folders on the second level
        // are the leaves.
        bool leaf = std::count(self.begin(), self.end(), '/') > 3;
        return leaf ? multistatus(entry(self)) : endless_folder(rq, 2);
    });
    // Each bound is set to exactly what the tree needs: depth 2, 1 + 2 + 4 = 7 folders to list,
    // and 2 + 4 = 6 entries. Reaching a bound must not stop the walk, only passing it.
    ToolResult r = run_tool({"--server", server.url("/dav/"), "list", "-R", "/", "--depth-limit",
                             "2", "--request-limit", "7", "--entry-limit", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The header line and one line for each of the 6 folders.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 6) << r.out;
    EXPECT_NE(r.out.find(" /d1/d1/\n"), std::string::npos) << r.out;
}

}  // namespace
