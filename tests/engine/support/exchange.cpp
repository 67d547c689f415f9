/*
 * Turns a Request into the C record the engine takes, makes the call and gathers the outcome in an
 * Exchange. The engine calls back through plain function pointers, each with a void pointer: the
 * header and body sinks get a Sink, which joins the request's stop settings to the Exchange being
 * filled, while the cancel and upload callbacks get the Request itself. These objects live on the
 * stack of perform or its caller, so the pointers hold for the length of the call.
 */
#include "exchange.h"

#include <strings.h>

namespace {

struct Sink {
    const Request *rq;
    Exchange *ex;
    int header_calls = 0;
};

int on_header(void *u, const char *name, const char *value) {
    auto *s = static_cast<Sink *>(u);
    s->ex->headers.emplace_back(name, value);
    if (s->ex->body_calls > 0) {
        s->ex->header_after_body = true;
    }
    // The entry is recorded before the stop is decided, and the count is compared before it goes
    // up: stop_at_header 2 leaves three entries, and the default -1 never matches.
    return s->header_calls++ == s->rq->stop_at_header ? 1 : 0;
}

int on_body(void *u, const void *data, size_t n) {
    auto *s = static_cast<Sink *>(u);
    s->ex->body.append(static_cast<const char *>(data), n);
    bool full = s->rq->stop_after_bytes > 0 && s->ex->body.size() >= s->rq->stop_after_bytes;
    // The increment is in the left operand of ||, so the call is counted even when full alone
    // causes the stop.
    return s->ex->body_calls++ == s->rq->stop_at_body || full ? 1 : 0;
}

int cancelled(void *u) {
    return static_cast<const Request *>(u)->cancelled() ? 1 : 0;
}

int64_t read_body(void *u, void *buf, size_t n) {
    return static_cast<const Request *>(u)->read_body(buf, n);
}

int rewind_body(void *u) {
    return static_cast<const Request *>(u)->rewind_body();
}

}  // namespace

int Exchange::status_calls() const {
    int n = 0;
    for (const auto &h : headers) {
        n += h.first == ":status";
    }
    return n;
}

std::string Exchange::header(const std::string &name) const {
    for (const auto &h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
            return h.second;
        }
    }
    return "<absent>";
}

Exchange perform(const tavrik_http *http, const Request &rq) {
    Exchange ex;
    Sink sink{&rq, &ex};
    std::vector<const char *> lines;
    for (const std::string &h : rq.headers) {
        lines.push_back(h.c_str());
    }
    tavrik_http_request r{};
    r.struct_size = sizeof r;
    r.method = rq.method.c_str();
    r.url = rq.url.c_str();
    r.headers = lines.empty() ? nullptr : lines.data();
    r.header_count = lines.size();
    r.body = rq.body.empty() ? nullptr : rq.body.data();
    r.body_len = rq.body.size();
    r.username = rq.username;
    r.password = rq.password;
    r.timeout_ms = rq.timeout_ms;
    r.connect_timeout_ms = rq.connect_timeout_ms;
    r.stall_ms = rq.stall_ms;
    r.flags = rq.method == "PROPFIND" ? TAVRIK_HTTP_FLAG_PROPFIND : 0;
    r.on_header = on_header;
    r.on_body = on_body;
    r.user = &sink;
    if (rq.cancelled) {
        r.cancelled = cancelled;
        r.cancel_user = const_cast<Request *>(&rq);
    }
    if (rq.read_body) {
        r.body_size = rq.body_size;
        r.read_body = read_body;
        r.rewind_body = rq.rewind_body ? rewind_body : nullptr;
        r.body_user = const_cast<Request *>(&rq);
    }
    r.failure = &ex.failure;
    // Replaces the size set above, so the engine is told a different record length while the
    // fields stay filled in.
    if (rq.record_size) {
        r.struct_size = rq.record_size;
    }
    // Garbage in the out-parameters: the engine must store both.
    char *err = reinterpret_cast<char *>(1);
    ex.code = -7;
    ex.rc = http->request(http->ctx, &r, &ex.code, &err);
    if (err) {
        // Copied into the Exchange first, then given back through the engine's own free_buf.
        ex.err_set = true;
        ex.err = err;
        http->free_buf(http->ctx, err);
    }
    return ex;
}
