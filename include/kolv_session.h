/**
 * @file kolv_session.h
 * Sessions: one handle per connection, for hosts that talk to several
 * servers at once, run operations from several threads, or must stop a
 * request in flight.
 *
 * A session holds everything the library-wide connection of kolv.h holds
 * (server, base path, credentials, user agent, custom headers, PROPFIND
 * mode, write guard, engine) and one result: the outcome of its last
 * operation. Sessions share nothing mutable, so different sessions run in
 * parallel on different threads; calls on one session are serialised by a
 * lock of its own (fair: taken in arrival order). The operations take the
 * same paths and answer with the same result codes and texts as their
 * library-wide twins of kolv.h, and the setters apply the same rules.
 *
 * Pointers a session hands out (error text, result document, warnings, the
 * texts of a stat's entry) stay valid until the next operation on the same
 * session starts, from any thread, or until kolv_session_free().
 *
 * Cancel. kolv_session_cancel() may be called from any thread at any time
 * and never blocks. It ends the operation in flight on the session, if
 * any, with KOLV_ERR_CANCELLED; an operation that starts after the call is
 * not affected, and the session stays usable. How soon the operation ends
 * depends on the engine: one that sets TAVRIK_HTTP_CAP_CANCEL stops within
 * about 50 ms even while the server sends nothing; with any other engine
 * the cancel takes effect at the engine's next callback (a header line or a
 * body piece). A cancelled download leaves no file and no ".part" file.
 *
 * Detection. A host built against this header checks KOLV_SESSION_API at
 * compile time; one that loads the library at run time looks the session
 * functions up at version KOLV_1.2 (dlvsym(handle, "kolv_session_new",
 * "KOLV_1.2")), which a library without sessions does not define.
 * kolv_version() answers "1.1.0" either way.
 *
 * Never call a kolv_* function on a session from inside that session's
 * engine callbacks or list callback other than kolv_session_cancel(): the
 * session's lock is held there and is not recursive.
 */
#ifndef KOLV_SESSION_H
#define KOLV_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "kolv.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Defined when the session API (exports at version KOLV_1.2) is declared. */
#define KOLV_SESSION_API 1

/** @name Failure kinds
 * Why the last operation on a session failed in its transport, as
 * kolv_session_failure() tells; the values are those of TAVRIK_HTTP_FAIL_*
 * in tavrik_http.h. */
/** @{ */
#define KOLV_FAIL_NONE      0 /**< no transport failure: an answer arrived or nothing was sent */
#define KOLV_FAIL_DNS       1 /**< the host name could not be resolved */
#define KOLV_FAIL_CONNECT   2 /**< no connection: refused, unreachable */
#define KOLV_FAIL_TLS       3 /**< TLS failed: an untrusted certificate, no common protocol */
#define KOLV_FAIL_TIMEOUT   4 /**< a time limit passed: connect, stall or whole exchange */
#define KOLV_FAIL_RESET     5 /**< the connection broke or closed in the middle */
#define KOLV_FAIL_PROTOCOL  6 /**< the server's answer broke HTTP (conflicting lengths...) */
#define KOLV_FAIL_CANCELLED 7 /**< kolv_session_cancel() ended the operation */
#define KOLV_FAIL_OTHER     8 /**< anything else, or an engine that tells no kind */
/** @} */

/** A session: one connection's settings and the result of its last
 *  operation. Opaque. */
typedef struct kolv_session kolv_session;

/** One resource as a listing or a stat describes it. */
typedef struct kolv_entry {
    uint32_t struct_size;     /**< sizeof(kolv_entry), set by the library */
    const char *href;         /**< the server's path, percent-encoded; never NULL */
    const char *path;         /**< decoded, relative to the base path: what operations take */
    const char *name;         /**< display name, else the last segment of path */
    const char *content_type; /**< "" when absent */
    const char *etag;         /**< as sent, quotes included; "" when absent */
    int is_collection;        /**< 1 for a folder, else 0 */
    int is_hidden;            /**< 1 when the server marks it hidden, else 0 */
    long long size;           /**< bytes; -1 when absent */
    long long mtime_ms;       /**< modification time, ms since the epoch; -1 when absent */
    long long ctime_ms;       /**< creation time, ms since the epoch; -1 when absent */
} kolv_entry;

/** Called once per entry of a listing, in the server's order. The entry and
 *  its texts are valid only during the call. Non-zero stops the listing:
 *  kolv_session_list() then returns KOLV_ERR_CANCELLED. */
typedef int (*kolv_entry_cb)(void *user, const kolv_entry *e);

/* ------------------------------------------------------------------ */
/** @name Life and settings */
/** @{ */

/** Makes a session over the engine http (see tavrik_http.h; the host keeps
 *  it alive until the session is freed), without a server, base path "/",
 *  writes disarmed, the engine's own timeouts. Any thread.
 *  @return the session; NULL when http is unacceptable (NULL, struct_size
 *  too small, abi != 1, no request()) or memory ran out. */
KOLV_API kolv_session *kolv_session_new(const tavrik_http *http);

/** Frees the session and wipes its password. NULL is fine. Never while an
 *  operation on s runs (kolv_session_cancel() it and let it return first),
 *  and s is never used again. */
KOLV_API void kolv_session_free(kolv_session *s);

/** The fake transport of kolv.h (routes set with kolv_fake_set() and its
 *  siblings) as an engine record for kolv_session_new(). Static; valid for
 *  the life of the process; any thread. */
KOLV_API const tavrik_http *kolv_fake_http(void);

/** kolv_set_server() for s.  @return as kolv_set_server(). */
KOLV_API int kolv_session_set_server(kolv_session *s, const char *url);

/** kolv_set_base_path() for s.  @return as kolv_set_base_path(). */
KOLV_API int kolv_session_set_base_path(kolv_session *s, const char *path);

/** kolv_set_credentials() for s.  @return as kolv_set_credentials(). */
KOLV_API int kolv_session_set_credentials(kolv_session *s, const char *user, const char *password);

/** kolv_set_user_agent() for s.  @return as kolv_set_user_agent(). */
KOLV_API int kolv_session_set_user_agent(kolv_session *s, const char *ua);

/** kolv_add_header() for s (at most 32).  @return as kolv_add_header(). */
KOLV_API int kolv_session_add_header(kolv_session *s, const char *name, const char *value);

/** kolv_clear_headers() for s. */
KOLV_API void kolv_session_clear_headers(kolv_session *s);

/** kolv_set_propfind_mode() for s.  @return as kolv_set_propfind_mode(). */
KOLV_API int kolv_session_set_propfind_mode(kolv_session *s, int prop_list);

/** kolv_arm_writes() for s: arms (non-zero) or disarms (0) its writing
 *  operations.  @return KOLV_OK. */
KOLV_API int kolv_session_arm_writes(kolv_session *s, int armed);

/** Sets the time limits handed to the engine with every request of s, in
 *  milliseconds; 0 leaves a limit to the engine. connect_ms bounds making
 *  the connection, stall_ms the time without any progress, total_ms a
 *  whole exchange. An engine that reaches a limit fails the request with
 *  the kind KOLV_FAIL_TIMEOUT.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a negative limit (nothing
 *  changes). */
KOLV_API int kolv_session_set_timeouts(kolv_session *s, long connect_ms, long stall_ms,
                                       long total_ms);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Operations
 * Each records its outcome in the session's result (see the accessors
 * below) and may end with KOLV_ERR_CANCELLED when cancelled. */
/** @{ */

/** Lists the folder path (depth 1 its entries, 0 the folder itself, -1 the
 *  whole tree) as kolv_list() does and calls cb(user, entry) once per
 *  entry kept. The result document carries the count but no items.
 *  @return as kolv_list(); KOLV_ERR_INVALID_ARG for a NULL cb;
 *  KOLV_ERR_CANCELLED when cb returned non-zero or on a cancel. */
KOLV_API int kolv_session_list(kolv_session *s, const char *path, int depth, kolv_entry_cb cb,
                               void *user);

/** Describes the file or folder path as kolv_stat() does into *out, whose
 *  texts stay valid until the next operation on s.
 *  @return as kolv_stat(); KOLV_ERR_INVALID_ARG for a NULL out. On
 *  failure *out is left as it was. */
KOLV_API int kolv_session_stat(kolv_session *s, const char *path, kolv_entry *out);

/** Reads up to len bytes of the file path from offset straight into buf,
 *  with one ranged GET (and the fallbacks of kolv_download_range()).
 *  *got receives the bytes placed (fewer than len only when the file ends
 *  first; 0 when offset is at or past the end), *total (total may be NULL)
 *  the file's size, -1 when the answer told none. At most 16 MiB are read
 *  per call: a larger len reads 16 MiB, like a short read(2). len 0 sends
 *  nothing and sets *got 0 and *total -1. On failure *got is 0 and the
 *  bytes of buf are unspecified (they may hold part of the window).
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a negative offset or a NULL
 *  buf or got; otherwise as kolv_download_range() (KOLV_ERR_NO_IO and
 *  KOLV_ERR_INVALID_ARG without a server come first). */
KOLV_API int kolv_session_read(kolv_session *s, const char *path, long long offset, void *buf,
                               size_t len, size_t *got, long long *total);

/** kolv_download_to_file() on s.  @return as kolv_download_to_file(). */
KOLV_API int kolv_session_download(kolv_session *s, const char *path, const char *local_path);

/** kolv_upload() on s.  @return as kolv_upload(). */
KOLV_API int kolv_session_upload(kolv_session *s, const char *path, const void *data, size_t n);

/** kolv_upload_range() on s.  @return as kolv_upload_range(). */
KOLV_API int kolv_session_upload_range(kolv_session *s, const char *path, const void *data,
                                       size_t n, long long start, long long end_incl);

/** Reads a body for kolv_session_upload_from(): places up to n bytes at buf
 *  and returns their number, 0 once every byte was given, or a negative
 *  number to abandon the upload. Runs on the calling thread, inside the
 *  operation: it must not call into the library on the same session. */
typedef long long (*kolv_read_cb)(void *user, void *buf, size_t n);

/** kolv_session_upload() with the body pulled from read(user, buf, n) as it
 *  goes out, so that a file of any size is uploaded in the memory of a few
 *  pieces: exactly size bytes (Content-Length: size). The engine must set
 *  TAVRIK_HTTP_CAP_BODY_READER (the curl engine does); it sends the body
 *  once and cannot start it over, so an exchange the engine would have to
 *  repeat with the body (an authentication round it did not foresee) fails
 *  rather than send a different body. A read callback that fails, ends
 *  before size bytes or has more than size bytes abandons the upload before
 *  its last byte goes out, so that the server never completes a wrong file.
 *  Exported at version KOLV_1.2.
 *  @return as kolv_upload(); KOLV_ERR_INVALID_ARG for a NULL read, a
 *  negative size, or a read callback that failed, ended early or gave more
 *  than size bytes (the text says which, and how many bytes went out);
 *  KOLV_ERR_NO_IO, with nothing sent, for an engine without
 *  TAVRIK_HTTP_CAP_BODY_READER. */
KOLV_API int kolv_session_upload_from(kolv_session *s, const char *path, long long size,
                                      kolv_read_cb read, void *user);

/** kolv_session_upload_range() with the size bytes of the range
 *  start..end_incl (size == end_incl - start + 1) pulled from read as for
 *  kolv_session_upload_from(). Exported at version KOLV_1.2.
 *  @return as kolv_session_upload_range() and kolv_session_upload_from(). */
KOLV_API int kolv_session_upload_range_from(kolv_session *s, const char *path, long long size,
                                            kolv_read_cb read, void *user, long long start,
                                            long long end_incl);

/** kolv_mkcol() on s.  @return as kolv_mkcol(). */
KOLV_API int kolv_session_mkcol(kolv_session *s, const char *path);

/** kolv_delete() on s.  @return as kolv_delete(). */
KOLV_API int kolv_session_delete(kolv_session *s, const char *path);

/** kolv_move() on s.  @return as kolv_move(). */
KOLV_API int kolv_session_move(kolv_session *s, const char *src, const char *dst);

/** kolv_copy() on s.  @return as kolv_copy(). */
KOLV_API int kolv_session_copy(kolv_session *s, const char *src, const char *dst);

/** Ends the operation in flight on s, if any, with KOLV_ERR_CANCELLED (see
 *  the top of this file); does nothing when none runs. Any thread, any
 *  time (not after kolv_session_free()); never blocks. */
KOLV_API void kolv_session_cancel(kolv_session *s);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Result access
 * The outcome of the last operation or setter on s. They take the
 * session's lock only while reading, so they wait while an operation on s
 * runs; they change nothing. */
/** @{ */

/** The HTTP status of the last answer the last operation received; 0 when
 *  none. */
KOLV_API int kolv_session_http_code(const kolv_session *s);

/** The last operation's error text (at most 511 bytes), "" after success. */
KOLV_API const char *kolv_session_error(const kolv_session *s);

/** The last operation's result document, as kolv_result_json() builds it
 *  (a listing's carries no items); "{}" when none could be built. */
KOLV_API const char *kolv_session_result_json(const kolv_session *s);

/** The number of warnings the last operation issued, stored or not. */
KOLV_API int kolv_session_warning_count(const kolv_session *s);

/** Stored warning i (0 <= i < 64) of the last operation; "" for any other. */
KOLV_API const char *kolv_session_warning(const kolv_session *s, int i);

/** The failure kind of the last operation: a KOLV_FAIL_* value.
 *  KOLV_FAIL_NONE unless its transport failed or it was cancelled
 *  (KOLV_FAIL_CANCELLED); an engine that does not set
 *  TAVRIK_HTTP_CAP_FAILURE reads KOLV_FAIL_OTHER for every transport
 *  failure. */
KOLV_API int kolv_session_failure(const kolv_session *s);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Properties, quota and locks
 * Named properties are written "{namespace}local", e.g.
 * "{http://example.com/ns}rating"; a bare name ("getetag") is in the DAV:
 * namespace. The local part is an XML name of ASCII letters, digits, "-",
 * "_" and "." (not starting with a digit, "-" or "."); the namespace is
 * UTF-8 without control bytes, "{" or "}". Other names are refused with
 * KOLV_ERR_INVALID_ARG before anything is sent. Answers are read by the
 * library's guarded multistatus reader (no entity expansion, at most 1 MiB
 * an answer, values at most 64 KiB, invalid UTF-8 replaced with a
 * warning); properties in an answer are matched by their local name. */
/** @{ */

/** One property of kolv_session_propget(): name as asked for; status the
 *  answer's status for it (200 found, 404 the resource has none, 0 the
 *  answer did not name it); value its text when found, else "" (a value
 *  made of elements only, such as resourcetype, reads as the local names
 *  of its children, each "<name/>"). Texts are valid UTF-8 and valid
 *  during the call only. Non-zero stops: KOLV_ERR_CANCELLED. */
typedef int (*kolv_prop_cb)(void *user, const char *name, int status, const char *value);

/** Reads the properties names (n of them, 1 to 32, no two with the same
 *  local name) of the file or folder path with a Depth 0 PROPFIND and
 *  calls cb once per name, in the order given, also for the ones the
 *  resource lacks. A folder's path ends in "/".
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG (refused names, n out of range,
 *  NULL names or cb); KOLV_ERR_CANCELLED; otherwise as kolv_stat(). */
KOLV_API int kolv_session_propget(kolv_session *s, const char *path, const char *const *names,
                                  int n, kolv_prop_cb cb, void *user);

/** Sets the property name of path to value (UTF-8 without control bytes
 *  other than tab, LF and CR, at most 65536 bytes; sent XML-escaped) with
 *  PROPPATCH. A writing operation: refused until writes are armed.
 *  @return KOLV_OK once the answer says the property changed;
 *  KOLV_ERR_NOT_ARMED; KOLV_ERR_INVALID_ARG; KOLV_ERR_CONFLICT when the
 *  answer refuses it with 409, 423 or 424 and KOLV_ERR_HTTP with any other
 *  status (kolv_session_http_code() then gives that status); otherwise as
 *  kolv_mkcol(). */
KOLV_API int kolv_session_propset(kolv_session *s, const char *path, const char *name,
                                  const char *value);

/** Removes the property name of path with PROPPATCH; removing one the
 *  resource does not have succeeds on servers that say so (RFC 4918).
 *  @return as kolv_session_propset(). */
KOLV_API int kolv_session_propdel(kolv_session *s, const char *path, const char *name);

/** The storage quota that holds path (RFC 4331): *available receives
 *  quota-available-bytes, *used quota-used-bytes, each -1 when the server
 *  reports none (or a value that is no byte count, with a warning).
 *  Either pointer may be NULL.
 *  @return KOLV_OK, also when the server reports no quota; otherwise as
 *  kolv_stat(). */
KOLV_API int kolv_session_quota(kolv_session *s, const char *path, long long *available,
                                long long *used);

/** Bytes a lock token buffer must hold, terminator included. */
#define KOLV_LOCK_TOKEN_SIZE 256

/** Takes an exclusive write lock (Depth 0) on path for timeout_s seconds
 *  (0: Infinite; the server may grant another span) and copies the lock
 *  token, without angle brackets (e.g. "opaquelocktoken:..."), into token
 *  (token_size bytes, at least KOLV_LOCK_TOKEN_SIZE). The token of the
 *  answer is checked: printable ASCII without spaces or angle brackets. A
 *  lock on a path that does not exist creates an empty file there (RFC
 *  4918). A writing operation.
 *  @return KOLV_OK; KOLV_ERR_NOT_ARMED; KOLV_ERR_INVALID_ARG (NULL token,
 *  token_size too small, negative timeout); KOLV_ERR_CONFLICT when the
 *  resource is locked already (423); KOLV_ERR_HTTP for an answer without
 *  a usable token; otherwise as kolv_mkcol(). On failure token is "". */
KOLV_API int kolv_session_lock(kolv_session *s, const char *path, long timeout_s, char *token,
                               size_t token_size);

/** Releases the lock token (as kolv_session_lock() gave it) on path with
 *  UNLOCK. A writing operation.
 *  @return KOLV_OK; KOLV_ERR_NOT_ARMED; KOLV_ERR_INVALID_ARG for a token
 *  that is no lock token; KOLV_ERR_CONFLICT when the server refuses the
 *  token (409); otherwise as kolv_mkcol(). */
KOLV_API int kolv_session_unlock(kolv_session *s, const char *path, const char *token);

/** Makes s send "If: (<token>)" with each of its writing requests (PUT,
 *  DELETE, MKCOL, MOVE, COPY, PROPPATCH), so that they may change what the
 *  lock token holds locked; never with reads, where an If header about
 *  another resource would fail them. NULL or "" stops it.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a token that is no lock
 *  token (the one in use stays); KOLV_ERR_OOM. */
KOLV_API int kolv_session_set_lock_token(kolv_session *s, const char *token);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Memory */
/** @{ */
/** Gives the large buffers the library keeps for reuse back to the heap at
 *  once, for a host going to the background. The library keeps at most two
 *  freed buffers of 2 MiB to 160 MiB (what a listing of tens of thousands
 *  of entries leaves behind), so that the next large listing grows into
 *  warm memory; on its own it gives them back once they have been unused
 *  for 10 seconds, when the next operation starts or ends. Memory in use
 *  is not touched: the items of the last listing and the result documents
 *  stay readable. Any thread, any time, also while operations run; never
 *  blocks for longer than a few frees. Exported at version KOLV_1.2. */
KOLV_API void kolv_release_memory(void);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
