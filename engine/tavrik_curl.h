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
 * resumes its TLS session. Each handle reads through a 256 KiB buffer.
 * request() may run on several threads at once; each call uses its own curl
 * handle, taken from a small pool.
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
    long stall_ms;           /**< fail after this long (ms) below 1 byte/s, counted in
                                  whole seconds, rounded up; 0 = never */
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
 * exchange) and a CURLcode on a transport failure, with a text that says what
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
