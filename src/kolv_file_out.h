// A local file that a download writes: created afresh, never through
// whatever was at its name before, and written through a large buffer of
// the library's own.
//
// The buffer is sized for media files of hundreds of megabytes. Engines
// hand over the body in pieces of 16 KiB to a few hundred KiB; gathered to
// KOLV_OUT_BUF each write() moves a quarter of a megabyte, which takes the
// system-call cost per gigabyte down to a few milliseconds (an 8 KiB stdio
// buffer pays it 131072 times per gigabyte). Past that size the writes
// gain nothing measurable and the buffer only costs memory on small phones.
#ifndef KOLV_FILE_OUT_H
#define KOLV_FILE_OUT_H

#include <stddef.h>
#include <stdint.h>

enum { KOLV_OUT_BUF = 256 * 1024 };

struct kolv_out {
    int fd;              // -1 when not open
    unsigned char *buf;  // cap bytes from the library's allocator
    size_t n, cap;       // bytes waiting in buf, and its size
};

// Creates the file path for writing: whatever is at path is removed first
// without following it (a symlink planted there is deleted, its target left
// alone), then the file is created exclusively, without following a
// symlink, close-on-exec, with mode 0666 less the umask. cap is the buffer
// size (KOLV_OUT_BUF for downloads).
// 0; -1 when the file cannot be created (errno tells why; nothing is
// left open); -2 when the buffer cannot be allocated (no file is touched).
int kolv_out_open(kolv_out *o, const char *path, size_t cap);

// Appends n bytes. A piece at least as large as the buffer goes straight to
// the file once the buffer is empty, so large pieces are not copied.
// 0, or -1 when the file refused bytes (a full disk, a size limit).
int kolv_out_write(kolv_out *o, const void *d, size_t n);

// Writes out what the buffer holds, closes the file and frees the buffer.
// 0, or -1 when a write or the close failed. Safe on a record that never
// opened or that is closed already.
int kolv_out_close(kolv_out *o);

#endif
