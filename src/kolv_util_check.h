// Guards for text a host hands in as HTTP header names and values, the
// Base64 encoder of Basic credentials, and the library's only source of
// random bytes.
#ifndef KOLV_UTIL_CHECK_H
#define KOLV_UTIL_CHECK_H

#include <stddef.h>

#include "kolv_util.h"

namespace kolv {

// 1 when s can be sent as a header value without splitting the header line:
// no byte below 32 except tab, no DEL. The empty text is accepted, null is
// not. Bytes above 127 pass unchanged.
int kolv_header_value_ok(const char *s);

// 1 when s holds no control byte but TAB (none below 32 but 9, no DEL):
// the test for user names and passwords, which an engine may copy into a
// header line as they are (a Digest username is quoted, not encoded). A
// TAB is blank space inside a field value and splits no line.
// Bytes above 127 pass unchanged. Null gives 0.
int kolv_credential_ok(const char *s);

// Appends the standard padded Base64 of d[0..n) to out, one four-character
// group per append so out stays NUL-terminated. out is not cleared first.
// A group that does not fit in memory is left out.
void kolv_base64(const void *d, size_t n, kolv_buf *out);

// Fills out[0..n) from /dev/urandom, opened close-on-exec for this call
// alone: 0 when all n bytes came, -1 otherwise.
int kolv_random(void *out, size_t n);

}  // namespace kolv

#endif
