// An HTTP extension for tests that need a sequence of different answers
// (a retry, a measurement before and after a write) or a body the fake
// cannot give: each request takes the next scripted answer and is recorded
// whole. Answers are delivered as the engine contract says (":status", the
// headers, the body in pieces) and honour a callback's stop; an answer can
// also end in a transport failure after part of its body, as a cut
// connection does. Plain C++ over tavrik_http.h, so the ABI tests can hand
// it in through kolv_set_http as well.
#ifndef KOLV_TEST_SCRIPT_HTTP_H
#define KOLV_TEST_SCRIPT_HTTP_H

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http_extension.h"
#include "tavrik_http.h"

// Byte i of a generated body: not periodic at any small power of two, so a
// window read from the wrong offset shows.
inline unsigned char pattern_byte(size_t i)
{
    return (unsigned char)((i % 251) ^ ((i / 251) * 7));
}

inline std::string pattern(size_t off, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)pattern_byte(off + i);
    return s;
}

// A multistatus answer describing the one file at href, with its content
// length unless that is -1.
inline std::string multistatus(const std::string &href, long long length)
{
    std::string len = length < 0 ? ""
                                 : "<d:getcontentlength>" + std::to_string(length) +
                                       "</d:getcontentlength>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">"
           "<d:response><d:href>" +
           href + "</d:href><d:propstat><d:prop><d:resourcetype/>" + len +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
           "</d:multistatus>";
}

struct ScriptHttp {
    struct Answer {
        long status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        size_t generated = 0;   // with an empty body: this many pattern bytes
        size_t piece = 65536;
        int fail = 0;           // non-zero: after the body, fail with this return
        std::string err;        // the failure's text (none when empty)
        std::string method;     // when set, only a request with this method takes it
    };
    struct Request {
        std::string method, url, body;
        std::vector<std::string> headers;
        std::string header(const std::string &name) const
        {
            for (const auto &h : headers)
                if (h.compare(0, name.size() + 2, name + ": ") == 0)
                    return h.substr(name.size() + 2);
            return "<none>";
        }
    };

    tavrik_http x;
    std::deque<Answer> script;      // each request takes the first that fits
    std::vector<Request> seen;      // every request, in order
    std::function<void()> on_piece; // runs after each body piece was handed over
    size_t delivered = 0;           // body bytes of the last answer handed over
    bool stopped = false;           // the last answer was stopped by a callback

    ScriptHttp()
    {
        x = http_extension(this, request, [](void *, void *p) { free(p); });
    }
    ScriptHttp(const ScriptHttp &) = delete;
    ScriptHttp &operator=(const ScriptHttp &) = delete;

    Answer &then(long status, std::vector<std::pair<std::string, std::string>> headers = {},
                 std::string body = "")
    {
        Answer a;
        a.status = status;
        a.headers = std::move(headers);
        a.body = std::move(body);
        script.push_back(a);
        return script.back();
    }

private:
    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        ScriptHttp *t = static_cast<ScriptHttp *>(ctx);
        Request q;
        q.method = rq->method;
        q.url = rq->url;
        q.headers.assign(rq->headers, rq->headers + rq->header_count);
        q.body.assign(static_cast<const char *>(rq->body ? rq->body : ""), rq->body_len);
        t->seen.push_back(q);
        *code = 0;
        *err = nullptr;
        auto it = std::find_if(t->script.begin(), t->script.end(), [&](const Answer &a) {
            return a.method.empty() || a.method == q.method;
        });
        if (it == t->script.end()) {
            *err = strdup("unscripted request");
            return -1;
        }
        Answer a = *it;
        t->script.erase(it);
        t->delivered = 0;
        t->stopped = t->deliver(rq, a);
        if (a.fail) {
            *err = a.err.empty() ? nullptr : strdup(a.err.c_str());
            return a.fail;
        }
        *code = a.status;
        return 0;
    }

    bool deliver(const tavrik_http_request *rq, const Answer &a)
    {
        if (rq->on_header) {
            if (rq->on_header(rq->user, ":status", std::to_string(a.status).c_str()))
                return true;
            for (const auto &h : a.headers)
                if (rq->on_header(rq->user, h.first.c_str(), h.second.c_str()))
                    return true;
        }
        size_t total = a.body.empty() ? a.generated : a.body.size();
        std::string piece;
        for (size_t at = 0; at < total; at += a.piece) {
            size_t n = std::min(a.piece, total - at);
            piece = a.body.empty() ? pattern(at, n) : a.body.substr(at, n);
            delivered += n;
            int stop = rq->on_body(rq->user, piece.data(), n);
            if (on_piece)
                on_piece();
            if (stop)
                return true;
        }
        return false;
    }
};

#endif
