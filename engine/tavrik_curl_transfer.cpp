#include "tavrik_curl_transfer.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <new>

namespace tavrik_curl_detail {

namespace {

// The longest the loop waits for the network before it looks at cancel
// again: well inside the 50 ms the engine promises, at a cost of at most 50
// wake-ups a second of an idle transfer (about 2 ms of CPU a second; a busy
// one wakes for its data anyway). Without cancelled() the loop waits as
// long as curl's own loop does, or until a stall is due.
constexpr int kCancelPollMs = 20;
constexpr int kIdlePollMs = 1000;

using Clock = std::chrono::steady_clock;

extern "C" size_t on_curl_header(char *p, size_t size, size_t n, void *u)
{
    auto *t = static_cast<Transfer *>(u);
    t->moved += size * n;
    try {
        return t->response.header_line(p, size * n) ? size * n : 0;
    } catch (const std::bad_alloc &) {
        t->response.out_of_memory();
        return 0;
    }
}

extern "C" size_t on_curl_body(char *p, size_t size, size_t n, void *u)
{
    auto *t = static_cast<Transfer *>(u);
    if (t->pending && !t->pending->empty() && !t->pending->fits(size * n) &&
        !t->response.stopped()) {
        // Curl keeps the piece and hands it over again once unpaused.
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->moved += size * n;
    return t->response.body(p, size * n) ? size * n : CURL_WRITEFUNC_ERROR;
}

// Curl calls this between the pieces of a busy transfer, where the loop
// below does not get to look.
extern "C" int on_curl_progress(void *u, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(u);
    return t->response.drain_overdue() || t->cancel_asked() ? 1 : 0;
}

// The connection is ready and the request about to go out. On a kept
// connection, bytes that arrived while it sat idle would be read as this
// request's answer: the transfer is abandoned before it sends anything, to
// be made again on a new connection.
extern "C" int on_curl_prereq(void *u, char *, char *, int peer_port, int local_port)
{
    auto *t = static_cast<Transfer *>(u);
    t->connected = true;
    long made = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK && made == 0 &&
        t->sockets.unread_bytes(local_port, peer_port)) {
        t->cause = Cause::stale_connection;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

extern "C" size_t on_curl_read(char *buf, size_t size, size_t n, void *u)
{
    auto *t = static_cast<Transfer *>(u);
    if (t->cancel_asked()) {
        return CURL_READFUNC_ABORT;
    }
    int64_t got = t->body->read(buf, size * n);
    if (got < 0) {
        t->cause = Cause::body_source;
        return CURL_READFUNC_ABORT;
    }
    t->moved += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

// Curl starts the body over where it has to send the request again on its
// own (its own authentication rounds, a kept connection that died under the
// first bytes).
extern "C" int on_curl_seek(void *u, curl_off_t offset, int origin)
{
    auto *t = static_cast<Transfer *>(u);
    if (offset != 0 || origin != SEEK_SET) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (t->body->rewind()) {
        return CURL_SEEKFUNC_OK;
    }
    t->cause = Cause::body_source;
    return CURL_SEEKFUNC_FAIL;
}

}  // namespace

size_t Pending::take(void *buf, size_t n)
{
    size_t k = end - taken < n ? end - taken : n;
    memcpy(buf, bytes + taken, k);
    taken += k;
    return k;
}

int Pending::append(void *user, const void *data, size_t n)
{
    auto *p = static_cast<Pending *>(user);
    auto *d = static_cast<const char *>(data);
    size_t k = p->direct_cap - p->direct_len < n ? p->direct_cap - p->direct_len : n;
    if (k > 0) {
        memcpy(p->direct + p->direct_len, d, k);
        p->direct_len += k;
    }
    d += k;
    n -= k;
    if (n == 0) {
        return 0;
    }
    if (p->empty()) {
        p->taken = p->end = 0;
    }
    if (n > p->capacity - p->end) {
        p->overflow = true;
        return 1;
    }
    memcpy(p->bytes + p->end, d, n);
    p->end += n;
    return 0;
}

int64_t BodySource::read(char *buf, size_t n)
{
    int64_t rest = rq_.body_size - sent_;
    if (rest <= 0) {
        return 0;
    }
    size_t want = static_cast<uint64_t>(rest) < n ? static_cast<size_t>(rest) : n;
    int64_t got = rq_.read_body(rq_.body_user, buf, want);
    if (got < 0) {
        problem_ = "the request body's source failed";
        return -1;
    }
    if (got == 0 || static_cast<uint64_t>(got) > want) {
        problem_ = got == 0 ? "the request body's source ended before body_size bytes"
                            : "the request body's source gave more bytes than asked for";
        return -1;
    }
    sent_ += got;
    return got;
}

bool BodySource::rewind()
{
    if (sent_ == 0) {
        return true;
    }
    if (!rq_.rewind_body || rq_.rewind_body(rq_.body_user) != 0) {
        problem_ = "the request body had to be sent again and its source cannot start over";
        return false;
    }
    sent_ = 0;
    return true;
}

bool Transfer::cancel_asked()
{
    if (cause == Cause::cancelled) {
        return true;
    }
    if (cause == Cause::curl && rq.cancelled && rq.cancelled(rq.cancel_user) != 0) {
        cause = Cause::cancelled;
        return true;
    }
    return false;
}

CURLcode attach(CURL *easy, Transfer &t)
{
    t.easy = easy;
    CURLcode rc = t.sockets.attach(easy);
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy, opt, value);
        }
    };
    set(CURLOPT_HEADERFUNCTION, on_curl_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, on_curl_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_PREREQFUNCTION, on_curl_prereq);
    set(CURLOPT_PREREQDATA, &t);
    if (t.body) {
        set(CURLOPT_READFUNCTION, on_curl_read);
        set(CURLOPT_READDATA, &t);
        set(CURLOPT_SEEKFUNCTION, on_curl_seek);
        set(CURLOPT_SEEKDATA, &t);
    }
    return rc;
}

CURLcode start(const Handle &h)
{
    return curl_multi_add_handle(h.multi, h.easy) == CURLM_OK ? CURLE_OK : CURLE_FAILED_INIT;
}

void stop(const Handle &h)
{
    // Mid-transfer this abandons the exchange: curl closes an HTTP/1.x
    // connection and resets an HTTP/2 stream.
    curl_multi_remove_handle(h.multi, h.easy);
}

CURLcode drive(const Handle &h, Transfer &t, long stall_ms, bool (*enough)(const Transfer &))
{
    uint64_t seen = t.moved;
    bool was_connected = t.connected;
    Clock::time_point last = Clock::now();
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(h.multi, &running);
        if (mc == CURLM_OK && running == 0) {
            CURLcode rc = CURLE_FAILED_INIT;
            int left = 0;
            while (CURLMsg *m = curl_multi_info_read(h.multi, &left)) {
                if (m->msg == CURLMSG_DONE) {
                    rc = m->data.result;
                }
            }
            return rc;
        }
        if (mc != CURLM_OK) {
            return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        }
        if (t.cancel_asked()) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (enough && enough(t)) {
            return CURLE_AGAIN;
        }
        int wait_ms = t.rq.cancelled ? kCancelPollMs : kIdlePollMs;
        if (stall_ms > 0) {
            Clock::time_point now = Clock::now();
            if (t.moved != seen || t.connected != was_connected) {
                seen = t.moved;
                was_connected = t.connected;
                last = now;
            }
            long quiet = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            if (t.connected && quiet >= stall_ms) {
                t.cause = Cause::stalled;
                return CURLE_OPERATION_TIMEDOUT;
            }
            if (t.connected && stall_ms - quiet < wait_ms) {
                wait_ms = static_cast<int>(stall_ms - quiet);
            }
        }
        if (curl_multi_poll(h.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
    }
}

CURLcode run(const Handle &h, Transfer &t, long stall_ms)
{
    CURLcode rc = start(h);
    if (rc != CURLE_OK) {
        return rc;
    }
    rc = drive(h, t, stall_ms, nullptr);
    stop(h);
    return rc;
}

}  // namespace tavrik_curl_detail
