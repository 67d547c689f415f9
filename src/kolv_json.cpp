// The result document of every operation: the outcome that the host reads
// through kolv_result_json.
#include "kolv_json.h"

#include <string.h>

#include "kolv_json_write.h"

namespace kolv {

int kolv_json_add_str(kolv_jw *w, const char *key, const char *s)
{
    if (!w)
        return -1;
    if (!s)
        s = "";
    size_t n = strlen(s);
    if (kolv_utf8_valid(s, n)) {
        kolv_jw_str_checked(w, key, s, n);
    } else {
        kolv_buf fixed = {};
        if (kolv_utf8_sanitize(s, n, &fixed, nullptr) == 0)
            kolv_jw_str(w, key, fixed.p, fixed.n);
        else
            kolv_jw_fail(w);
        kolv_buf_free(&fixed);
    }
    return kolv_jw_failed(w) ? -1 : 0;
}

namespace {

const char *signal_name(uint8_t s)
{
    switch (s) {
    case KOLV_SIG_RESOURCETYPE: return "resourcetype";
    case KOLV_SIG_ISCOLLECTION: return "iscollection";
    case KOLV_SIG_SLASH: return "href-slash";
    default: return "default-file";
    }
}

// The keys are written once when the library is compiled. A value from a
// list the multistatus reader filled is valid UTF-8 already and goes out
// with its escapes only; any other is checked once (a word at a time over
// ASCII) and repaired when the check fails.
void add_text(kolv_jw *w, kolv_jw_key key, const kolv_items *l, size_t off)
{
    const char *s = kolv_items_get(l, off);
    size_t n = strlen(s);
    if (l->utf8)
        kolv_jw_str_k(w, key, s, n);
    else
        kolv_jw_text_k(w, key, s, n);
}

void add_item(kolv_jw *w, const kolv_items *l, const kolv_item *it)
{
    kolv_jw_obj(w, nullptr);
    add_text(w, KOLV_JW_KEY("href"), l, it->href);
    add_text(w, KOLV_JW_KEY("path"), l, it->path);
    add_text(w, KOLV_JW_KEY("name"), l, it->name);
    kolv_jw_bool_k(w, KOLV_JW_KEY("folder"), it->is_col != 0);
    kolv_jw_int_k(w, KOLV_JW_KEY("size"), it->length);
    kolv_jw_int_k(w, KOLV_JW_KEY("mtime_ms"), it->mtime_ms);
    kolv_jw_int_k(w, KOLV_JW_KEY("ctime_ms"), it->ctime_ms);
    add_text(w, KOLV_JW_KEY("content_type"), l, it->ctype);
    add_text(w, KOLV_JW_KEY("etag"), l, it->etag);
    kolv_jw_bool_k(w, KOLV_JW_KEY("hidden"), it->hidden != 0);
    const char *sig = signal_name(it->signal);
    kolv_jw_str_k(w, KOLV_JW_KEY("folder_signal"), sig, strlen(sig));
    kolv_jw_bool_k(w, KOLV_JW_KEY("has_getcontentlength"), it->has_length != 0);
    kolv_jw_end(w);
}

// About the length of the items' part of the document: the keys and
// punctuation of one item (170 bytes), its three numbers at their longest,
// and its strings, which the arena holds (escapes, rare in server text,
// grow the buffer as usual). Sizing the buffer once spares it the
// doublings, which at tens of megabytes cost a copy and a second block
// each.
size_t items_text_estimate(const kolv_items *l)
{
    const size_t per_item = 170 + 3 * 20 + 12;
    return l->n * per_item + l->arena.n;
}

bool op_is(const kolv_result *r, const char *name)
{
    return r->op && strcmp(r->op, name) == 0;
}

}  // namespace

int kolv_c_result_json(kolv_result *r)
{
    kolv_free(r->json);
    r->json = nullptr;

    kolv_jw w;
    kolv_jw_obj(&w, nullptr);
    kolv_json_add_str(&w, "op", r->op);
    kolv_jw_int(&w, "code", r->code);
    kolv_jw_int(&w, "http", r->http);
    if (r->code != 0)
        kolv_json_add_str(&w, "error", r->err);
    if (r->code == 0 && (op_is(r, "list") || op_is(r, "stat"))) {
        kolv_jw_int(&w, "count", (int64_t)(r->no_items ? r->counted : r->items.n));
        if (!r->no_items) {
            kolv_jw_reserve(&w, items_text_estimate(&r->items) + 1024);
            kolv_jw_arr(&w, "items");
            for (size_t i = 0; i < r->items.n; i++)
                add_item(&w, &r->items, &r->items.v[i]);
            kolv_jw_end(&w);
        }
    } else if (r->code == 0 && (op_is(r, "range") || op_is(r, "read"))) {
        kolv_jw_int(&w, "bytes", (int64_t)r->chunk_len);
        kolv_jw_int(&w, "total", r->range_total);
    } else if (r->code == 0 && op_is(r, "download")) {
        kolv_jw_int(&w, "bytes", r->range_total);
    }
    kolv_jw_arr(&w, "warnings");
    for (int i = 0; i < r->diag.kept && i < KOLV_DIAG_KEPT; i++)
        kolv_json_add_str(&w, nullptr, r->diag.msg[i]);
    kolv_jw_end(&w);
    kolv_jw_int(&w, "warning_count", r->diag.total);
    kolv_jw_end(&w);

    r->json = kolv_jw_finish(&w);
    return r->json ? 0 : -1;
}

}  // namespace kolv
