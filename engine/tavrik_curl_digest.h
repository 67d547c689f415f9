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
// false for other schemes and algorithms, which are left to curl.
bool parse_digest_challenge(const std::string &value, DigestChallenge *out);

// The value of an Authorization header answering c for one request: uri is
// the request target as sent (path and query), nc the count of answers to
// this nonce so far, including this one; cnonce is any fresh client text.
std::string digest_authorization(const DigestChallenge &c, const std::string &user,
                                 const std::string &password, const std::string &method,
                                 const std::string &uri, uint32_t nc, const std::string &cnonce);

// The lower-case hex MD5 of s.
std::string md5_hex(const std::string &s);

}  // namespace tavrik_curl_detail

#endif
