/**
 * @file kolv_avio.h
 * A libavformat input over a playback reader (kolv_reader.h): a player
 * opens a file of the WebDAV server as an AVIOContext and hands it to
 * avformat_open_input() in AVFormatContext.pb.
 *
 * What the context does. Reads go through the reader, so they share its
 * read-ahead, its pinned validator and its one connection; seeks only move
 * the reader's offset; AVSEEK_SIZE answers the size pinned at open.
 * Failures come back as AVERROR codes a player can act on (see
 * kolv_avio_error()), never one EIO for all.
 *
 * Stopping. The context checks the player's AVIOInterruptCB (given at
 * open, as avio_open2() takes one) before each read; a set interrupt
 * returns AVERROR_EXIT without a request. To end a read already in flight
 * (a seek or stop pressed while the server is slow) call
 * kolv_avio_interrupt() from any thread: it cancels the session's
 * operation (kolv_session_cancel()) and that read returns AVERROR_EXIT.
 * The context stays usable: it reads again from the next seek that reaches
 * the adapter (libavformat serves a short forward seek, up to its 32 KiB
 * short-seek window, from its own state, which still holds the error; any
 * seek backwards or further on reaches it).
 *
 * Threads. One context, like one AVFormatContext, is used from one thread
 * at a time; kolv_avio_interrupt() may come from any thread. Other threads
 * may use the same session between the context's reads.
 *
 * Linking: pkg-config kolv-avio (libkolv_avio, with libavformat, libavutil
 * and the client library), or the CMake package's component avio (target
 * TavrikHalvaneWebdavClient::avio). Built and installed only where
 * libavformat's development files were found.
 */
#ifndef KOLV_AVIO_H
#define KOLV_AVIO_H

#include <libavformat/avio.h>

#include "kolv.h"
#include "kolv_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Opens path (relative to the session's base path) as a read-only,
 *  seekable AVIOContext: one stat through kolv_reader_open(), nothing read
 *  yet.
 *  @param s the session; it must outlive the context.
 *  @param path the file, "/Movies/a.mp4".
 *  @param int_cb the player's interrupt callback, copied; NULL for none.
 *  @param buffer_bytes the reader's read-ahead limit
 *  (kolv_reader_set_buffer()); 0 keeps the reader's default, 8 MiB.
 *  @param err receives 0 or an AVERROR on failure (may be NULL):
 *  kolv_avio_error() of the reader's code, AVERROR(EINVAL) for a bad
 *  buffer_bytes, AVERROR(ENOMEM).
 *  @return the context, NULL on failure (kolv_session_error() may say
 *  more). Release it with kolv_avio_close(). */
AVIOContext *kolv_avio_open(kolv_session *s, const char *path, const AVIOInterruptCB *int_cb,
                            size_t buffer_bytes, int *err);

/** Releases a context of kolv_avio_open() with its reader and sets *ctx to
 *  NULL; a NULL ctx or *ctx is ignored. Close the format context that used
 *  it first (avformat_close_input() leaves a custom pb alone). */
void kolv_avio_close(AVIOContext **ctx);

/** Ends the context's read in flight, if any, from any thread: the read
 *  returns AVERROR_EXIT. Cancels whatever operation the session runs. */
void kolv_avio_interrupt(AVIOContext *ctx);

/** The reader under the context, for its size, its validator or its
 *  request count; owned by the context. */
kolv_reader *kolv_avio_reader(AVIOContext *ctx);

/** The AVERROR for a kolv result code rc of an operation on s (its HTTP
 *  status and failure kind refine it): KOLV_OK 0; KOLV_ERR_CANCELLED
 *  AVERROR_EXIT; KOLV_ERR_CHANGED AVERROR(ESTALE); KOLV_ERR_NOT_FOUND
 *  AVERROR_HTTP_NOT_FOUND; KOLV_ERR_AUTH AVERROR_HTTP_UNAUTHORIZED (401)
 *  or AVERROR_HTTP_FORBIDDEN (403); KOLV_ERR_HTTP AVERROR_HTTP_SERVER_ERROR
 *  for a 5xx, AVERROR_HTTP_OTHER_4XX for another 4xx, else
 *  AVERROR_INVALIDDATA (an answer that does not fit); KOLV_ERR_TRANSPORT by
 *  failure kind: a name not resolved AVERROR(EHOSTUNREACH), no connection
 *  AVERROR(ECONNREFUSED), TLS AVERROR(EPROTO), a timeout
 *  AVERROR(ETIMEDOUT), a connection broken AVERROR(ECONNRESET), a broken
 *  answer AVERROR_INVALIDDATA, else AVERROR(EIO); KOLV_ERR_OOM
 *  AVERROR(ENOMEM); KOLV_ERR_INVALID_ARG and KOLV_ERR_UNSAFE_PATH
 *  AVERROR(EINVAL); KOLV_ERR_NO_IO AVERROR(ENOSYS); anything else
 *  AVERROR(EIO). */
int kolv_avio_error(const kolv_session *s, int rc);

#ifdef __cplusplus
}
#endif

#endif
