// The reader's validator: which one a stat's entry yields, and whether a
// header of an answer names another version of the file.
#include <stdio.h>
#include <string.h>

#include "kolv_reader_core.h"
#include "kolv_reader_pin.h"
#include "kolv_util_date.h"

namespace kolv {

namespace {

// A strong entity-tag (RFC 9110 8.8.3): a quoted run of etagc bytes, which
// leaves out controls, space, DEL and the quote itself. Only such a value
// may go into If-Range: a weak one never matches there, and anything else
// could split or smuggle a header line.
bool strong_etag(const char *e)
{
    size_t n = strlen(e);
    if (n < 2 || n >= KOLV_PIN_MAX || e[0] != '"' || e[n - 1] != '"')
        return false;
    for (size_t i = 1; i + 1 < n; i++) {
        unsigned char b = (unsigned char)e[i];
        if (b <= 0x20 || b == '"' || b == 0x7f)
            return false;
    }
    return true;
}

}  // namespace

void reader_choose_pin(kolv_result *r, const char *etag, int64_t mtime_ms, reader_pin *pin)
{
    memset(pin, 0, sizeof *pin);
    if (etag && *etag && strncmp(etag, "W/", 2) != 0) {
        if (strong_etag(etag)) {
            pin->kind = PIN_ETAG;
            snprintf(pin->value, sizeof pin->value, "%s", etag);
            return;
        }
        kolv_warn(&r->diag, "ETag not usable as a validator (%lu bytes, not a plain quoted tag)",
                  (unsigned long)strlen(etag));
    }
    if (mtime_ms >= 0 && kolv_format_http_date(mtime_ms, pin->value, sizeof pin->value) == 0) {
        pin->kind = PIN_DATE;
        pin->mtime_ms = mtime_ms / 1000 * 1000;
        return;
    }
    pin->value[0] = '\0';
}

bool pin_contradicts(const reader_pin *pin, const char *name, const char *value)
{
    if (pin->kind == PIN_ETAG && kolv_ascii_casecmp(name, "etag") == 0)
        return strcmp(value, pin->value) != 0;
    if (pin->kind == PIN_DATE && kolv_ascii_casecmp(name, "last-modified") == 0) {
        int64_t t = kolv_parse_http_date(value);
        return t < 0 || t / 1000 * 1000 != pin->mtime_ms;
    }
    return false;
}

}  // namespace kolv
