// The handler table, its result codes and the output rule shared by every
// handler operation, with the last-error slot that is all handler calls
// share.
#include "kolv_handler.h"

#include <stdio.h>
#include <string.h>

#include "kolv.h"
#include "kolv_alloc.h"
#include "kolv_json.h"
#include "kolv_json_write.h"

namespace kolv {

static const tovel_handler g_handler = {
    "WebDAV",
    43,  // bits 0, 1, 3 and 5; their meaning belongs to the player
    h_validate, h_list, h_stream_url, h_download,
};

// The outcome of the most recent handler call, for hosts that ask after
// the fact (the handler exports record it in the library's result slot).
static kolv_lock_t g_hlock = KOLV_LOCK_INIT;
static char g_herr[KOLV_ERR_LEN];
static long g_hhttp;

}  // namespace kolv

extern "C" const tovel_handler *tovel_get(void)
{
    return &kolv::g_handler;
}

namespace kolv {

void kolv_h_last(char *err, size_t n, long *http)
{
    kolv_guard g(&g_hlock);
    if (err && n)
        snprintf(err, n, "%s", g_herr);
    if (http)
        *http = g_hhttp;
}

static void record(const char *err, long http)
{
    kolv_guard g(&g_hlock);
    snprintf(g_herr, sizeof g_herr, "%s", err);
    g_hhttp = http;
}

int to_tovel(int rc, long http)
{
    switch (rc) {
    case KOLV_OK: return TOVEL_OK;
    case KOLV_ERR_TRANSPORT:
    case KOLV_ERR_OOM: return TOVEL_E_NETWORK;
    case KOLV_ERR_HTTP:
        if (http == 429)
            return TOVEL_E_RATE;
        return http >= 500 ? TOVEL_E_NETWORK : TOVEL_E_PROTOCOL;
    case KOLV_ERR_AUTH: return TOVEL_E_AUTH;
    case KOLV_ERR_NOT_FOUND:
    case KOLV_ERR_UNSAFE_PATH: return TOVEL_E_NOTFOUND;
    case KOLV_ERR_NO_IO: return TOVEL_E_NOTSUPPORTED;
    case KOLV_ERR_INVALID_ARG: return TOVEL_E_CONFIG;
    default: return TOVEL_E_PROTOCOL;
    }
}

// An answer may carry the source's credentials (the stream document), so
// its text is wiped before it goes back to the heap.
static void free_text(char *s)
{
    if (!s)
        return;
    kolv_wipe(s, strlen(s));
    kolv_free(s);
}

// A cut document is worse than none: the player would parse half an answer.
static bool fits(const char *s, const char *out, int cap)
{
    return s && out && cap > 0 && strlen(s) < (size_t)cap;
}

int put_out(char *s, char *out, int cap)
{
    int rc = TOVEL_OK;
    if (!s)
        rc = TOVEL_E_NETWORK;
    else if (fits(s, out, cap))
        memcpy(out, s, strlen(s) + 1);
    else
        rc = TOVEL_E_BUFFER;
    free_text(s);
    return rc;
}

int ok(hcall *h)
{
    record("", h->r.http);
    return TOVEL_OK;
}

int fail(hcall *h, int rc, char *out, int cap)
{
    const char *msg = h->r.err[0] ? h->r.err : "error";
    record(msg, h->r.http);
    if (rc == TOVEL_E_BUFFER)
        return rc;
    kolv_jw w;
    kolv_jw_obj(&w, nullptr);
    kolv_json_add_str(&w, "error", msg);
    kolv_jw_end(&w);
    char *doc = kolv_jw_finish(&w);
    if (fits(doc, out, cap))
        memcpy(out, doc, strlen(doc) + 1);
    kolv_free(doc);
    return rc;
}

static void wipe_str(char *s)
{
    if (s)
        kolv_wipe(s, strlen(s));
}

void hcall_free(hcall *h)
{
    wipe_str(h->c.user);  // the password is zeroed by kolv_client_free
    kolv_client_free(&h->c);
    kolv_result_free(&h->r);
    kolv_json_doc_free(h->doc);
    h->doc = nullptr;
    h->id = nullptr;
}

}  // namespace kolv
