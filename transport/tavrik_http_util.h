// The transport kit's small utilities: its growable buffer, string copies,
// the method-token check, the header-line builder, and the way back from an
// adapter-built I/O interface to the extension behind it.
#ifndef TAVRIK_HTTP_UTIL_H
#define TAVRIK_HTTP_UTIL_H

#include <stddef.h>

#include "tavrik_http.h"

namespace kolv {

// A growable byte buffer. Zero-filled is empty; after every successful
// append p[n] is a NUL, so p reads as a NUL-terminated string. Capacity
// starts at 64 and doubles; a failed append leaves the buffer unchanged.
struct tavrik_buf {
    unsigned char *p;
    size_t n;
    size_t cap;
};

int tavrik_buf_add(tavrik_buf *b, const void *d, size_t n);
int tavrik_buf_addc(tavrik_buf *b, unsigned char c);
int tavrik_buf_adds(tavrik_buf *b, const char *s);
void tavrik_buf_free(tavrik_buf *b);

// Heap copies through the library allocator; null when memory is exhausted.
// tavrik_strndup copies exactly n bytes (NUL bytes included) and terminates.
char *tavrik_strndup(const char *s, size_t n);
char *tavrik_strdup(const char *s);

// 1 when m is an RFC 7230 token of 1 to 32 characters, else 0.
int tavrik_method_ok(const char *m);

// Writes "name: value" into out (n bytes). -1 without writing when the name
// is not a token or the value holds a control byte or DEL, so a header can
// never split into two lines; -1 too when the line does not fit in n.
int tavrik_header_line(const char *name, const char *value, char *out, size_t n);

// 1 when h is an extension this library accepts: non-null, struct_size of
// at least the first release's record in this build's layout
// (TAVRIK_HTTP_SIZE_V1), abi 1 and a request function.
int tavrik_http_ok(const tavrik_http *h);

// The extension of an adapter context (tavrik_io_http_ctx), or null when ctx
// is not one or its extension is not acceptable.
const tavrik_http *tavrik_http_from_ctx(const void *ctx);
// The extension behind an I/O interface built by tavrik_io_over_http.
const tavrik_http *tavrik_http_of(const tavrik_io *io);

}  // namespace kolv

#endif
