/**
 * @file tovel_handler.h
 * The media-source handler interface: a media player obtains the table with
 * tovel_get() and calls its four operations with its own tavrik_io.
 *
 * Every operation takes the source's settings as a JSON object text,
 * builds a private connection from it for the one call, writes a JSON
 * answer into out (cap bytes, the terminator included) whole or not at all
 * (never a cut document), and returns one of the TOVEL_ codes. On failure
 * out holds a failure document {"error": TEXT} when it fits.
 *
 * Settings keys, matched exactly (case counts); only a key's first
 * occurrence counts; strings, integers and booleans are read as text,
 * other values count as absent:
 * - "FullUrl": when non-empty, the server and base path as one http(s)
 *   URL; the five keys below are then ignored.
 * - "ServerUrl": otherwise required (else TOVEL_E_CONFIG, "settings need
 *   FullUrl or ServerUrl"): an http(s) URL, or a bare host, host:port or
 *   host/path (http unless "UseHttps" says otherwise).
 * - "UseHttps": true or false (a JSON boolean, or the text in any case);
 *   overrides the scheme of "ServerUrl"; any other value is ignored.
 * - "ServerPort": overrides the port; default the port written in
 *   "ServerUrl", else 443 for https and 80 for http.
 * - "Path", else "BasePath" (when "Path" is absent or empty): the base
 *   path, not percent-encoded; default the path of "ServerUrl"
 *   (percent-decoded), else "/".
 * - "UserName" and "Password": the credentials, used when "UserName" is
 *   non-empty (a missing "Password" is the empty password); without them
 *   no Authorization is sent.
 * - "ID": the source's identifier, echoed by validate, which makes a fresh
 *   one when it is absent.
 *
 * The I/O interface io only selects the engine: the handler never calls
 * its functions. It must be one of kolv_io_fake(), an interface built over
 * an extension (its ctx a tavrik_io_http_ctx), or one bound with
 * kolv_bind_http(), else the operation returns TOVEL_E_NOTSUPPORTED.
 *
 * Threads: the operations take no library lock, so any number may run at
 * once, beside the kolv_* operations; the engine behind io must then take
 * concurrent requests. They share one slot, the text and status of the
 * most recent call, that only the kolv_tovel_* exports of kolv.h read (to
 * record a call of theirs in the library's result); a caller of the table
 * reads a call's outcome from its code and out. All texts are valid UTF-8.
 *
 * Credentials in stream documents: the "headers" of a stream_url answer
 * carry the settings' user name and password as an "Authorization: Basic"
 * value, whatever scheme the server asks for, so that the player can fetch
 * the URL itself. A server that accepts Digest only refuses that fetch
 * with 401; validate warns about such a server. Treat the document as a
 * secret: do not log or store it.
 */
#ifndef TOVEL_HANDLER_H
#define TOVEL_HANDLER_H

#include <stdint.h>
#include "tavrik_http.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes of the handler's operations. */
enum tovel_code {
    TOVEL_OK = 0,                 /**< success; the answer is in the caller's buffer */
    TOVEL_E_AUTH = -1,            /**< the server refused the credentials */
    TOVEL_E_NOTFOUND = -2,        /**< no such folder or entry, an unsafe path, not streamable */
    TOVEL_E_RATE = -3,            /**< HTTP 429 */
    TOVEL_E_NETWORK = -4,         /**< transport failure, memory, HTTP 5xx, document not written */
    TOVEL_E_PROTOCOL = -5,        /**< any other failure */
    TOVEL_E_NOTSUPPORTED = -6,    /**< no extension serves the I/O interface; every download */
    TOVEL_E_REFUSED_WRITE = -7,   /**< never returned by this handler */
    TOVEL_E_CONFIG = -8,          /**< settings missing, malformed or rejected */
    TOVEL_E_BUFFER = -9           /**< the answer does not fit the caller's buffer */
};

/** The handler table; static, never freed (tovel_get()). */
typedef struct tovel_handler {
    const char *runtime_type;     /**< "WebDAV" */
    /** 43 (bits 0, 1, 3 and 5). The bits are defined by the player's
     *  handler interface, not by this library, which only carries the value
     *  that interface asks of a WebDAV source and never reads it. */
    uint32_t caps;
    /** Checks the settings against the server with one listing of the
     *  base folder and answers the validation document, with a fresh
     *  identifier when the settings carry no "ID". When the listing's
     *  answer shows a server that takes Digest authentication only (its
     *  challenge repeated on the answer, or the Authentication-Info of a
     *  Digest exchange), a last member "Warning" says that stream URLs'
     *  Basic credentials will be refused; a Digest server that sends
     *  neither goes unwarned. */
    int (*validate)(const tavrik_io *io, const char *settings_json, char *out, int cap);
    /** Lists folder_id ("" or "/" for the root, else an entry's path) as
     *  {"items": [{"name", "path", "folder", "size", "mtime_ms", ...}]};
     *  an entry whose path is not valid UTF-8 is left out. */
    int (*list)(const tavrik_io *io, const char *settings_json, const char *folder_id,
                char *out, int cap);
    /** Turns a listed entry (its JSON object, "path" at least) into
     *  {"url", "headers", "size"}: the URL and request headers the player
     *  fetches the media with; at most one PROPFIND. */
    int (*stream_url)(const tavrik_io *io, const char *settings_json, const char *entry_json,
                      char *out, int cap);
    /** Always TOVEL_E_NOTSUPPORTED: a WebDAV source is streamed. */
    int (*download)(const tavrik_io *io, const char *settings_json, const char *config_json,
                    char *out, int cap);
} tovel_handler;

#ifdef __cplusplus
}
#endif

#endif
