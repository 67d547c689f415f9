// The media-source handler: the table a media player obtains with
// tovel_get() and the four operations behind it. Every call builds a
// private client and result from the settings JSON it is given, runs the
// engine on them and discards them before it returns; it never touches the
// global client and takes no library lock, so handler calls may run at
// once, beside each other and beside the exported operations. The only
// state they share is the last-error slot (kolv_h_last).
//
// Answers go to the caller's buffer whole or not at all: the answer
// document, the failure document {"error": text}, or nothing.
#ifndef KOLV_HANDLER_H
#define KOLV_HANDLER_H

#include <stddef.h>

#include "kolv_client.h"
#include "kolv_json_read.h"
#include "tovel_handler.h"

namespace kolv {

enum {
    // "%s://%s:%d%s": scheme, host, port and the base path with every byte
    // possibly written as %XX.
    KOLV_FULL_URL_LEN = 12588,
    KOLV_SETTING_TMP = 32  // scratch for the decimal text of an integer setting
};

// The private state of one handler call; zero-fill it before load().
struct hcall {
    kolv_client c;  // server, base and credentials from the settings
    kolv_result r;  // its err and http feed the last-error slot
    char full_url[KOLV_FULL_URL_LEN];
    const char *id;  // the settings' "ID" string, into doc; null when none
    kolv_jdoc *doc;  // the parsed settings, owned
};

// The handler operations, as the table holds them.
int h_validate(const tavrik_io *io, const char *settings_json, char *out, int cap);
int h_list(const tavrik_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap);
int h_stream_url(const tavrik_io *io, const char *settings_json, const char *entry_json, char *out,
                 int cap);
int h_download(const tavrik_io *io, const char *settings_json, const char *config_json, char *out,
               int cap);

// Loads the settings object into h and finds the extension behind io. op
// names the operation in h's result. TOVEL_OK; TOVEL_E_CONFIG for settings
// that are missing, malformed or refused; TOVEL_E_NOTSUPPORTED when no
// extension serves io; TOVEL_E_NETWORK when memory ran out. The message is
// in h->r.err and never quotes a settings value.
int load(hcall *h, const tavrik_io *io, const char *settings_json, const char *op);

// The first member named key of the object root as text: a string as it
// stands, an integer in decimal (written into tmp, KOLV_SETTING_TMP
// bytes), a boolean as "True" or "False". Null for an absent key, any other
// type, and a string holding a NUL byte (it would be read cut short).
const char *setting(const kolv_jval *root, const char *key, char *tmp);

// Reads a switch: optional leading blanks, then "true" or "false" in any
// ASCII case, then the end or a blank. 1 with *b set when recognised, else
// 0 with *b untouched.
int parse_bool(const char *s, int *b);

// The handler code of a library result code, with the HTTP status of the
// result for KOLV_ERR_HTTP.
int to_tovel(int rc, long http);

// Hands the answer text s (freed here, null when it could not be written)
// to the caller: copied with its terminator when it fits cap, else out is
// left untouched. 0, TOVEL_E_BUFFER, or TOVEL_E_NETWORK for a null s.
int put_out(char *s, char *out, int cap);

// Records the success of h in the last-error slot; TOVEL_OK.
int ok(hcall *h);

// Records the failure of h (its error text, "error" when it has none) in
// the last-error slot and writes {"error": text} to out when it fits and rc
// is not TOVEL_E_BUFFER. Returns rc.
int fail(hcall *h, int rc, char *out, int cap);

// Releases the client, result and settings document of h; the
// credentials are overwritten with zeros first.
void hcall_free(hcall *h);

// Copies the last-error slot: the error text of the most recent handler
// call into err (n bytes, "" after a success) and its HTTP status into
// *http when http is non-null.
void kolv_h_last(char *err, size_t n, long *http);

}  // namespace kolv

#endif
