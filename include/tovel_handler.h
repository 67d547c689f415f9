/* The media-source handler interface: a media player obtains the table with
 * tovel_get() and calls its four operations with its own tavrik_io. Every
 * operation writes a JSON answer into the caller's buffer, whole or not at
 * all, and returns one of the TOVEL_ codes. */
#ifndef TOVEL_HANDLER_H
#define TOVEL_HANDLER_H

#include <stdint.h>
#include "tavrik_http.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TOVEL_OK = 0,
    TOVEL_E_AUTH = -1,            /* the server refused the credentials */
    TOVEL_E_NOTFOUND = -2,        /* no such folder or entry, an unsafe path, not streamable */
    TOVEL_E_RATE = -3,            /* HTTP 429 */
    TOVEL_E_NETWORK = -4,         /* transport failure, memory, HTTP 5xx, document not written */
    TOVEL_E_PROTOCOL = -5,        /* any other failure */
    TOVEL_E_NOTSUPPORTED = -6,    /* no extension serves the I/O interface; every download */
    TOVEL_E_REFUSED_WRITE = -7,   /* never returned by this handler */
    TOVEL_E_CONFIG = -8,          /* settings missing, malformed or rejected */
    TOVEL_E_BUFFER = -9           /* the answer does not fit the caller's buffer */
};

typedef struct tovel_handler {
    const char *runtime_type;     /* "WebDAV" */
    uint32_t caps;                /* capability bits; their meaning belongs to the player */
    /* The answer carries "Warning" (a text, last member) when the server
     * took Digest authentication only: stream_url's headers carry the
     * credentials as Basic only, which such a server refuses (401). */
    int (*validate)(const tavrik_io *io, const char *settings_json, char *out, int cap);
    int (*list)(const tavrik_io *io, const char *settings_json, const char *folder_id,
                char *out, int cap);
    /* The answer {"url", "headers", "size"}: headers hold "Authorization"
     * as Basic credentials whenever the settings carry a user, whatever
     * scheme the server asks for, so a player's fetch from a Digest-only
     * server gets 401 (validate warns of it). */
    int (*stream_url)(const tavrik_io *io, const char *settings_json, const char *entry_json,
                      char *out, int cap);
    int (*download)(const tavrik_io *io, const char *settings_json, const char *config_json,
                    char *out, int cap);
} tovel_handler;

#ifdef __cplusplus
}
#endif

#endif
