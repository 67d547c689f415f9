// Recording a request, building file answers and delivering answers.
#include "tavrik_http_fake_answer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kolv_alloc.h"
#include "kolv_text.h"
#include "tavrik_http_collect.h"
#include "tavrik_http_util.h"

namespace kolv {

// Appends s as the inside of a JSON string. The record reaches the host,
// and every text the host gets is valid UTF-8, so a byte that starts no
// well-formed sequence becomes U+FFFD instead of being copied through.
static int json_escape(tavrik_buf *b, const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t left = strlen(s);
    while (left) {
        unsigned char c = *p;
        size_t step = 1;
        int rc;
        if (c < 0x20) {
            char e[8];
            snprintf(e, sizeof e, "\\u%04x", c);
            rc = tavrik_buf_adds(b, e);
        } else if (c == '"' || c == '\\') {
            unsigned char e[2] = {'\\', c};
            rc = tavrik_buf_add(b, e, 2);
        } else if (c < 0x80) {
            rc = tavrik_buf_addc(b, c);
        } else if ((step = kolv_utf8_seq(p, left)) != 0) {
            rc = tavrik_buf_add(b, p, step);
        } else {
            // kolv_utf8_seq() has just set step to 0. Without this reset the loop would stay on
            // the bad byte forever; with it, one byte is skipped for each replacement character.
            step = 1;
            rc = tavrik_buf_adds(b, "\xEF\xBF\xBD");
        }
        if (rc)
            return -1;
        p += step;
        left -= step;
    }
    return 0;
}

// The result is the buffer's own storage, handed to the caller to free. fake_request() builds it
// before prepare() takes the lock and stores it as the last request.
char *fake_record(const tavrik_http_request *rq)
{
    tavrik_buf b = {};
    bool bad = tavrik_buf_adds(&b, "{\"method\":\"") || json_escape(&b, rq->method) ||
               tavrik_buf_adds(&b, "\",\"url\":\"") || json_escape(&b, rq->url) ||
               tavrik_buf_adds(&b, "\",\"headers\":[");
    size_t nh = rq->headers ? rq->header_count : 0;
    for (size_t i = 0; i < nh && !bad; i++) {
        const char *h = rq->headers[i];
        bad = (i && tavrik_buf_addc(&b, ',')) || tavrik_buf_addc(&b, '"') ||
              json_escape(&b, h ? h : "") || tavrik_buf_addc(&b, '"');
    }
    // The size check comes first because a caller's shorter struct may end before read_body. A
    // streamed body's length is in body_size, not body_len.
    bool streamed = TAVRIK_HTTP_REACHES(rq, tavrik_http_request, body_user) && rq->read_body;
    // The longest tail is 54 characters, with a 20-digit length and "false", so it is never cut.
    char tail[64];
    snprintf(tail, sizeof tail, "],\"body_len\":%llu,\"credentials\":%s}",
             (unsigned long long)(streamed ? (uint64_t)rq->body_size : rq->body_len),
             rq->username ? "true" : "false");
    // A cut record would not be JSON at all; none is better.
    if (bad || tavrik_buf_adds(&b, tail)) {
        tavrik_buf_free(&b);
        return nullptr;
    }
    return (char *)b.p;
}

// Expects a zero-filled: the 416, HEAD and empty-file paths return without setting body or
// body_len, and delivery then sends headers only.
void fake_file_answer(const fake_bytes *file, int range_support, const tavrik_http_request *rq,
                      fake_answer *a)
{
    const size_t len = file ? file->n : 0;
    const unsigned long long size = len;
    // An empty file gives end = -1. Without a range that means no body; with one, any start is at
    // or past size and gets 416.
    long long start = 0, end = (long long)len - 1;
    a->code = 200;
    a->headers = a->fixed;
    snprintf(a->fixed, sizeof a->fixed, "Content-Length: %lu\nAccept-Ranges: bytes\n",
             (unsigned long)len);
    const char *v = range_support ? tavrik_header_get(rq, "Range") : nullptr;
    if (v && strncmp(v, "bytes=", 6) == 0) {
        const char *p = v + 6;
        // A suffix range or a negative start would point before the file:
        // such ranges are refused rather than served.
        bool no_start = !(*p >= '0' && *p <= '9');
        char *e;
        start = strtoll(p, &e, 10);
        // With no digits after the dash, as in "bytes=4-", end keeps the last byte of the file.
        if (*e == '-' && e[1])
            end = strtoll(e + 1, nullptr, 10);
        // For a 10-byte file, "bytes=4-20" is refused when range_support is 2; otherwise end is
        // clamped to 9 and 6 bytes go out as 206. Numbers too large for strtoll saturate, so a
        // huge start is refused as well.
        if (no_start || end < start || (unsigned long long)start >= size ||
            (range_support == 2 && (unsigned long long)end >= size)) {
            a->code = 416;
            snprintf(a->fixed, sizeof a->fixed, "Content-Range: bytes */%lu\n", (unsigned long)len);
            return;
        }
        if ((unsigned long long)end >= size)
            end = (long long)len - 1;
        a->code = 206;
        snprintf(a->fixed, sizeof a->fixed,
                 "Content-Range: bytes %lld-%lld/%lu\nContent-Length: %lld\n", start, end,
                 (unsigned long)len, end - start + 1);
    }
    // HEAD keeps the code and length headers of the matching GET. The second test also keeps a
    // null file from being dereferenced below.
    if (strcmp(rq->method, "HEAD") == 0 || end < start)
        return;
    a->body_len = (size_t)(end - start + 1);
    a->body = file->data() + start;
}

// ":status" and the header lines; 1 when a callback asked to stop.
static int send_head(const tavrik_http_request *rq, const fake_answer *a)
{
    if (!rq->on_header)
        return 0;
    char st[24];
    snprintf(st, sizeof st, "%ld", a->code);
    if (rq->on_header(rq->user, ":status", st))
        return 1;
    for (const char *p = a->headers ? a->headers : ""; *p;) {
        const char *e = strchr(p, '\n');
        if (!e)
            e = p + strlen(p);
        const char *colon = (const char *)memchr(p, ':', (size_t)(e - p));
        if (colon) {
            size_t nl = (size_t)(colon - p);
            const char *v = colon + 1;
            while (v < e && *v == ' ')
                v++;
            size_t vl = (size_t)(e - v);
            if (vl && v[vl - 1] == '\r')
                vl--;
            // A line that does not fit the local arrays with its NUL is skipped whole rather than
            // cut; later lines are still sent.
            if (nl <= 127 && vl <= 511) {
                char name[128], value[512];
                memcpy(name, p, nl);
                name[nl] = '\0';
                memcpy(value, v, vl);
                value[vl] = '\0';
                if (rq->on_header(rq->user, name, value))
                    return 1;
            }
        }
        // A last line without a newline leaves e on the final NUL, which ends the loop.
        p = *e ? e + 1 : e;
    }
    return 0;
}

static void pause_between_chunks(void)
{
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

// The caller's cancel, asked between the pieces of a dripping answer.
static bool cancelled(const tavrik_http_request *rq)
{
    return TAVRIK_HTTP_REACHES(rq, tavrik_http_request, cancel_user) && rq->cancelled &&
           rq->cancelled(rq->cancel_user);
}

int fake_deliver(const tavrik_http_request *rq, const fake_answer *a)
{
    // A stop asked for by a callback returns 0, so fake_request() still reports the answer's code;
    // -1 is kept for cancellation.
    if (send_head(rq, a) || !rq->on_body)
        return 0;
    const size_t piece = a->drip ? 64 : 65536;
    int chunk = 0;
    for (size_t at = 0; at < a->body_len; at += piece) {
        size_t n = a->body_len - at < piece ? a->body_len - at : piece;
        if (rq->on_body(rq->user, a->body + at, n))
            return 0;
        if (!a->drip)
            continue;
        // A dropped drip ends like a complete answer with a short body.
        if (a->drop_after > 0 && ++chunk >= a->drop_after)
            return 0;
        // No pause follows the last piece: 130 bytes go out as 64, 64 and 2 with two pauses.
        // Asking again after the pause catches a cancel made during it before more data is sent.
        if (at + n < a->body_len) {
            if (cancelled(rq))
                return -1;
            pause_between_chunks();
            if (cancelled(rq))
                return -1;
        }
    }
    return 0;
}

// Frees own_headers and not headers, which may point to fixed or to a literal. After this, headers
// must not be read.
void fake_answer_free(fake_answer *a)
{
    kolv_free(a->own_headers);
    a->own_headers = nullptr;
}

}  // namespace kolv
