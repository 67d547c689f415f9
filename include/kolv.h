/* The operation interface of the WebDAV client library.
 *
 * One library-wide connection is configured with the kolv_set_* calls and
 * used by the operations. Every operation returns KOLV_OK (0) or a negative
 * result code and leaves its outcome (code, HTTP status, error text,
 * warnings, a JSON document) readable through the result accessors until
 * the next operation. Listings and stats keep their own result slot, so
 * their items stay readable while other operations run.
 *
 * Before any request can succeed the host selects a transport: its own
 * engine with kolv_set_http, an I/O interface bound with kolv_bind_http and
 * selected with kolv_set_io, or the scripted fake with kolv_use_fake.
 *
 * Text accessors never return NULL; pointers they return stay valid until
 * the next operation on the same slot. All text is valid UTF-8.
 *
 * Threads. Exported operations and accessors run one at a time under one
 * library lock, held for the whole operation, HTTP exchange included.
 * Threads that call in at once take turns in the order they arrived: a
 * waiting thread starts as soon as the operation in flight has ended, so a
 * folder listing waits for at most one range read of a streaming thread.
 * The lock is not recursive: an HTTP engine must not call any kolv_*
 * function from inside its request() (nor from the callbacks it drives),
 * or that thread waits for itself for ever. Media-source handler calls
 * (the tovel_get() table and the kolv_tovel_* exports) run their requests
 * outside the lock.
 *
 * Engine lifetime. kolv_set_http and kolv_set_io hand the engine to the
 * library-wide connection, which keeps using it until another transport is
 * selected; kolv_bind_http(io, NULL) only removes the pairing of io and
 * does not take the engine away from the connection. Before destroying an
 * engine, select another transport (kolv_set_http, kolv_set_io or
 * kolv_use_fake: once that call returns, no exported operation is inside
 * the old engine), unbind every I/O interface bound to it, and let every
 * handler call that was given such an interface return. */
#ifndef KOLV_H
#define KOLV_H

#include <stddef.h>
#include "tavrik_http.h"
#include "tovel_handler.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KOLV_BUILDING_LIBRARY)
#define KOLV_API __attribute__((visibility("default")))
#else
#define KOLV_API
#endif

/* Result codes. */
enum {
    KOLV_OK = 0,
    KOLV_ERR_TRANSPORT = -1,     /* the HTTP engine failed; a download ended short */
    KOLV_ERR_HTTP = -2,          /* an HTTP status the operation does not accept */
    KOLV_ERR_XML = -3,           /* an unreadable, too large or unfitting multistatus */
    KOLV_ERR_AUTH = -4,          /* HTTP 401 or 403 */
    KOLV_ERR_NOT_FOUND = -5,     /* HTTP 404 or 410 */
    KOLV_ERR_CONFLICT = -6,      /* HTTP 409, 412, 423; 405 to MKCOL */
    KOLV_ERR_NOT_ARMED = -7,     /* a write while writes are not armed */
    KOLV_ERR_UNSAFE_PATH = -8,   /* a path or header that could escape or split */
    KOLV_ERR_NO_IO = -9,         /* no usable HTTP extension selected */
    KOLV_ERR_INVALID_ARG = -10,  /* bad argument, no server, local file errors */
    KOLV_ERR_OOM = -11           /* memory exhausted or a fixed table full */
};

/* Frame and result access. */
KOLV_API int kolv_last_http_code(void);
KOLV_API const char *kolv_last_error(void);
KOLV_API const char *kolv_result_json(void);
KOLV_API int kolv_warning_count(void);
KOLV_API const char *kolv_warning(int i);
KOLV_API const char *kolv_strerror(int code);
KOLV_API const char *kolv_version(void);

/* Transport selection. */
KOLV_API int kolv_bind_http(const tavrik_io *io, const tavrik_http *http);
KOLV_API int kolv_set_io(const tavrik_io *io);
KOLV_API int kolv_set_http(const tavrik_http *http);
KOLV_API int kolv_use_curl(void);
KOLV_API int kolv_use_fake(void);
KOLV_API const tavrik_io *kolv_io_curl(void);
KOLV_API const tavrik_io *kolv_io_fake(void);

/* Configuration and the write guard. */
KOLV_API int kolv_set_server(const char *url);
KOLV_API int kolv_set_base_path(const char *path);
/* A NULL or empty user clears the credentials; a NULL password is sent as
 * "". KOLV_ERR_UNSAFE_PATH when either holds a control byte (a byte below
 * 32, tab included, or DEL), the credentials set before kept. */
KOLV_API int kolv_set_credentials(const char *user, const char *password);
KOLV_API int kolv_set_user_agent(const char *ua);
KOLV_API int kolv_add_header(const char *name, const char *value);
KOLV_API void kolv_clear_headers(void);
KOLV_API int kolv_set_propfind_mode(int prop_list);
KOLV_API int kolv_arm_writes(int armed);
KOLV_API int kolv_writes_armed(void);

/* Listing and stat; the item accessors read the last list or stat. */
KOLV_API int kolv_list(const char *path, int depth);
KOLV_API int kolv_stat(const char *path);
KOLV_API int kolv_item_count(void);
KOLV_API const char *kolv_item_href(int i);
KOLV_API const char *kolv_item_path(int i);
KOLV_API const char *kolv_item_display_name(int i);
KOLV_API const char *kolv_item_content_type(int i);
KOLV_API const char *kolv_item_etag(int i);
KOLV_API int kolv_item_is_collection(int i);
KOLV_API long long kolv_item_content_length(int i);
KOLV_API long long kolv_item_last_modified(int i);
KOLV_API long long kolv_item_creation_date(int i);
KOLV_API int kolv_item_is_hidden(int i);

/* Downloads. */
KOLV_API int kolv_download_range(const char *path, long long start, long long end_incl);
KOLV_API const unsigned char *kolv_data(size_t *len);
KOLV_API long long kolv_range_total(void);
KOLV_API int kolv_download_to_file(const char *path, const char *local_file);

/* Uploads (refused until writes are armed). */
KOLV_API int kolv_upload(const char *path, const unsigned char *data, size_t n);
KOLV_API int kolv_upload_range(const char *path, const unsigned char *data, size_t n,
                               long long start, long long end_incl);

/* Namespace operations (refused until writes are armed). */
KOLV_API int kolv_mkcol(const char *path);
KOLV_API int kolv_delete(const char *path);
KOLV_API int kolv_move(const char *src, const char *dst);
KOLV_API int kolv_copy(const char *src, const char *dst);

/* Media-source handler. */
KOLV_API const tovel_handler *tovel_get(void);
KOLV_API int kolv_tovel_validate(const char *settings_json, char *out_json, int cap);
KOLV_API int kolv_tovel_list(const char *settings_json, const char *folder_id, char *out_json,
                             int cap);
KOLV_API int kolv_tovel_stream_url(const char *settings_json, const char *entry_json,
                                   char *out_json, int cap);
KOLV_API int kolv_tovel_download(const char *settings_json, const char *config_json,
                                 char *out_json, int cap);

/* Fake transport: scripted routes keyed by exact method and URL. */
KOLV_API void kolv_fake_reset(void);
KOLV_API int kolv_fake_set(const char *method, const char *url, int http_code,
                           const char *headers, const char *body);
KOLV_API int kolv_fake_file(const char *url, const unsigned char *data, size_t n,
                            int range_support);
KOLV_API int kolv_fake_fail(const char *method, const char *url, const char *transport_error);
KOLV_API int kolv_fake_calls(const char *method, const char *url);
KOLV_API int kolv_fake_writes_sent(void);
/* The last request the fake answered, as one line of JSON, or "{}". The
 * text is the caller's snapshot: requests on other threads do not touch
 * it, and it stays valid until the next kolv_fake_last_request or
 * kolv_fake_reset call (from any thread: callers on several threads
 * serialise those two calls themselves). */
KOLV_API const char *kolv_fake_last_request(void);

#ifdef __cplusplus
}
#endif

#endif
