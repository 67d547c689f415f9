// An HTTP extension for tests: it records the last request exactly as the
// library built it and answers with a scripted response, delivered the way
// the engine contract says (":status" first, then the headers, then the
// body in pieces of a chosen size), honouring a callback's stop.
#ifndef KOLV_TEST_RECORDING_HTTP_H
#define KOLV_TEST_RECORDING_HTTP_H

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "http_extension.h"
#include "tavrik_http.h"

struct RecordingHttp {
    tavrik_http x;

    // The last request.
    int calls = 0;
    std::string method, url, body;
    std::vector<std::string> headers;
    bool has_user = false, has_pass = false;
    std::string user, pass;
    uint32_t struct_size = 0, flags = 0;

    // The scripted answer.
    long status = 200;
    bool send_status = true;         // deliver ":status" at all
    std::string status_text;         // when set, sent as ":status" instead of status
    long return_code = -1;           // *http_code; -1 means status
    std::vector<std::pair<std::string, std::string>> resp_headers;
    std::string resp_body;
    size_t piece = 65536;
    int fail = 0;                    // non-zero: transport failure with this return
    const char *err_text = nullptr;  // heap copy handed out through out_err

    // What happened to the answer.
    bool stopped = false;
    size_t delivered = 0;            // body bytes passed to on_body
    int freed = 0;                   // texts released through free_buf
    char *handed = nullptr;          // the last text handed out through out_err

    explicit RecordingHttp(bool with_free_buf = true)
    {
        x = http_extension(this, request, with_free_buf ? release : nullptr);
    }
    RecordingHttp(const RecordingHttp &) = delete;
    RecordingHttp &operator=(const RecordingHttp &) = delete;

    std::string header(const std::string &name) const
    {
        for (const auto &h : headers)
            if (h.compare(0, name.size() + 2, name + ": ") == 0)
                return h.substr(name.size() + 2);
        return "<none>";
    }

private:
    static void release(void *ctx, void *p)
    {
        static_cast<RecordingHttp *>(ctx)->freed++;
        free(p);
    }

    static int request(void *ctx, const tavrik_http_request *rq, long *code, char **err)
    {
        RecordingHttp *t = static_cast<RecordingHttp *>(ctx);
        t->calls++;
        t->struct_size = rq->struct_size;
        t->method = rq->method;
        t->url = rq->url;
        t->headers.assign(rq->headers, rq->headers + rq->header_count);
        t->body.assign(static_cast<const char *>(rq->body ? rq->body : ""), rq->body_len);
        t->has_user = rq->username != nullptr;
        t->user = rq->username ? rq->username : "";
        t->has_pass = rq->password != nullptr;
        t->pass = rq->password ? rq->password : "";
        t->flags = rq->flags;
        *code = 0;
        *err = t->handed = t->err_text ? strdup(t->err_text) : nullptr;
        if (t->fail)
            return t->fail;
        *code = t->return_code == -1 ? t->status : t->return_code;
        t->stopped = t->deliver(rq);
        return 0;
    }

    bool deliver(const tavrik_http_request *rq)
    {
        if (rq->on_header) {
            std::string st = status_text.empty() ? std::to_string(status) : status_text;
            if (send_status && rq->on_header(rq->user, ":status", st.c_str()))
                return true;
            for (const auto &h : resp_headers)
                if (rq->on_header(rq->user, h.first.c_str(), h.second.c_str()))
                    return true;
        }
        for (size_t at = 0; at < resp_body.size(); at += piece) {
            size_t n = std::min(piece, resp_body.size() - at);
            delivered += n;
            if (rq->on_body(rq->user, resp_body.data() + at, n))
                return true;
        }
        return false;
    }
};

#endif
