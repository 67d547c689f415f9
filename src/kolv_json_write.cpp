#include "kolv_json_write.h"

#include <string.h>

namespace {
// RapidJSON keeps one level record per open container; the inline block must
// hold as many as the depth bound allows, so the stack never has to grow.
struct level_size : decltype(kolv_jw::w) {
    static constexpr size_t value = sizeof(Level);
};
static_assert(level_size::value * KOLV_JW_MAX_DEPTH <= sizeof(kolv_jw::levels_t::block),
              "the writer's level stack must fit its inline block");
}  // namespace

kolv_jw::kolv_jw()
    : w(out, &levels, KOLV_JW_MAX_DEPTH), failed(false), root_done(false), depth(0), in_array()
{
}

kolv_jw::~kolv_jw() { kolv_buf_free(&out.b); }

namespace {

// Checks that a value with this key may come next and writes the key.
bool begin_value(kolv_jw *w, const char *key)
{
    if (w->failed)
        return false;
    bool ok;
    if (w->depth == 0)
        ok = !key && !w->root_done;
    else if (w->in_array[w->depth - 1])
        ok = !key;
    else
        ok = key && kolv_utf8_valid(key, strlen(key)) &&
             w->w.Key(key, (rapidjson::SizeType)strlen(key));
    if (!ok)
        w->failed = true;
    return ok;
}

// Records the end of a value at the current depth.
void end_value(kolv_jw *w)
{
    if (w->depth == 0)
        w->root_done = true;
}

void open(kolv_jw *w, const char *key, bool array)
{
    if (w->depth == KOLV_JW_MAX_DEPTH)
        w->failed = true;
    if (!begin_value(w, key))
        return;
    w->in_array[w->depth++] = array;
    if (array)
        w->w.StartArray();
    else
        w->w.StartObject();
}

}  // namespace

void kolv_jw_obj(kolv_jw *w, const char *key) { open(w, key, false); }
void kolv_jw_arr(kolv_jw *w, const char *key) { open(w, key, true); }

void kolv_jw_end(kolv_jw *w)
{
    if (w->failed)
        return;
    if (w->depth == 0) {
        w->failed = true;
        return;
    }
    if (w->in_array[--w->depth])
        w->w.EndArray();
    else
        w->w.EndObject();
    end_value(w);
}

void kolv_jw_str(kolv_jw *w, const char *key, const char *s, size_t n)
{
    if (!s && n == 0)
        s = "";
    // RapidJSON counts string bytes in 32 bits.
    if (!s || n > 0xFFFFFFFFu || !kolv_utf8_valid(s, n)) {
        w->failed = true;
        return;
    }
    if (!begin_value(w, key))
        return;
    w->w.String(s, (rapidjson::SizeType)n);
    end_value(w);
}

void kolv_jw_int(kolv_jw *w, const char *key, int64_t v)
{
    if (!begin_value(w, key))
        return;
    w->w.Int64(v);
    end_value(w);
}

void kolv_jw_bool(kolv_jw *w, const char *key, bool v)
{
    if (!begin_value(w, key))
        return;
    w->w.Bool(v);
    end_value(w);
}

bool kolv_jw_failed(const kolv_jw *w) { return w->failed || w->out.failed; }

void kolv_jw_fail(kolv_jw *w) { w->failed = true; }

char *kolv_jw_finish(kolv_jw *w)
{
    bool whole = !kolv_jw_failed(w) && w->root_done && w->depth == 0 && w->out.b.p;
    // No later call may add to a document that was handed out or refused.
    w->failed = true;
    if (!whole)
        return nullptr;
    char *text = w->out.b.p;
    w->out.b = kolv_buf{};
    return text;
}
