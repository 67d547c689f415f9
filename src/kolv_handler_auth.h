// What authentication a server asked the handler's requests for. The stream
// document can carry Basic credentials only, so a player's fetch from a
// server that takes Digest alone gets 401; validate warns about that. The
// engine answers challenges itself and passes on only the final answer, so
// the watch reads that answer's headers: a WWW-Authenticate that some
// servers repeat on every answer (with the schemes they offer), or the
// Authentication-Info with which a Digest exchange is confirmed.
#ifndef KOLV_HANDLER_AUTH_H
#define KOLV_HANDLER_AUTH_H

#include "tavrik_http.h"

namespace kolv {

struct auth_watch {
    tavrik_http x;             // stands in for inner; its ctx is the watch
    const tavrik_http *inner;  // the extension that does the work, not owned
    int basic;                 // an answer offered Basic
    int digest;                // an answer offered Digest or confirmed a Digest exchange
};

// Sets w up to pass every request on to inner and watch the answers.
void auth_watch_init(auth_watch *w, const tavrik_http *inner);

// True when the answers seen so far asked for Digest and never offered Basic.
bool auth_watch_digest_only(const auth_watch *w);

// Notes the schemes a WWW-Authenticate value offers: each challenge begins
// with its scheme, at the start or after a comma outside quotes. Exposed
// for tests.
void auth_watch_challenge(auth_watch *w, const char *value);

}  // namespace kolv

#endif
