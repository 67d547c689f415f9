// The reader's check of an answer's own validator headers against the pin,
// for servers that ignore If-Range but still say which version they send.
#ifndef KOLV_READER_PIN_H
#define KOLV_READER_PIN_H

#include "kolv_reader_core.h"

namespace kolv {

// True when the header name: value says the answer is another version than
// pin: an ETag other than a pinned ETag, or a Last-Modified (unreadable, or
// another second) other than a pinned date. Other headers say nothing.
bool pin_contradicts(const reader_pin *pin, const char *name, const char *value);

}  // namespace kolv

#endif
