// The fake extension: the route table with its setters and counters, and
// the request function that answers from it.
#include "tavrik_http_fake.h"

#include <string.h>

#include "kolv_alloc.h"
#include "kolv_lock.h"
#include "tavrik_http_fake_answer.h"
#include "tavrik_http_util.h"

namespace kolv {

enum { TFK_CANNED = 0, TFK_FILE = 1, TFK_FAIL = 2, TFK_DRIPROUTE = 3 };

enum { FAKE_MAX_ROUTES = 256 };

struct route {
    char *method;
    char *url;
    int kind;
    long code;
    char *headers;
    fake_bytes *body;  // shared with the answers being delivered; null when empty
    int range_support;
    int drop_after;
    char *err;
    unsigned long calls;
};

static kolv_lock_t g_l = KOLV_LOCK_INIT;
static route *g_routes;
static int g_n;
static int g_cap;
static unsigned long g_total;
static unsigned long g_writes;
static char *g_last_req;
static char *g_last_read;  // the copy handed out by tavrik_fake_last_request()

static const char *const k_fail_default = "fake: transport failure";
static const char *const k_oom = "fake: out of memory";

static int fake_request(void *ctx, const tavrik_http_request *rq, long *http_code, char **out_err);

static void fake_free(void *, void *p)
{
    kolv_free(p);
}

// Its only wait is the pause of a dripping answer, 10 ms, around which it
// asks cancelled().
static const tavrik_http g_fake_http = {
    sizeof(tavrik_http), 1,         nullptr,
    fake_request,        fake_free, TAVRIK_HTTP_CAP_CANCEL | TAVRIK_HTTP_CAP_BODY_READER};

const tavrik_http *tavrik_http_fake(void)
{
    return &g_fake_http;
}

// Lets go of body bytes; call with g_l held unless they were never shared.
static void drop_bytes(fake_bytes *b)
{
    if (b && --b->refs == 0)
        kolv_free(b);
}

// The strings a route owns besides its key.
static void free_answer(route *r)
{
    kolv_free(r->headers);
    drop_bytes(r->body);
    kolv_free(r->err);
    r->headers = r->err = nullptr;
    r->body = nullptr;
}

void tavrik_fake_reset(void)
{
    kolv_guard g(&g_l);
    for (int i = 0; i < g_n; i++) {
        free_answer(&g_routes[i]);
        kolv_free(g_routes[i].method);
        kolv_free(g_routes[i].url);
    }
    kolv_free(g_routes);
    kolv_free(g_last_req);
    kolv_free(g_last_read);
    g_routes = nullptr;
    g_last_req = nullptr;
    g_last_read = nullptr;
    g_n = g_cap = 0;
    g_total = g_writes = 0;
}

// Call with g_l held.
static route *find(const char *method, const char *url)
{
    for (int i = 0; i < g_n; i++)
        if (strcmp(g_routes[i].url, url) == 0 && strcmp(g_routes[i].method, method) == 0)
            return &g_routes[i];
    return nullptr;
}

// The route of method and url, emptied of its answer, or a new zero-filled
// one; null when the table is full or memory is exhausted. Call with g_l held.
static route *upsert(const char *method, const char *url)
{
    route *r = find(method, url);
    if (r) {
        free_answer(r);
        return r;
    }
    if (g_n == FAKE_MAX_ROUTES)
        return nullptr;
    if (g_n == g_cap) {
        int cap = g_cap ? g_cap * 2 : 16;
        route *t = (route *)kolv_realloc(g_routes, (size_t)cap * sizeof *t);
        if (!t)
            return nullptr;
        g_routes = t;
        g_cap = cap;
    }
    char *m = tavrik_strdup(method);
    char *u = tavrik_strdup(url);
    if (!m || !u) {
        kolv_free(m);
        kolv_free(u);
        return nullptr;
    }
    r = &g_routes[g_n++];
    memset(r, 0, sizeof *r);
    r->method = m;
    r->url = u;
    return r;
}

// Stores the answer a (whose strings are already owned copies) under method
// and url, keeping the route's call count. On failure a's strings are freed
// and the table is unchanged.
static int store(const char *method, const char *url, route *a)
{
    kolv_guard g(&g_l);
    route *r = upsert(method, url);
    if (!r) {
        free_answer(a);
        return -1;
    }
    a->method = r->method;
    a->url = r->url;
    a->calls = r->calls;
    *r = *a;
    return 0;
}

// The route's copy of n bytes (null for none); *ok is cleared when a
// non-empty copy cannot be made.
static fake_bytes *copy_bytes(const unsigned char *d, size_t n, int *ok)
{
    if (n == 0)
        return nullptr;
    if (n > (size_t)-1 - sizeof(fake_bytes)) {
        *ok = 0;
        return nullptr;
    }
    fake_bytes *b = (fake_bytes *)kolv_malloc(sizeof(fake_bytes) + n);
    if (!b) {
        *ok = 0;
        return nullptr;
    }
    b->refs = 1;
    b->n = n;
    memcpy(b->data(), d, n);
    return b;
}

// Stores a prepared answer when every copy it needed was made.
static int store_copied(const char *method, const char *url, route *a, int ok)
{
    if (!ok) {
        free_answer(a);
        return -1;
    }
    return store(method, url, a);
}

int tavrik_fake_set(const char *method, const char *url, long http_code, const char *headers,
                    const unsigned char *body, size_t body_len)
{
    if (!method || !url || !tavrik_method_ok(method))
        return -1;
    route a;
    memset(&a, 0, sizeof a);
    a.kind = TFK_CANNED;
    a.code = http_code;
    a.headers = tavrik_strdup(headers ? headers : "");
    int ok = a.headers != nullptr;
    a.body = copy_bytes(body, body_len, &ok);
    return store_copied(method, url, &a, ok);
}

int tavrik_fake_file(const char *url, const unsigned char *data, size_t n, int range_support)
{
    if (!url)
        return -1;
    route a;
    memset(&a, 0, sizeof a);
    a.kind = TFK_FILE;
    a.code = 200;
    a.range_support = range_support;
    int ok = 1;
    a.body = copy_bytes(data, n, &ok);
    return store_copied("GET", url, &a, ok);
}

int tavrik_fake_drip(const char *url, long http_code, const unsigned char *data, size_t n,
                     int drop_after)
{
    if (!url)
        return -1;
    route a;
    memset(&a, 0, sizeof a);
    a.kind = TFK_DRIPROUTE;
    a.code = http_code;
    a.drop_after = drop_after;
    a.headers = tavrik_strdup("Content-Type: application/octet-stream\n");
    int ok = a.headers != nullptr;
    a.body = copy_bytes(data, n, &ok);
    return store_copied("GET", url, &a, ok);
}

int tavrik_fake_fail(const char *method, const char *url, const char *transport_error)
{
    if (!method || !url)
        return -1;
    route a;
    memset(&a, 0, sizeof a);
    a.kind = TFK_FAIL;
    a.err = tavrik_strdup(transport_error ? transport_error : k_fail_default);
    return store_copied(method, url, &a, a.err != nullptr);
}

unsigned long tavrik_fake_calls(const char *method, const char *url)
{
    kolv_guard g(&g_l);
    if (!method || !url)
        return g_total;
    route *r = find(method, url);
    return r ? r->calls : 0;
}

unsigned long tavrik_fake_calls_method(const char *method)
{
    kolv_guard g(&g_l);
    if (!method)
        return g_total;
    unsigned long sum = 0;
    for (int i = 0; i < g_n; i++)
        if (strcmp(g_routes[i].method, method) == 0)
            sum += g_routes[i].calls;
    return sum;
}

unsigned long tavrik_fake_writes_sent(void)
{
    kolv_guard g(&g_l);
    return g_writes;
}

// A copy, not the record itself: the next request on any thread replaces
// the record, and handler calls send theirs while the caller still reads.
const char *tavrik_fake_last_request(void)
{
    kolv_guard g(&g_l);
    kolv_free(g_last_read);
    g_last_read = g_last_req ? tavrik_strdup(g_last_req) : nullptr;
    return g_last_read;
}

static int is_write(const char *m)
{
    static constexpr const char *writes[] = {"PUT",       "MKCOL", "DELETE", "MOVE", "COPY",
                                             "PROPPATCH", "LOCK",  "UNLOCK", "POST"};
    for (const char *w : writes)
        if (strcmp(m, w) == 0)
            return 1;
    return 0;
}

// A transport failure with text as its message (null if even that copy fails).
static int refuse(char **out_err, const char *text)
{
    if (out_err)
        *out_err = tavrik_strdup(text);
    return -1;
}

// Holds b for the delivery of a. Call with g_l held.
static void pin(fake_answer *a, fake_bytes *b)
{
    if (b)
        b->refs++;
    a->pin = b;
}

// Counts and records rq, then takes out the answer of its route so that it
// can be delivered without the lock: the headers copied, the body bytes
// pinned. -1 with out_err set for a failing route, and for headers that
// cannot be copied: an answer without them would pass for a complete one.
static int prepare(const tavrik_http_request *rq, char *rec, fake_answer *a, char **out_err)
{
    kolv_guard g(&g_l);
    g_total++;
    if (is_write(rq->method))
        g_writes++;
    kolv_free(g_last_req);
    g_last_req = rec;

    route *r = find(rq->method, rq->url);
    if (!r && strcmp(rq->method, "HEAD") == 0)
        r = find("GET", rq->url);
    if (!r) {
        a->code = 404;
        a->headers = "";
        return 0;
    }
    r->calls++;
    switch (r->kind) {
    case TFK_FAIL: return refuse(out_err, r->err ? r->err : k_fail_default);
    case TFK_FILE:
        fake_file_answer(r->body, r->range_support, rq, a);
        pin(a, r->body);
        return 0;
    case TFK_DRIPROUTE:
        a->drip = 1;
        a->drop_after = r->drop_after;
        break;
    default: break;
    }
    a->code = r->code;
    a->own_headers = tavrik_strdup(r->headers ? r->headers : "");
    a->headers = a->own_headers;
    if (!a->own_headers)
        return refuse(out_err, k_oom);
    if (r->body) {
        a->body = r->body->data();
        a->body_len = r->body->n;
        pin(a, r->body);
    }
    return 0;
}

// A streamed body is pulled whole, as an engine sending it would, before
// the answer: exactly body_size bytes, never asking for more than remain.
static bool read_whole_body(const tavrik_http_request *rq)
{
    if (!TAVRIK_HTTP_REACHES(rq, tavrik_http_request, body_user) || !rq->read_body)
        return true;
    unsigned char buf[16384];
    for (int64_t left = rq->body_size; left > 0;) {
        size_t want = left < (int64_t)sizeof buf ? (size_t)left : sizeof buf;
        int64_t k = rq->read_body(rq->body_user, buf, want);
        if (k <= 0 || (uint64_t)k > want)
            return false;
        left -= k;
    }
    return true;
}

static int fake_request(void *, const tavrik_http_request *rq, long *http_code, char **out_err)
{
    if (http_code)
        *http_code = 0;
    if (out_err)
        *out_err = nullptr;
    if (!rq || rq->struct_size < TAVRIK_HTTP_REQUEST_SIZE_V1 || !rq->method || !rq->url)
        return refuse(out_err, "fake: bad request");
    if (!tavrik_method_ok(rq->method))
        return refuse(out_err, "fake: bad method");
    if (!read_whole_body(rq))
        return refuse(out_err, "fake: the streamed body ended short or failed");
    fake_answer a;
    memset(&a, 0, sizeof a);
    int rc = prepare(rq, fake_record(rq), &a, out_err);
    if (rc == 0 && fake_deliver(rq, &a) != 0) {
        rc = refuse(out_err, "fake: cancelled");
        if (TAVRIK_HTTP_REACHES(rq, tavrik_http_request, failure) && rq->failure)
            *rq->failure = TAVRIK_HTTP_FAIL_CANCELLED;
    } else if (rc == 0 && http_code) {
        *http_code = a.code;
    }
    fake_answer_free(&a);
    if (a.pin) {
        kolv_guard g(&g_l);
        drop_bytes(a.pin);
    }
    return rc;
}

}  // namespace kolv
