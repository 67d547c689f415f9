// Digest authentication answered by the engine itself (RFC 7616, MD5 and
// MD5-sess, qop "auth" or none): curl forgets a server's nonce with every
// handle reset and asks for a new one with a 401 round trip per request,
// where a client that keeps the nonce and counts nc answers at once.
#ifndef TAVRIK_CURL_DIGEST_H
#define TAVRIK_CURL_DIGEST_H

#include <stdint.h>

#include <string>

namespace tavrik_curl_detail {

// The parameters of one Digest challenge.
struct DigestChallenge {
    std::string realm, nonce, opaque;
    bool sess = false;      // algorithm MD5-sess
    bool qop_auth = false;  // qop offers "auth"
    bool stale = false;     // the nonce of the last answer had expired
};

// Reads a WWW-Authenticate value. True when it is a Digest challenge that
// this module can answer (MD5 or MD5-sess, qop "auth" or none, a nonce);
// false for other schemes and algorithms, which are left to curl, and for a
// realm, nonce or opaque holding a control byte other than a tab, which
// nothing may answer (Response refuses the challenge before curl could).
bool parse_digest_challenge(const std::string &value, DigestChallenge *out);

// The value of an Authorization header answering c for one request: uri is
// the request target as sent (path and query), nc the count of answers to
// this nonce so far, including this one; cnonce is any fresh client text.
std::string digest_authorization(const DigestChallenge &c, const std::string &user,
                                 const std::string &password, const std::string &method,
                                 const std::string &uri, uint32_t nc, const std::string &cnonce);

// A fresh client nonce: 128 bits from the system's random source, in hex,
// so that no answer tells what the next one will be. Throws
// std::runtime_error, with a text that says so, when the source cannot be
// read.
std::string digest_cnonce();

// The lower-case hex MD5 of s.
std::string md5_hex(const std::string &s);

}  // namespace tavrik_curl_detail

#endif
