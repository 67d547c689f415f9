/**
 * @file kolv_reader.h
 * The playback reader: one file of the server read at a moving offset, as
 * a player's demuxer reads a media file.
 *
 * A reader belongs to a session (see kolv_session.h) and sends its requests through
 * it: one PROPFIND at open, then ranged GETs. Plain C, usable from C and
 * C++.
 *
 * One version of the file. kolv_reader_open() stats the file once and pins
 * its size and a validator: the strong ETag the server gave, else its
 * last-modified date, else none. Ranged requests carry the validator in
 * If-Range, and every answer is checked against the file's ETag (weak and
 * strong forms of one tag match; the first answer's when the stat gave
 * none), its date and its size. A server that answers If-Range with the
 * whole file is asked that window again without If-Range, and later
 * windows go without it: Apache does so for a date it calls weak (a file
 * changed in the last second or dated in the future), and the answers'
 * own ETag and date still tell the versions apart. An answer of any other
 * version ends
 * the read with KOLV_ERR_CHANGED and the error text "GET path: file
 * changed since it was opened": a reader never hands out bytes of two
 * versions, whatever the server did between two requests. After the
 * change error the reader stays open and every read past the buffered bytes
 * gives KOLV_ERR_CHANGED again; open a new reader to play the new file.
 * An ETag that is not a plain quoted strong tag (a weak tag, one holding a
 * control byte or a quote) is never sent: the date serves instead, with a
 * warning on the session's result.
 *
 * Without a validator. When the server's stat gives neither a strong ETag
 * nor a date (kolv_reader_validator() answers 0), a file replaced by
 * another of the same size is not detected: such a reader guarantees only
 * that every byte comes from the offset it claims and that a change of
 * size is KOLV_ERR_CHANGED. The same holds for a server that ignores Range
 * and answers 200 without an ETag or Last-Modified header.
 *
 * Read-ahead. A read that the buffer cannot serve fetches one window from
 * the current offset, and reads served from the buffer send nothing. While
 * reads follow each other (or skip forward by at most 64 KiB) each window
 * is four times the last one, from 256 KiB up to the reader's buffer limit; a
 * seek outside the buffer starts again at 256 KiB. Every window is a
 * bounded range that ends where it was asked to, so an engine that keeps
 * connections (the curl engine does) serves a whole playback, seeks
 * included, on one connection. Each window costs one round trip: with a
 * buffer of B bytes a link of bandwidth W and round trip T carries at most
 * B / (B / W + T), at 8 MiB about 93% of 100 Mbit/s at 50 ms.
 *
 * Streamed windows. Over an engine that offers response streams
 * (TAVRIK_HTTP_CAP_STREAM in tavrik_http.h; the curl engine does) a window
 * is not buffered: its body is read from the stream straight into the
 * caller's buffer as the caller reads, so windows no longer cost memory
 * and the one after the first is 256 MiB or the rest of the file, read at
 * the link's speed. A read then gives at most what the engine received
 * so far, and a seek outside the window being read closes it: the engine
 * keeps the connection where at most 256 KiB of it were left (so windows
 * start again at 256 KiB after a seek) and opens a new one otherwise. Every
 * answer is checked as a buffered window's is; a body that ends before the
 * bytes its answer promised is KOLV_ERR_TRANSPORT when the read reaches
 * that point. The buffer limit below then bounds nothing but a server that
 * ignores Range, whose answers the buffered windows serve.
 *
 * Memory. A reader holds its buffer, allocated at the first read and grown
 * with the windows up to its limit (8 MiB unless kolv_reader_set_buffer()
 * sets another, 64 KiB to 64 MiB), plus about 5 KiB of its own; with
 * streamed windows no buffer, and the engine's receive buffer per open
 * stream (1 MiB for the curl engine).
 *
 * Threads. A reader's calls run under its session's lock, like the
 * session's operations, and honour kolv_session_cancel(): a read in flight
 * ends with KOLV_ERR_CANCELLED and the reader stays usable (seek, then
 * read). Use one reader from one thread at a time (it has one offset);
 * other threads may use the session between its calls. Error texts and
 * the HTTP status of a reader's calls are read with kolv_session_error()
 * and kolv_session_http_code(), until the next operation on the session.
 * Close every reader before its session is freed.
 */
#ifndef KOLV_READER_H
#define KOLV_READER_H

#include <stddef.h>

#include "kolv.h"
#include "kolv_session.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A reader of one remote file (opaque). */
typedef struct kolv_reader kolv_reader;

/** Opens a file for reading at offset 0: one PROPFIND pins its size and
 *  validator; no GET is sent before the first read.
 *  @param s the session the reader sends through; it must outlive the
 *  reader.
 *  @param path the file, relative to the session's base path.
 *  @param rc receives the result code (may be NULL): KOLV_OK; the session's
 *  stat codes (KOLV_ERR_NOT_FOUND, KOLV_ERR_AUTH, KOLV_ERR_TRANSPORT, ...);
 *  KOLV_ERR_INVALID_ARG for a NULL session or path or a folder ("PATH is
 *  a collection"); the path checks; KOLV_ERR_CANCELLED; KOLV_ERR_OOM.
 *  @return the reader, NULL on failure (kolv_session_error() says why). */
KOLV_API kolv_reader *kolv_reader_open(kolv_session *s, const char *path, int *rc);

/** Reads up to len bytes at the current offset into buf and moves the
 *  offset past them. Like read(2) it may place fewer than len bytes: those
 *  the buffer still holds, or those of one new window; call again for
 *  more. *got receives the count, 0 exactly at the end of the file (and
 *  for len 0).
 *  @return KOLV_OK; on failure nothing was placed, *got is 0 and the
 *  offset stays: KOLV_ERR_CHANGED (see above); KOLV_ERR_CANCELLED;
 *  KOLV_ERR_TRANSPORT (also for an answer cut short); KOLV_ERR_HTTP for an
 *  answer that does not fit the request; a status code; KOLV_ERR_OOM;
 *  KOLV_ERR_INVALID_ARG for a NULL reader, got, or buf with len above 0. */
KOLV_API int kolv_reader_read(kolv_reader *r, void *buf, size_t len, size_t *got);

/** Moves the offset to offset bytes from the start; sends nothing. An
 *  offset at or past the end is allowed: reads there give 0 bytes.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a NULL reader or a negative
 *  offset (the offset then stays). */
KOLV_API int kolv_reader_seek(kolv_reader *r, long long offset);

/** The file's size pinned at open, or learnt from the first answer that
 *  told it when the stat gave none; -1 while unknown (and for NULL). */
KOLV_API long long kolv_reader_size(const kolv_reader *r);

/** The current offset; -1 for NULL. */
KOLV_API long long kolv_reader_tell(const kolv_reader *r);

/** Sets the most bytes the read-ahead buffer may hold, and so the largest
 *  window: 65536 to 67108864 (64 MiB). A limit below the memory in use
 *  gives it back at once; the buffered bytes are then fetched again when
 *  read.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a NULL reader or a limit out
 *  of range (the limit then stays). */
KOLV_API int kolv_reader_set_buffer(kolv_reader *r, size_t max_bytes);

/** What the reader checks answers against: 1 a strong ETag, 2 a
 *  last-modified date, 0 none (see "Without a validator"); 0 for NULL. */
KOLV_API int kolv_reader_validator(const kolv_reader *r);

/** GET requests the reader has sent since it was opened; 0 for NULL. */
KOLV_API unsigned long kolv_reader_requests(const kolv_reader *r);

/** Releases the reader and its buffer; NULL is fine. Never while a call on
 *  the reader runs. The session stays as it was. */
KOLV_API void kolv_reader_close(kolv_reader *r);

#ifdef __cplusplus
}
#endif

#endif
