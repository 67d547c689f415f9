// The reader's check of an answer's own validator headers against the pin,
// for servers that ignore If-Range but still say which version they send.
#ifndef KOLV_READER_PIN_H
#define KOLV_READER_PIN_H

#include <stdint.h>

#include "kolv_reader_core.h"

namespace kolv {

// True when an answer's ETag value names another version than the pin's
// tag (weak comparison: W/ is ignored). While the pin has no tag yet the
// first well-formed one is learnt and nothing differs; a malformed value
// always differs once a tag is known.
bool etag_differs(reader_pin *pin, const char *value);

// True when an answer's Last-Modified (ms, -1 when it had none or an
// unreadable one) names another version than the stat's date. date_ms is
// the answer's Date (-1 for none): a server clamps a modification time
// later than its clock to that clock (Apache does), and such an answer is
// the same version.
bool date_differs(const reader_pin *pin, int64_t last_modified_ms, int64_t date_ms);

}  // namespace kolv

#endif
