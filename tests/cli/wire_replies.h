// Exact answers for the tool's wire tests: whole replies (the connection
// closed after each), a file's Depth 0 PROPFIND answer, ranged parts, and a
// header read back from a raw request.
#ifndef KOLV_TEST_CLI_WIRE_REPLIES_H
#define KOLV_TEST_CLI_WIRE_REPLIES_H

#include <string>

inline std::string reply(const std::string &status, const std::string &headers,
                         const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// A Depth 0 answer describing the file /dav/f.bin; size -1 gives none.
inline std::string file_stat_reply(long long size, const std::string &etag = "\"e1\"")
{
    std::string length =
        size < 0 ? "" : "<D:getcontentlength>" + std::to_string(size) + "</D:getcontentlength>";
    return reply("207 Multi-Status", "Content-Type: text/xml\r\n",
                 "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                 "<D:href>/dav/f.bin</D:href><D:propstat><D:prop><D:resourcetype/>" +
                     length +
                     "<D:getlastmodified>Fri, 01 Mar 2024 12:00:00 GMT</D:getlastmodified>"
                     "<D:getetag>" +
                     etag +
                     "</D:getetag></D:prop>"
                     "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                     "</D:multistatus>");
}

inline std::string partial(long long first, const std::string &body, const std::string &total)
{
    return reply("206 Partial Content",
                 "Content-Range: bytes " + std::to_string(first) + "-" +
                     std::to_string(first + (long long)body.size() - 1) + "/" + total + "\r\n",
                 body);
}

// The value of header name in a raw request, "" when absent.
inline std::string header_of(const std::string &request, const std::string &name)
{
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

#endif
