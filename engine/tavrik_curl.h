/**
 * @file tavrik_curl.h
 * An HTTP engine over libcurl for hosts of the WebDAV client library.
 *
 * The library opens no connection itself; a host hands it a tavrik_http
 * record (see tavrik_http.h for the contract). This engine is such a record,
 * built beside the library: create one, hand tavrik_curl_http(engine) to
 * kolv_set_http() or kolv_bind_http(), and destroy it when nothing uses it
 * any more.
 *
 * What it does with each request:
 *  - sends the method as given (any token), the caller's header lines in
 *    their order and the body bytes (NUL bytes included), plus Host and
 *    Content-Length; curl's own Expect, Accept and Content-Type lines are
 *    left out unless the caller sent them;
 *  - with a user name, answers a Basic or Digest challenge, whichever the
 *    server asks for. It remembers per origin and user what the server asked
 *    for, so that later requests carry their credentials at once: Basic, or
 *    Digest (MD5, MD5-sess; qop "auth" or none) answered by the engine with
 *    the server's last nonce and a counting nc, until the server calls the
 *    nonce stale. Other Digest algorithms are left to curl, at one 401 per
 *    request. A body over 16 KiB never goes to an origin whose scheme is
 *    not known yet: a bodiless HEAD finds out first, and where that brings
 *    no challenge the body waits for 100 Continue (over HTTP/1.1). A user
 *    name or password holding a control character other than a tab is
 *    refused unsent (a tab is harmless in Basic's Base64 and in Digest's
 *    quoted user name, where quotes and backslashes are escaped). Digest
 *    client nonces are 128 bits from the system's random source (getrandom,
 *    else /dev/urandom); where it cannot be read the request fails with a
 *    text that says so. A challenge that would be answered (a 401's, for a
 *    request with a user name; a plain-http proxy's 407) holding a control
 *    byte other than a tab is refused unanswered: its realm, nonce or
 *    opaque would be echoed into the next request's header, where such a
 *    byte could end the line and start one of the server's choosing;
 *  - asks for 100 Continue at most once per request: after a 417 (to the
 *    engine's own Expect line or to the caller's) the request is sent once
 *    more without any Expect line, and the answer to that is final;
 *  - never follows a redirect;
 *  - reports ":status" once, for the final response only (no 1xx, no
 *    authentication round), before the headers and the body;
 *  - refuses an answer with two different Content-Length values, an answer
 *    with a body framed both by Transfer-Encoding and by Content-Length
 *    (not a HEAD's, a 204 or a 304), and a 101 Switching Protocols, which
 *    nothing here asks for: each a transport failure at once, whether or
 *    not the server closes the connection, and nothing of it reaches the
 *    callbacks;
 *  - talks http and https only (HTTP/2 where a TLS server offers it);
 *    proxies from the environment (http_proxy, https_proxy, no_proxy) apply
 *    as everywhere in libcurl.
 * Connections: when a callback stops an HTTP/1.x exchange with at most
 * 256 KiB of the body still to come (a ranged read whose window is full, a
 * stat that needs only the headers), the engine reads the rest and drops it,
 * so that the connection stays open for the next request; with more to
 * come, no Content-Length, a chunked body, or a rest that takes longer than
 * a second, it closes the connection (over HTTP/2 it resets only the
 * stream). All handles of an engine share one connection
 * cache, one TLS session cache and one DNS cache, so a connection made again
 * resumes its TLS session. Each handle reads through a 1 MiB buffer.
 * request() may run on several threads at once; each call uses its own curl
 * handle, taken from a pool that keeps as many idle handles as requests ran
 * at once at the busiest moment so far. The shared cache keeps 4
 * connections per request in flight at that moment (at least 8), so that
 * each caller thread keeps the connection it used last (where the server
 * keeps it open) even while other threads hold theirs. The curl handle of a
 * request whose set-up or transfer failed is closed, never pooled again
 * (curl can leave state behind that its reset does not clear). An HTTP/1.x
 * connection that received bytes while it sat idle (an answer nobody asked
 * for) is never used again: the request that found it goes out on a new
 * connection instead, before anything of it was sent; HTTP/2 connections,
 * on which a server may send between requests, are exempt.
 *
 * Response streams (TAVRIK_HTTP_CAP_STREAM): stream_open runs the
 * exchange as request() does, authentication rounds included, on a pooled
 * handle that the stream keeps until its body ended or it is closed. Body
 * bytes wait in a 1 MiB buffer of the stream's own; while the caller has
 * not taken them the transfer is paused (curl reads nothing more from the
 * socket) and stream_read resumes it, so a stream costs no CPU while its
 * caller does not read. stream_close reads away a rest of at most 256 KiB
 * as a stopped request() does, else closes the connection.
 *
 * Cancel, time limits and failure kinds (tavrik_http.caps holds
 * TAVRIK_HTTP_CAP_CANCEL, TAVRIK_HTTP_CAP_FAILURE,
 * TAVRIK_HTTP_CAP_BODY_READER and TAVRIK_HTTP_CAP_STREAM):
 *  - while an exchange runs the engine asks the request's cancelled() at
 *    least every 50 ms (about every 20 ms while nothing arrives, and between
 *    the pieces of a busy transfer; the one longer pause is a pooled
 *    handle's first https connection, where curl loads the certificate
 *    store, some 20 to 60 ms of CPU); a yes abandons the exchange at once (an
 *    HTTP/1.x connection is closed, an HTTP/2 stream reset) and request()
 *    returns CURLE_ABORTED_BY_CALLBACK with the text "cancelled" and the
 *    failure kind TAVRIK_HTTP_FAIL_CANCELLED. A callback that stopped the
 *    exchange before wins: that exchange returns 0;
 *  - connect_timeout_ms bounds the connection set-up (TCP and TLS),
 *    timeout_ms the whole exchange, stall_ms the time in which no byte moves
 *    either way once the connection is ready (measured in ms, to about
 *    20 ms); each fails with CURLE_OPERATION_TIMEDOUT and the kind
 *    TAVRIK_HTTP_FAIL_TIMEOUT;
 *  - where the request record reaches its failure field and failure is not
 *    NULL, every call stores a kind: NONE when it returns 0; DNS for a name
 *    that does not resolve; CONNECT for a refused or unreachable address;
 *    TLS for a certificate that is not trusted or any other failed
 *    handshake; TIMEOUT as above; RESET for a connection reset or closed
 *    before the answer ended (or while the request went out); PROTOCOL for
 *    an answer that breaks HTTP (no status line, two Content-Length values,
 *    headers over 300 KiB, a broken HTTP/2 frame); CANCELLED; OTHER for the
 *    rest (a request refused unsent, a scheme other than http and https, no
 *    memory, a streamed body's source that failed).
 * Streamed request bodies: with read_body non-NULL the engine sends exactly
 * body_size bytes pulled through it (Content-Length: body_size), never
 * asking for more than remain. A negative return, 0 before body_size bytes
 * or more bytes than asked for fail the request (CURLE_ABORTED_BY_CALLBACK,
 * kind OTHER) with a text that says so. An exchange that has to go out again
 * after some of the body went (an authentication round, curl's own retry on
 * a kept connection that died) starts the body over through rewind_body;
 * when that is NULL or fails, the request fails (CURLE_SEND_FAIL_REWIND,
 * kind OTHER) rather than send a short or different body. A streamed body
 * over 16 KiB is kept out of a 401 as an in-memory one is (a HEAD first,
 * then Expect: 100-continue).
 *
 * Plain C; link with tavrik_curl (static or shared) and libcurl.
 */
#ifndef TAVRIK_CURL_H
#define TAVRIK_CURL_H

#include <stdint.h>

#include "tavrik_http.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#if defined(__GNUC__)
#define TAVRIK_CURL_API __attribute__((visibility("default")))
#else
#define TAVRIK_CURL_API
#endif
/** @endcond */

/** The engine's defaults. A request's non-zero timeout_ms,
 *  connect_timeout_ms or stall_ms takes the place of the matching field. */
typedef struct tavrik_curl_config {
    uint32_t struct_size;    /**< sizeof(tavrik_curl_config) */
    long timeout_ms;         /**< whole exchange, in ms; 0 = no limit */
    long connect_timeout_ms; /**< connection set-up, in ms; 0 = curl's own (300 s) */
    long stall_ms;           /**< fail after this long (ms) without a byte moving once
                                  connected; 0 = never */
    int tls_no_verify;       /**< non-zero: accept any server certificate */
    const char *ca_file;     /**< PEM bundle in place of the system's, or NULL;
                                  copied by tavrik_curl_create */
} tavrik_curl_config;

/** An engine: its settings, its pool of curl handles and the caches they
 *  share. Opaque. */
typedef struct tavrik_curl tavrik_curl;

/** Fills cfg with the recommended defaults: no overall limit, 30 s to
 * connect, 60 s of stall, certificates verified against the system's store. */
TAVRIK_CURL_API void tavrik_curl_config_init(tavrik_curl_config *cfg);

/** A new engine with cfg's settings (NULL: the defaults above). NULL when
 * cfg->struct_size is too small, curl cannot be initialised, or memory ran
 * out. Initialises libcurl once per process; safe to call from any thread. */
TAVRIK_CURL_API tavrik_curl *tavrik_curl_create(const tavrik_curl_config *cfg);

/** The engine's extension record, valid until tavrik_curl_destroy. Its
 * request() returns 0 when a response arrived (or a callback stopped the
 * exchange) and a CURLcode on a transport failure (the failure kinds above
 * tell them apart for a host), with a text that says what
 * went wrong (never the password; not the method and URL, which the caller
 * knows and the library puts in front), released by free_buf. A request that
 * is refused unsent (a method that is no token, a header line that is not
 * "Name: value" or holds a line break, a control character other than a tab
 * in the user name or password) returns CURLE_BAD_FUNCTION_ARGUMENT with a
 * text beginning "tavrik_curl: ". The answers refused above are transport
 * failures with their own texts: "conflicting
 * Content-Length values in the response", "response framed both by
 * Transfer-Encoding and by Content-Length", "unrequested 101 Switching
 * Protocols response" and "authentication challenge refused: it holds a
 * control byte". */
TAVRIK_CURL_API const tavrik_http *tavrik_curl_http(const tavrik_curl *engine);

/** Releases the engine, closing its connections. No request may be running
 * on it, and the library must no longer use its record (kolv.h says how a
 * host takes an engine back from the library). NULL is ignored. */
TAVRIK_CURL_API void tavrik_curl_destroy(tavrik_curl *engine);

#ifdef __cplusplus
}
#endif

#endif
