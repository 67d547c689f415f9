/**
 * @file tavrik_http.h
 * The contract between this library and the host's HTTP engine.
 *
 * The library opens no connection. Every HTTP exchange runs through a
 * tavrik_http record that the host hands in; its request() function is the
 * host's HTTP engine. Hosts that only have a whole-body GET/POST interface
 * hand in a tavrik_io instead. Plain C, usable from C and C++.
 *
 * Record sizes. tavrik_http, tavrik_http_request and tavrik_io_http_ctx
 * carry a struct_size field: sizeof(record) as its writer's compiler saw it,
 * in the native layout of the ABI at hand. Pointers, size_t and long are 4
 * bytes on 32-bit ABIs (armeabi-v7a, x86; armhf, i686) and 8 bytes on 64-bit
 * ones (arm64-v8a, x86_64, s390x), so each record is smaller on a 32-bit ABI.
 * Fill struct_size with sizeof, never with a number. A reader accepts a
 * record whose struct_size is at least its own sizeof of that record (every
 * member it reads is then present) and ignores bytes past its own size. The
 * 64-bit and 32-bit sizes are: tavrik_http 64 and 36, tavrik_http_request
 * 184 and 96, tavrik_io_http_ctx 24 and 16. tavrik_io has no size field.
 *
 * Growth. Fields are only ever added at the end of a record. The first
 * release's records were shorter (tavrik_http 32 and 20 bytes,
 * tavrik_http_request 128 and 64), and so was the second release's
 * tavrik_http (40 and 24 bytes, without the stream functions): a record of
 * such a size is still accepted, and its later fields read as absent (zero). A reader tests for a
 * later field with TAVRIK_HTTP_REACHES() before it reads it.
 */
#ifndef TAVRIK_HTTP_H
#define TAVRIK_HTTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Bit 0 of tavrik_http_request.flags: the method is PROPFIND. */
#define TAVRIK_HTTP_FLAG_PROPFIND 1u

/** True when the record at p (of type type) is long enough to hold field:
 *  its struct_size reaches past the field's last byte. */
#define TAVRIK_HTTP_REACHES(p, type, field)                                                        \
    ((p)->struct_size >= offsetof(type, field) + sizeof(((type *)0)->field))

/** @name Failure kinds
 * What an engine that sets TAVRIK_HTTP_CAP_FAILURE stores into
 * *tavrik_http_request.failure: the reason a request() call failed, so a
 * host can tell its user what to do without reading the engine's text. */
/** @{ */
#define TAVRIK_HTTP_FAIL_NONE      0 /**< no failure: an answer arrived, or a callback stopped it */
#define TAVRIK_HTTP_FAIL_DNS       1 /**< the host name could not be resolved */
#define TAVRIK_HTTP_FAIL_CONNECT   2 /**< no connection: refused, unreachable */
#define TAVRIK_HTTP_FAIL_TLS       3 /**< TLS failed: an untrusted certificate, no common protocol */
#define TAVRIK_HTTP_FAIL_TIMEOUT   4 /**< a time limit passed: connect, stall or whole exchange */
#define TAVRIK_HTTP_FAIL_RESET     5 /**< the connection broke or closed in the middle */
#define TAVRIK_HTTP_FAIL_PROTOCOL  6 /**< the server's answer broke HTTP */
#define TAVRIK_HTTP_FAIL_CANCELLED 7 /**< cancelled() asked the engine to stop */
#define TAVRIK_HTTP_FAIL_OTHER     8 /**< anything else (out of memory, a refused request) */
/** @} */

/** @name Capability bits of tavrik_http.caps */
/** @{ */
/** The engine calls tavrik_http_request.cancelled at least every 50 ms while
 *  it waits, so a cancel takes effect even while the server sends nothing. */
#define TAVRIK_HTTP_CAP_CANCEL 1u
/** The engine stores a failure kind into *tavrik_http_request.failure. */
#define TAVRIK_HTTP_CAP_FAILURE 2u
/** The engine sends a body pulled through tavrik_http_request.read_body. A
 *  library never hands a streamed body to an engine without this bit. */
#define TAVRIK_HTTP_CAP_BODY_READER 4u
/** The engine's record reaches stream_open, stream_read and stream_close,
 *  all non-NULL: a response body can be pulled as the caller reads it. */
#define TAVRIK_HTTP_CAP_STREAM 8u
/** @} */

/** A response being read through stream_read; the engine's own. Opaque. */
typedef struct tavrik_http_stream tavrik_http_stream;

/** One request, built by the caller on its own stack and valid only for the
 * duration of one request() call. */
typedef struct tavrik_http_request {
    uint32_t struct_size;       /**< sizeof(tavrik_http_request), set by the library;
                                   an engine may refuse less than its own sizeof */
    const char *method;         /**< method token, e.g. "PROPFIND" */
    const char *url;            /**< absolute URL, path already percent-encoded */
    const char *const *headers; /**< header_count lines "Name: value", no line end */
    size_t header_count;        /**< number of lines at headers */
    const void *body;           /**< body bytes or NULL; may hold NUL bytes */
    size_t body_len;            /**< bytes at body */
    const char *username;       /**< NULL for no authentication */
    const char *password;       /**< NULL exactly when username is NULL */
    long timeout_ms;            /**< whole exchange; 0 = engine's choice */
    long connect_timeout_ms;    /**< 0 = engine's choice */
    uint32_t flags;             /**< TAVRIK_HTTP_FLAG_PROPFIND or 0 */
    long stall_ms;              /**< no-progress limit; 0 = engine's choice */
    /** receives ":status" and then each header; non-zero stops; may be NULL */
    int (*on_header)(void *user, const char *name, const char *value);
    /** receives the body in pieces; non-zero stops the exchange */
    int (*on_body)(void *user, const void *data, size_t n);
    void *user; /**< first argument of both callbacks */
    /* Added after the first release: read only where TAVRIK_HTTP_REACHES. */
    int64_t body_size; /**< with read_body: the body's exact length in bytes */
    /** With an engine that sets TAVRIK_HTTP_CAP_BODY_READER: when non-NULL the
     *  body is pulled through it in place of body and body_len. It places up
     *  to n bytes at buf and returns their number (0 only at the end, after
     *  body_size bytes), or a negative number to abandon the request (a
     *  transport failure). An engine asks for no more than remain, and fails
     *  the request as for a negative return when a call gives 0 early or
     *  more than n. Runs on the calling thread. */
    int64_t (*read_body)(void *body_user, void *buf, size_t n);
    /** Starts the streamed body over for an exchange the engine has to
     *  repeat (an authentication round after the body went out): 0 when the
     *  next read_body call gives the first byte again, non-zero when it
     *  cannot. NULL means it cannot; the engine then fails the request
     *  rather than send another body. */
    int (*rewind_body)(void *body_user);
    void *body_user; /**< first argument of read_body and rewind_body */
    /** May be NULL. Non-zero asks the engine to abandon the exchange at once:
     *  request() then returns non-zero with the failure kind
     *  TAVRIK_HTTP_FAIL_CANCELLED (an exchange that a callback stopped
     *  before returns 0, as every stop does). An engine that sets
     *  TAVRIK_HTTP_CAP_CANCEL calls it at least every 50 ms while it waits
     *  for the network; others at least before each callback. Runs on the
     *  calling thread; cheap. */
    int (*cancelled)(void *cancel_user);
    void *cancel_user; /**< first argument of cancelled */
    /** May be NULL. An engine that sets TAVRIK_HTTP_CAP_FAILURE stores a
     *  TAVRIK_HTTP_FAIL_* kind here on every call: TAVRIK_HTTP_FAIL_NONE when
     *  it returns 0. */
    int *failure;
} tavrik_http_request;

/** The HTTP extension. Accepted when non-NULL, struct_size is at least the
 * first release's size for the same ABI (32 bytes on 64-bit ABIs, 20 on
 * 32-bit ones; caps then reads 0), abi == 1 and request is non-NULL;
 * anything else counts as no extension (kolv_set_http and kolv_bind_http
 * answer KOLV_ERR_INVALID_ARG).
 *
 * The request() contract, which every engine keeps:
 * @verbatim
 *  1. It stores into *http_code the status of the final response (0 when
 *     none arrived) and into *out_err a heap text or NULL, on every call;
 *     callers may or may not preset them.
 *  2. It sends rq->method to rq->url with the rq->header_count lines of
 *     rq->headers and rq->body_len bytes of rq->body (no body when body is
 *     NULL or body_len is 0; with read_body, body_size bytes pulled through
 *     it instead), plus the connection headers it needs itself
 *     (Host, Content-Length). When rq->username is non-NULL it answers the
 *     server's authentication challenge with username and password; a
 *     server that still refuses is reported like any other status.
 *  3. It never follows redirects: a 3xx is the final response, and its
 *     Location header reaches on_header.
 *  4. When on_header is non-NULL it calls on_header(user, ":status", "207")
 *     exactly once, for the final response only, before any other header
 *     and before the first on_body call.
 *  5. Then on_header(user, name, value) once per response header, in the
 *     order received: name without the colon, value without leading blanks
 *     and without a trailing carriage return.
 *  6. Then on_body(user, data, n) with consecutive pieces of the body, of
 *     any size; no call for an empty body.
 *  7. A non-zero return from either callback stops the exchange: no further
 *     callback, the rest of the response is abandoned, and request()
 *     returns 0 with *http_code set. A stop is not a transport failure.
 *  8. It returns 0 when a response was received (any status), non-zero on a
 *     transport failure, optionally leaving a heap text in *out_err.
 *  9. Every callback runs on the calling thread before request() returns;
 *     the engine keeps no pointer into rq after returning.
 * 10. It never calls into the library (no kolv_* function, not even an
 *     accessor): the library's operations hold the library lock (or their
 *     session's lock) across the whole exchange, and the lock is not
 *     recursive, so such a call waits for itself for ever.
 * @endverbatim
 *
 * The stream contract, kept by an engine that sets TAVRIK_HTTP_CAP_STREAM:
 * @verbatim
 *  1. stream_open(ctx, rq, http_code, out_err, stream) runs the exchange as
 *     request() does (points 1 to 5 and 7, 8 and 10 above: authentication
 *     rounds, no redirects, ":status" and the headers of the final response
 *     through rq->on_header) up to the end of the final response's headers,
 *     and returns without reading the body further than the engine's own
 *     receive buffer (1 MiB for the curl engine). rq->on_body is never
 *     called; the body is read through stream_read instead.
 *  2. It stores *http_code, *out_err and *stream on every call. It returns
 *     0 with *stream non-NULL when the final response's headers arrived
 *     (also when on_header stopped the exchange: that stream then reads as
 *     ended), and non-zero with *stream NULL on a transport failure (with
 *     the failure kind in *rq->failure as for request()).
 *  3. rq, every text and header line it points at, and its callbacks stay
 *     valid and unchanged until stream_close. After stream_open returns,
 *     the engine calls no callback of rq but rq->cancelled (during
 *     stream_read) and stores into *rq->failure in each stream_read.
 *  4. stream_read(ctx, stream, buf, n, got, out_err) places the next body
 *     bytes at buf, at most n (n > 0), and stores their number in *got. It
 *     blocks until at least one byte came, the body ended (*got 0, returns
 *     0, and every later call the same), or a failure: non-zero, *got 0,
 *     *out_err a heap text or NULL, the kind in *rq->failure (TIMEOUT when
 *     nothing moved for stall_ms while it waited, CANCELLED when
 *     rq->cancelled said so, RESET when the connection ended before the
 *     body did). A failed stream stays failed: later calls fail alike. A
 *     body shorter than its Content-Length is a failure, never an end.
 *  5. The engine waits for the caller: while no stream_read runs, it reads
 *     at most its receive buffer ahead and then lets the server wait (TCP
 *     flow control). stall_ms counts only time spent inside stream_read;
 *     timeout_ms, where non-zero, bounds the time from stream_open to the
 *     end of the body, the caller's pauses included.
 *  6. stream_close(ctx, stream) abandons whatever of the body is unread
 *     and releases the stream; NULL is ignored. Where at most 256 KiB of an
 *     HTTP/1.x body with a Content-Length remain, it reads and drops them
 *     (for at most a second) so that the connection stays open for the next
 *     request; with more to come it closes the connection (over HTTP/2 it
 *     resets only the stream). It calls no callback of rq.
 *  7. A stream is used by one thread at a time. The engine may run other
 *     requests and streams on other threads meanwhile; each open stream
 *     holds a connection of its own until it ends or is closed.
 * @endverbatim
 *
 * request() may be entered from several threads at once (media-source
 * handler calls run outside the library lock): an engine is safe for
 * concurrent calls or serialises them itself.
 *
 * The library uses an engine from the moment it is selected (kolv_set_http,
 * kolv_set_io) until another transport is selected; unbinding its I/O
 * interface (kolv_bind_http(io, NULL)) does not deselect it. See kolv.h
 * for what a host does before destroying an engine.
 *
 * The caller releases a non-NULL *out_err with free_buf(ctx, p) exactly once
 * when free_buf is non-NULL. Engines used behind tavrik_io_over_http must
 * allocate their error texts with malloc. */
typedef struct tavrik_http {
    uint32_t struct_size; /**< sizeof(tavrik_http) as the host compiled it */
    uint32_t abi;         /**< 1 */
    void *ctx;            /**< passed back to request() and free_buf() */
    /** performs one request as the contract above says */
    int (*request)(void *ctx, const tavrik_http_request *rq, long *http_code, char **out_err);
    void (*free_buf)(void *ctx, void *p); /**< may be NULL: texts are then never released */
    /* Added after the first release: read only where TAVRIK_HTTP_REACHES. */
    uint32_t caps; /**< TAVRIK_HTTP_CAP_* bits; 0 for none */
    /** With TAVRIK_HTTP_CAP_STREAM: opens a response stream as the stream
     *  contract above says; 0, or non-zero on a transport failure */
    int (*stream_open)(void *ctx, const tavrik_http_request *rq, long *http_code, char **out_err,
                       tavrik_http_stream **stream);
    /** With TAVRIK_HTTP_CAP_STREAM: the next body bytes of stream; 0, or
     *  non-zero on a transport failure */
    int (*stream_read)(void *ctx, tavrik_http_stream *stream, void *buf, size_t n, size_t *got,
                       char **out_err);
    /** With TAVRIK_HTTP_CAP_STREAM: abandons and releases stream */
    void (*stream_close)(void *ctx, tavrik_http_stream *stream);
} tavrik_http;

/** The first release's sizes of the two records, for the ABI at hand: the
 *  least struct_size a reader accepts. */
#define TAVRIK_HTTP_SIZE_V1 offsetof(tavrik_http, caps)
/** @copydoc TAVRIK_HTTP_SIZE_V1 */
#define TAVRIK_HTTP_REQUEST_SIZE_V1 offsetof(tavrik_http_request, body_size)

/** The simple I/O interface a media player hands to media-source handlers.
 * http_get and http_post return 0 when an HTTP answer arrived (any status)
 * and non-zero with *out_err set on failure. Texts returned through
 * out_body and out_err are released with free_buf.
 *
 * The library itself never calls these functions: it finds the engine of
 * an interface through ctx (a tavrik_io_http_ctx) or through the binding
 * made with kolv_bind_http(), for which the interface is only a key and
 * its function pointers may be NULL.
 *
 * An interface of the host's own must leave ctx NULL or point it at two
 * readable 32-bit words that do not begin with TAVRIK_IO_HTTP_MAGIC. */
typedef struct tavrik_io {
    void *ctx; /**< passed back to the three functions */
    /** GET of url: the whole body into *out_body, the status into *http_code */
    int (*http_get)(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
    /** POST of body with content_type to url, answered as http_get */
    int (*http_post)(void *ctx, const char *url, const char *body, const char *content_type,
                     char **out_body, long *http_code, char **out_err);
    void (*free_buf)(void *ctx, void *p); /**< releases out_body and out_err texts */
} tavrik_io;

/** The first word of a tavrik_io_http_ctx ("KVTH"). */
#define TAVRIK_IO_HTTP_MAGIC 0x4B565448u

/** The context behind an I/O interface built over an extension. */
typedef struct tavrik_io_http_ctx {
    uint32_t magic;          /**< TAVRIK_IO_HTTP_MAGIC */
    uint32_t struct_size;    /**< sizeof(tavrik_io_http_ctx) */
    const tavrik_http *http; /**< the extension the interface runs on */
    void *user;              /**< the adapter's caller's own pointer */
} tavrik_io_http_ctx;

#ifdef __cplusplus
}
#endif

#endif
