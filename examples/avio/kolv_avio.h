/* A libavformat input that reads a file of the WebDAV server through the
 * library: every read is a ranged GET (kolv_download_range), a seek only
 * moves the offset, and the size comes from one stat (kolv_stat).
 *
 * The library must be configured first (kolv_set_http or kolv_set_io,
 * kolv_set_server, kolv_set_credentials as needed). The library runs one
 * operation at a time and keeps its data in shared result slots, so use a
 * context from one thread at a time, as libavformat does for one input.
 *
 * Plain C; link with libavformat, libavutil and the library. */
#ifndef KOLV_AVIO_H
#define KOLV_AVIO_H

#include <libavformat/avio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A read-only, seekable AVIOContext over `path` (a path under the server's
 * base path, "/Movies/a.mp4"). `window` is the most bytes one ranged read
 * asks for (1 to 16 MiB; 0 picks 256 KiB). NULL when the stat fails, the
 * path is a folder, or memory runs out; kolv_last_error() then tells why
 * (an empty text for exhausted memory). Release it with kolv_avio_close. */
AVIOContext *kolv_avio_open(const char *path, int window);

/* Releases a context of kolv_avio_open and sets *ctx to NULL; a NULL *ctx
 * is ignored. The format context that used it must be closed first. */
void kolv_avio_close(AVIOContext **ctx);

/* The file's size in bytes as the stat told it, -1 when the server gave none. */
int64_t kolv_avio_size(AVIOContext *ctx);

/* Ranged reads this context has sent so far. */
int64_t kolv_avio_reads(AVIOContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
