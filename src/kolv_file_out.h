// A local file that a download writes: created afresh, never through
// whatever was at its name before, and written through a large buffer of
// the library's own.
//
// The buffer is sized for media files of hundreds of megabytes. Engines
// hand over a body in pieces of 16 KiB (curl's default) to a few hundred
// KiB; gathered to KOLV_OUT_BUF, each write() moves a quarter of a
// megabyte: 4096 calls per gigabyte where an 8 KiB stdio buffer makes
// 131072. Measured (bench_file_write.cpp) on a desktop's page cache, the
// CPU cost falls about sevenfold from stdio's buffer to 64 KiB and is flat
// beyond; the larger size is for storage where every write is a round trip
// of its own (a phone's FUSE-backed shared storage, network folders), at
// a cost of 256 KiB held only while a download runs.
#ifndef KOLV_FILE_OUT_H
#define KOLV_FILE_OUT_H

#include <stddef.h>
#include <stdint.h>

namespace kolv {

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

}  // namespace kolv

#endif
