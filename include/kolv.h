/**
 * @file kolv.h
 * The operation interface of the WebDAV client library.
 *
 * One library-wide connection is configured with the kolv_set_* calls and
 * used by the operations. Every operation returns KOLV_OK (0) or a negative
 * result code and leaves its outcome (code, HTTP status, error text,
 * warnings, a JSON document) readable through the result accessors until
 * the next operation. Listings and stats keep their own result slot, so
 * their items stay readable while other operations run.
 *
 * Transport. The library opens no connection and has no HTTP engine built
 * in. Before any request can succeed the host selects one: its own engine
 * with kolv_set_http(), an I/O interface bound with kolv_bind_http() and
 * selected with kolv_set_io(), or the scripted fake with kolv_use_fake().
 * The media-source exports (kolv_tovel_*) need an I/O interface: after
 * kolv_set_http() alone they answer TOVEL_E_NOTSUPPORTED, so a host that
 * uses them binds its engine to an interface of its own and selects that:
 *
 *     kolv_bind_http(&my_io, engine);   // pairs the interface with the engine
 *     kolv_set_io(&my_io);              // both the operations and kolv_tovel_*
 *
 * Threads. The library starts no thread. Exported operations and accessors
 * take one library lock and run one at a time, the HTTP exchange included:
 * a slow request on one thread delays every other export until it ends.
 * The lock is handed over in arrival order: a waiting thread goes next once
 * the operation in flight has ended, so a folder listing waits for at most
 * one range read of a thread that streams. The two result slots (one for
 * list and stat, one for everything else) are shared by all threads: a
 * text or pointer an accessor returns stays valid until the next operation
 * on the same slot, from any thread, so a host that runs operations from
 * several threads reads a result before it starts the next operation.
 * Calls of the media-source handler table (tovel_get()) take no library
 * lock and may run beside each other and beside the operations.
 * Never call a kolv_* function, not even an accessor, from inside an
 * engine's request() or its callbacks: the lock is held there and is not
 * recursive, so the call would wait for ever.
 * A text an accessor returned (kolv_last_error(), kolv_result_json(),
 * kolv_warning(), the item texts, kolv_data()) is not copied: the next
 * operation on the same slot, from another thread, rewrites or frees it
 * while the first thread may still be reading it. Unlike the result code,
 * such a text is only stable while no other thread runs an operation.
 *
 * Sessions. kolv_session.h (included at the end of this file) declares
 * handles of their own for hosts that need several connections, parallel
 * operations or cancel; the operations above run on one library-wide
 * session. A host detects that API with the KOLV_SESSION_API macro at
 * compile time, and at run time by looking a session function up at
 * version KOLV_1.2: dlvsym(handle, "kolv_session_new", "KOLV_1.2").
 *
 * Units and limits. Sizes and offsets are bytes; times are milliseconds
 * since 1970-01-01T00:00:00Z; -1 means absent or unknown. Paths are
 * decoded UTF-8 text relative to the base path, "/" separated ("/Music/a
 * b.mp3"); the library percent-encodes them. At most 4096 bytes a path, 32
 * custom headers, 8 bound I/O interfaces, 64 stored warnings a result (more
 * are counted), 512-byte error texts, a 16 MiB ranged-read window, a 64
 * MiB PROPFIND answer.
 *
 * Text. Text accessors never return NULL (a missing text reads "", a
 * missing document "{}"), and all text handed out is valid UTF-8. Error
 * texts never carry the password or an Authorization header.
 */
#ifndef KOLV_H
#define KOLV_H

#include "tavrik_http.h"
#include "tovel_handler.h"
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#if defined(KOLV_BUILDING_LIBRARY)
#define KOLV_API __attribute__((visibility("default")))
#else
#define KOLV_API
#endif
/** @endcond */

/** Result codes of every kolv_* operation; kolv_strerror() names them. */
enum kolv_code {
    KOLV_OK = 0,                /**< success */
    KOLV_ERR_TRANSPORT = -1,    /**< the HTTP engine failed; a transfer ended short */
    KOLV_ERR_HTTP = -2,         /**< an HTTP status the operation does not accept */
    KOLV_ERR_XML = -3,          /**< an unreadable, too large or unfitting multistatus */
    KOLV_ERR_AUTH = -4,         /**< HTTP 401 or 403 */
    KOLV_ERR_NOT_FOUND = -5,    /**< HTTP 404 or 410 */
    KOLV_ERR_CONFLICT = -6,     /**< HTTP 409, 412, 423; 405 to MKCOL */
    KOLV_ERR_NOT_ARMED = -7,    /**< a write while writes are not armed */
    KOLV_ERR_UNSAFE_PATH = -8,  /**< a path or header that could escape or split */
    KOLV_ERR_NO_IO = -9,        /**< no usable HTTP extension selected */
    KOLV_ERR_INVALID_ARG = -10, /**< bad argument, no server, local file errors */
    KOLV_ERR_OOM = -11,         /**< memory exhausted or a fixed table full */
    KOLV_ERR_CANCELLED = -12    /**< a session's operation was cancelled (kolv_session.h);
                                     the library-wide operations never return it */
};

/* ------------------------------------------------------------------ */
/** @name Result access
 * Each reads the slot of the most recent operation (list and stat have
 * their own slot, every other operation shares one). They take the library
 * lock only while reading and change nothing. */
/** @{ */

/** The HTTP status of the last answer the last operation received; 0 when
 *  it received none (a refused argument, a transport failure). */
KOLV_API int kolv_last_http_code(void);

/** The last operation's error text (at most 511 bytes), "" after success.
 *  A failure without a message of its own reads its code's name
 *  ("ERR_OOM"). Valid until the next operation on the same slot. */
KOLV_API const char *kolv_last_error(void);

/** The last operation's result document: compact JSON with its code, HTTP
 *  status, error, warnings and, for a list or stat, its items; "{}" when
 *  none could be built. Valid until the next operation on the same slot. */
KOLV_API const char *kolv_result_json(void);

/** The number of warnings the last operation issued (server data that was
 *  dropped or repaired), including those beyond the 64 that are stored. */
KOLV_API int kolv_warning_count(void);

/** Stored warning number i (0-based, 0 <= i < 64) of the last operation,
 *  at most 199 bytes; "" for any other i. */
KOLV_API const char *kolv_warning(int i);

/** The name text of a result code ("OK", "ERR_TRANSPORT", ...);
 *  "ERR_UNKNOWN" for any other value. Static text; no lock; any thread. */
KOLV_API const char *kolv_strerror(int code);

/** The library's release version, "MAJOR.MINOR.PATCH" (the version of its CMake and
 * pkg-config packages). Static text; no lock; any thread. */
KOLV_API const char *kolv_version(void);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Transport selection
 * The host owns every tavrik_http and tavrik_io it hands in and keeps it
 * alive while it is selected or bound. Before destroying an engine, select
 * another transport (kolv_use_fake() will do; once it returns no exported
 * operation is inside the old engine), unbind every interface bound to it,
 * and let every media-source handler call made with such an interface
 * return (those run outside the library lock). */
/** @{ */

/** Pairs the host's I/O interface io with the engine http, so that
 *  kolv_set_io(io) and the media-source handler calls made with io use it.
 *  io is only a key, found by its address: the library never calls its
 *  three functions (they may be NULL) and reads its ctx only as tavrik_io
 *  describes. Rebinding io replaces its engine; http NULL unbinds io
 *  (nothing when it was not bound). Unbinding does not deselect: an engine selected through
 *  io stays the operations' engine until another transport is selected.
 *  Takes its own lock, not the library lock; records no result.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a NULL io or an unacceptable
 *  engine record (see tavrik_http); KOLV_ERR_OOM when 8 interfaces are
 *  bound already. */
KOLV_API int kolv_bind_http(const tavrik_io *io, const tavrik_http *http);

/** Selects the engine behind io for every later operation and remembers io
 *  for the kolv_tovel_* exports. io is an interface of kolv_io_fake() or
 *  kolv_io_curl(), or one bound with kolv_bind_http(); NULL means
 *  kolv_io_curl(). The engine is read now: rebinding io later changes
 *  nothing until kolv_set_io() is called again.
 *  @return KOLV_OK; KOLV_ERR_NO_IO when io is served by no engine. */
KOLV_API int kolv_set_io(const tavrik_io *io);

/** Selects the host's engine for every later operation. The kolv_tovel_*
 *  exports then have no I/O interface (see the top of this file).
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG when http is NULL or unacceptable
 *  (see tavrik_http); the transport stays as it was. */
KOLV_API int kolv_set_http(const tavrik_http *http);

/** Selects the platform's built-in engine. This build has none (the library
 *  opens no connection; hosts bring theirs, such as the curl engine beside
 *  it), so it returns KOLV_ERR_NO_IO without touching any result slot. */
KOLV_API int kolv_use_curl(void);

/** Selects the scripted fake transport (see kolv_fake_set()): every request
 *  is answered from its routes; no network.  @return KOLV_OK. */
KOLV_API int kolv_use_fake(void);

/** The I/O interface over the platform's built-in engine: NULL in this
 *  build (see kolv_use_curl()). */
KOLV_API const tavrik_io *kolv_io_curl(void);

/** The I/O interface over the fake transport, for the handler table's
 *  calls. Static; valid for the life of the process. */
KOLV_API const tavrik_io *kolv_io_fake(void);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Configuration and the write guard
 * Settings persist until changed; a failing setter leaves its setting as it
 * was. Each records its outcome like an operation. */
/** @{ */

/** Sets the server: "http(s)://host[:port][/path]", without user
 *  information, query or fragment. A path (percent-decoded, normalised)
 *  replaces the base path; without one the base path stays.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for any other form (the previous
 *  server stays); KOLV_ERR_UNSAFE_PATH or KOLV_ERR_INVALID_ARG ("base path
 *  rejected") for an unsafe or too long path, after which no server is set;
 *  KOLV_ERR_OOM. */
KOLV_API int kolv_set_server(const char *url);

/** Sets the base path under which every operation's path lies (decoded
 *  text, "/dav"); NULL means "/".
 *  @return KOLV_OK; KOLV_ERR_UNSAFE_PATH for "." or ".." segments, a
 *  backslash or a control byte; KOLV_ERR_INVALID_ARG when too long. */
KOLV_API int kolv_set_base_path(const char *path);

/** Sets the credentials sent when a server asks (Basic or Digest, as the
 *  engine answers). A NULL or empty user clears them; a NULL password is
 *  "". Both texts are copied; the stored password is wiped when replaced.
 *  @return KOLV_OK; KOLV_ERR_UNSAFE_PATH when either holds a control byte
 *  other than TAB (CR, LF, NUL, DEL...: bytes that could split or end a
 *  header line; nothing is stored); KOLV_ERR_OOM (both are then cleared). */
KOLV_API int kolv_set_credentials(const char *user, const char *password);

/** Sets the User-Agent header; NULL or "" restores the library's default.
 *  @return KOLV_OK; KOLV_ERR_UNSAFE_PATH for a control byte (CR, LF...). */
KOLV_API int kolv_set_user_agent(const char *ua);

/** Adds a header line sent with every request, after the library's own, in
 *  the order added (a name may repeat). At most 32.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for NULL or a 33rd header;
 *  KOLV_ERR_UNSAFE_PATH for a name that is no token or a value with CR, LF
 *  or NUL; KOLV_ERR_OOM. */
KOLV_API int kolv_add_header(const char *name, const char *value);

/** Removes every custom header. */
KOLV_API void kolv_clear_headers(void);

/** Chooses the PROPFIND body: 0 asks for all properties (the default), 1
 *  names the nine properties the library reads (for servers that answer
 *  allprop slowly or not at all).
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for any other value. */
KOLV_API int kolv_set_propfind_mode(int prop_list);

/** Arms (non-zero) or disarms (0) writing operations: PUT, MKCOL, DELETE,
 *  MOVE and COPY are refused with KOLV_ERR_NOT_ARMED, before anything is
 *  sent, until armed. Disarmed at start.  @return KOLV_OK. */
KOLV_API int kolv_arm_writes(int armed);

/** 1 when writes are armed, else 0. Records no result. */
KOLV_API int kolv_writes_armed(void);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Listing and stat
 * The item accessors read the last kolv_list() or kolv_stat(), which stay
 * readable while other operations run, until the next list or stat. An
 * index outside 0 to kolv_item_count() - 1 reads "" or -1. */
/** @{ */

/** Lists the folder path with PROPFIND: depth 1 (its entries), 0 (the
 *  folder itself) or -1 (the whole tree; many servers refuse it with 403,
 *  which reads KOLV_ERR_AUTH). Entries outside the folder or on another
 *  origin, and entries whose names are not valid UTF-8, are dropped with a
 *  warning. The answer may be at most 64 MiB.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for another depth; the path
 *  checks (KOLV_ERR_UNSAFE_PATH, KOLV_ERR_INVALID_ARG); KOLV_ERR_XML for an
 *  unreadable or too large answer; a status code (KOLV_ERR_AUTH,
 *  KOLV_ERR_NOT_FOUND, KOLV_ERR_HTTP...); KOLV_ERR_TRANSPORT; KOLV_ERR_OOM. */
KOLV_API int kolv_list(const char *path, int depth);

/** Describes the one file or folder path (PROPFIND, Depth 0): one item.
 *  @return as kolv_list(). */
KOLV_API int kolv_stat(const char *path);

/** The number of items of the last list or stat. */
KOLV_API int kolv_item_count(void);

/** Item i's href as the server's path, percent-encoded ("/dav/a%20b.mp3"). */
KOLV_API const char *kolv_item_href(int i);

/** Item i's path relative to the base path, decoded ("/a b.mp3"): what the
 *  operations take. */
KOLV_API const char *kolv_item_path(int i);

/** Item i's display name, else the last segment of its path. */
KOLV_API const char *kolv_item_display_name(int i);

/** Item i's content type, "" when the server gave none. */
KOLV_API const char *kolv_item_content_type(int i);

/** Item i's entity tag as sent (quotes included), "" when absent. */
KOLV_API const char *kolv_item_etag(int i);

/** 1 when item i is a folder, 0 when not, -1 for a bad index. */
KOLV_API int kolv_item_is_collection(int i);

/** Item i's size in bytes; -1 when absent or for a bad index. */
KOLV_API long long kolv_item_content_length(int i);

/** Item i's modification time in ms since the epoch; -1 when absent. */
KOLV_API long long kolv_item_last_modified(int i);

/** Item i's creation time in ms since the epoch; -1 when absent. */
KOLV_API long long kolv_item_creation_date(int i);

/** 1 when the server marks item i hidden (ishidden or hidden), 0 when
 *  not, -1 for a bad index. Names beginning with "." are not judged. */
KOLV_API int kolv_item_is_hidden(int i);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Downloads */
/** @{ */

/** Reads bytes start to end_incl (inclusive; 1 byte to 16 MiB) of the file
 *  path into the library's buffer (kolv_data()). Copes with servers that
 *  ignore Range (skipping at most 64 MiB) or refuse a range that crosses
 *  the end of the file (retried once up to the end). Fewer bytes than asked
 *  arrive only when the file ends inside the window; an answer that stops
 *  short of what it announced is a failure. Both downloads ask for the
 *  file's own bytes (Accept-Encoding: identity) and refuse a body sent with
 *  any other Content-Encoding.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a bad window; the path checks;
 *  KOLV_ERR_HTTP for a 416, a Content-Range that does not fit or an encoded
 *  body;
 *  KOLV_ERR_TRANSPORT for a short answer; a status code; KOLV_ERR_OOM. */
KOLV_API int kolv_download_range(const char *path, long long start, long long end_incl);

/** The bytes of the last kolv_download_range(), when it was the last
 *  operation other than list or stat and succeeded; *len (len may be NULL)
 *  receives their number. Otherwise "" and 0. Valid until the next
 *  operation other than list or stat. */
KOLV_API const unsigned char *kolv_data(size_t *len);

/** The file's whole size as the last kolv_download_range() learnt it (also
 *  after a 416 that told it); -1 when unknown or after another operation. */
KOLV_API long long kolv_range_total(void);

/** Downloads the file path to local_file through "local_file.part", renamed
 *  over local_file only when the whole answer arrived; on failure
 *  local_file is untouched and no .part file is left. Streams to disk: the
 *  memory used does not grow with the file.
 *  @return KOLV_OK; KOLV_ERR_INVALID_ARG for an empty local name or a local
 *  file error (create, write, rename); KOLV_ERR_TRANSPORT for a short
 *  answer; KOLV_ERR_HTTP for an encoded body (see kolv_download_range());
 *  the path checks; a status code; KOLV_ERR_OOM. */
KOLV_API int kolv_download_to_file(const char *path, const char *local_file);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Uploads (refused until writes are armed) */
/** @{ */

/** Writes n bytes of data (NULL when n is 0) as the file path with one PUT.
 *  The bytes are sent as given; the caller keeps ownership.
 *  @return KOLV_OK; KOLV_ERR_NOT_ARMED; KOLV_ERR_INVALID_ARG for NULL data
 *  or a folder path ("/a/"); the path checks; a status code;
 *  KOLV_ERR_TRANSPORT; KOLV_ERR_OOM. */
KOLV_API int kolv_upload(const char *path, const unsigned char *data, size_t n);

/** Writes the n = end_incl - start + 1 bytes of data over bytes start to
 *  end_incl of the file path with a Content-Range PUT, and checks the
 *  file's size before and after with a stat, so a server that replaced the
 *  whole file instead is caught. A write that cannot be verified is no
 *  success: when the size before is unknown (the stat failed, other than
 *  with 404 or 410 for a missing file) the PUT is not sent; when the stat
 *  after fails, the error says the write is unverified.
 *  @return as kolv_upload(); KOLV_ERR_INVALID_ARG when n does not match the
 *  range; KOLV_ERR_HTTP when the server replaced the file or the size after
 *  is missing; the stat's code when a stat failed. */
KOLV_API int kolv_upload_range(const char *path, const unsigned char *data, size_t n,
                               long long start, long long end_incl);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Namespace operations (refused until writes are armed)
 * A path ending in "/" names a folder. Nothing is ever overwritten: MOVE
 * and COPY send "Overwrite: F". */
/** @{ */

/** Creates the folder path.  @return KOLV_OK; KOLV_ERR_NOT_ARMED; the path
 *  checks; KOLV_ERR_UNSAFE_PATH for the base path itself; KOLV_ERR_CONFLICT
 *  when it exists or its parent is missing; a status code. */
KOLV_API int kolv_mkcol(const char *path);

/** Deletes the file or folder path (a folder with all it holds).
 *  @return as kolv_mkcol(); KOLV_ERR_NOT_FOUND when missing. */
KOLV_API int kolv_delete(const char *path);

/** Moves src to dst on the same server.  @return KOLV_OK;
 *  KOLV_ERR_NOT_ARMED; the path checks of both; KOLV_ERR_CONFLICT when dst
 *  exists (412) or its parent is missing; a status code. */
KOLV_API int kolv_move(const char *src, const char *dst);

/** Copies src to dst on the same server (a folder with all it holds).
 *  @return as kolv_move(). */
KOLV_API int kolv_copy(const char *src, const char *dst);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Media-source handler
 * The kolv_tovel_* exports run the handler table's operations with the
 * I/O interface selected last (kolv_set_io(); see the top of this file),
 * write their JSON answer into out_json (cap bytes, terminator included)
 * whole or not at all, return a TOVEL_* code, and record it as the last
 * operation's result. */
/** @{ */

/** The media-source handler table (see tovel_handler.h). Static; never
 *  NULL; its calls take no library lock. */
KOLV_API const tovel_handler *tovel_get(void);

/** The handler's validate with the selected I/O interface. */
KOLV_API int kolv_tovel_validate(const char *settings_json, char *out_json, int cap);

/** The handler's list of folder_id ("" or "/" for the root). */
KOLV_API int kolv_tovel_list(const char *settings_json, const char *folder_id, char *out_json,
                             int cap);

/** The handler's stream URL for a listed entry (its JSON object). */
KOLV_API int kolv_tovel_stream_url(const char *settings_json, const char *entry_json,
                                   char *out_json, int cap);

/** The handler's download: always TOVEL_E_NOTSUPPORTED (a WebDAV source is
 *  streamed, not downloaded). */
KOLV_API int kolv_tovel_download(const char *settings_json, const char *config_json, char *out_json,
                                 int cap);
/** @} */

/* ------------------------------------------------------------------ */
/** @name Fake transport
 * Scripted routes keyed by exact method and URL (the request URL the
 * library builds, "http://host/dav/a.mp3"), answered after kolv_use_fake().
 * At most 256 routes; setting a route again replaces its answer and keeps
 * its call count. A request without a route is answered 404. These take
 * the fake's own lock, not the library lock; any thread. */
/** @{ */

/** Removes every route and clears the counters and the last request. */
KOLV_API void kolv_fake_reset(void);

/** Answers method url with http_code, headers ("Name: value" lines, each
 *  ended by "\n"; NULL for none) and body (a NUL-terminated text, NULL for
 *  none). Texts are copied.  @return KOLV_OK; KOLV_ERR_INVALID_ARG for a
 *  NULL method or url; KOLV_ERR_OOM when the method is no token, the table
 *  is full or memory ran out. */
KOLV_API int kolv_fake_set(const char *method, const char *url, int http_code, const char *headers,
                           const char *body);

/** Serves n bytes of data (copied) as a file at url for GET:
 *  range_support 0 ignores Range (200), 1 answers ranges and clamps an end
 *  past the file (206), 2 answers ranges and refuses an end past the file
 *  with 416.  @return as kolv_fake_set(); KOLV_ERR_INVALID_ARG for NULL
 *  data with n > 0. */
KOLV_API int kolv_fake_file(const char *url, const unsigned char *data, size_t n,
                            int range_support);

/** Makes method url a transport failure with the text transport_error.
 *  @return as kolv_fake_set(). */
KOLV_API int kolv_fake_fail(const char *method, const char *url, const char *transport_error);

/** Requests received for method url; with url NULL, for method on any URL;
 *  with method NULL too, all requests. */
KOLV_API int kolv_fake_calls(const char *method, const char *url);

/** Writing requests received (PUT, MKCOL, DELETE, MOVE, COPY, PROPPATCH,
 *  LOCK, UNLOCK, POST). */
KOLV_API int kolv_fake_writes_sent(void);

/** A JSON description of the last request the fake received (method, url,
 *  headers, body), "{}" before any. The text is a snapshot taken by this
 *  call: requests on any thread leave it alone. It stays valid until the
 *  next kolv_fake_last_request() or kolv_fake_reset() call, from any
 *  thread (callers on several threads serialise those two themselves). */
KOLV_API const char *kolv_fake_last_request(void);
/** @} */

#ifdef __cplusplus
}
#endif

#include "kolv_session.h"

#endif
