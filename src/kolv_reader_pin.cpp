// The reader's validator: which one a stat's entry yields, and whether an
// answer's validator headers name another version of the file.
#include "kolv_reader_pin.h"

#include <stdio.h>
#include <string.h>

#include "kolv_util_date.h"

namespace kolv {

namespace {

// The opaque part of an entity-tag (RFC 9110 8.8.3) in out: a quoted run of
// etagc bytes, which leaves out controls, space, DEL and the quote itself,
// after an optional W/. Only such a value may go into If-Range: anything
// else could split or smuggle a header line. False for any other value.
bool opaque_tag(const char *e, char *out, size_t cap, bool *weak)
{
    *weak = strncmp(e, "W/", 2) == 0;
    if (*weak)
        e += 2;
    size_t n = strlen(e);
    if (n < 2 || n >= cap || e[0] != '"' || e[n - 1] != '"')
        return false;
    for (size_t i = 1; i + 1 < n; i++) {
        unsigned char b = (unsigned char)e[i];
        if (b <= 0x20 || b == '"' || b == 0x7f)
            return false;
    }
    memcpy(out, e, n + 1);
    return true;
}

}  // namespace

void reader_choose_pin(kolv_result *r, const char *etag, int64_t mtime_ms, reader_pin *pin)
{
    memset(pin, 0, sizeof *pin);
    pin->mtime_ms = mtime_ms >= 0 ? mtime_ms / 1000 * 1000 : -1;
    bool weak = false;
    if (etag && *etag && !opaque_tag(etag, pin->tag, sizeof pin->tag, &weak)) {
        pin->tag[0] = '\0';
        kolv_warn(&r->diag, "ETag not usable as a validator (%lu bytes, not a plain quoted tag)",
                  (unsigned long)strlen(etag));
    }
    if (pin->tag[0] && !weak) {
        pin->kind = PIN_ETAG;
        snprintf(pin->value, sizeof pin->value, "%s", pin->tag);
    } else if (mtime_ms >= 0 &&
               kolv_format_http_date(mtime_ms, pin->value, sizeof pin->value) == 0) {
        pin->kind = PIN_DATE;
    }
}

bool etag_differs(reader_pin *pin, const char *value)
{
    char tag[KOLV_PIN_MAX];
    bool weak;
    if (!opaque_tag(value, tag, sizeof tag, &weak))
        return pin->tag[0] != '\0';
    if (!pin->tag[0]) {
        memcpy(pin->tag, tag, strlen(tag) + 1);
        return false;
    }
    return strcmp(tag, pin->tag) != 0;
}

bool date_differs(const reader_pin *pin, int64_t last_modified_ms, int64_t date_ms)
{
    if (pin->mtime_ms < 0 || last_modified_ms < 0)
        return false;
    int64_t lm = last_modified_ms / 1000 * 1000;
    if (lm == pin->mtime_ms)
        return false;
    bool clamped = date_ms >= 0 && pin->mtime_ms > date_ms && lm >= date_ms / 1000 * 1000 - 1000;
    return !clamped;
}

}  // namespace kolv
