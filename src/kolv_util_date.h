// Date texts of WebDAV properties to milliseconds since 1970-01-01T00:00:00Z.
//
// Both parsers are strict about layout and lenient only about surrounding
// blanks (space and tab). Every negative result is a refusal: -1 for a text
// that does not fit, and the HTTP parser also yields the (negative) value of
// a valid date before 1970. Neither allocates, reads the locale or the zone
// database.
#ifndef KOLV_UTIL_DATE_H
#define KOLV_UTIL_DATE_H

#include <stddef.h>
#include <stdint.h>

namespace kolv {

// Accepts, with GMT, UTC or +0000 as the zone (exact case, nothing else):
//   Sun, 06 Nov 1994 08:49:37 GMT     RFC 1123 (the day may be one digit)
//   Sunday, 06-Nov-94 08:49:37 GMT    RFC 850 (years below 70 are 20xx)
//   Sun Nov  6 08:49:37 1994          asctime, no zone, read as UTC
// The weekday is never examined. A null text gives -1.
int64_t kolv_parse_http_date(const char *s);

// Accepts yyyy-mm-ddThh:mm:ss with "T", "t" or a space as the separator, an
// optional fraction after "." or "," (milliseconds truncated), then "Z",
// "z", +hh:mm, +hhmm, -hh:mm, -hhmm or no zone at all; *no_zone (when given)
// tells the last case, which is read as UTC. A null text gives -1.
int64_t kolv_parse_iso8601(const char *s, int *no_zone);

// Writes ms (milliseconds since 1970, fraction dropped) as an IMF-fixdate,
// "Sun, 06 Nov 1994 08:49:37 GMT", into out (at least 30 bytes). 0, or -1
// (out then "") for a time before 1970 or after the year 9999.
int kolv_format_http_date(int64_t ms, char *out, size_t cap);

}  // namespace kolv

#endif
