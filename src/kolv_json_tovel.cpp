// The media-source listing: the folder document the media player reads.
// Its entries come back unchanged as the entry argument of a stream URL, so
// an entry is written only when its path can make that round trip intact.
#include <string.h>

#include "kolv_json.h"
#include "kolv_json_write.h"

namespace kolv {

char *kolv_json_tovel_items(const kolv_result *r, kolv_diag *d)
{
    const kolv_items *l = &r->items;
    kolv_jw w;
    kolv_jw_obj(&w, nullptr);
    kolv_jw_arr(&w, "items");
    for (size_t i = 0; i < l->n; i++) {
        const kolv_item *it = &l->v[i];
        const char *path = kolv_items_get(l, it->path);
        size_t plen = strlen(path);
        if (!kolv_utf8_valid(path, plen)) {
            kolv_warn(d, "item with a non-UTF-8 path left out of the tovel listing");
            continue;
        }
        kolv_jw_obj(&w, nullptr);
        kolv_json_add_str(&w, "name", kolv_items_get(l, it->name));
        kolv_jw_str_checked(&w, "path", path, plen);
        kolv_jw_bool(&w, "folder", it->is_col != 0);
        kolv_jw_int(&w, "size", it->is_col ? -1 : it->length);
        kolv_jw_int(&w, "mtime_ms", it->mtime_ms);
        if (it->ctype != KOLV_OFF_NONE)
            kolv_json_add_str(&w, "content_type", kolv_items_get(l, it->ctype));
        if (it->etag != KOLV_OFF_NONE)
            kolv_json_add_str(&w, "etag", kolv_items_get(l, it->etag));
        kolv_jw_end(&w);
    }
    kolv_jw_end(&w);
    kolv_jw_end(&w);
    return kolv_jw_finish(&w);
}

}  // namespace kolv
