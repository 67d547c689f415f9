// What the engine knows of each origin's authentication, per user name:
// the scheme its server asked for, and for Digest the last challenge and
// how often its nonce was answered, so that a request can carry its
// credentials at once instead of collecting a 401 first.
#ifndef TAVRIK_CURL_AUTH_H
#define TAVRIK_CURL_AUTH_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tavrik_curl_digest.h"
#include "tavrik_http.h"

namespace tavrik_curl_detail {

// How to authenticate one attempt.
struct AuthPlan {
    bool known = false;             // the origin's scheme is known
    unsigned long curl_scheme = 0;  // CURLAUTH_* for curl to answer; 0: curl gets no credentials
    std::string authorization;      // a ready Authorization value, answered here
};

class AuthMemory {
public:
    // The plan for rq (which has a user name) under key (see auth_key).
    // Throws std::runtime_error where a Digest client nonce cannot be drawn.
    AuthPlan plan(const std::string &key, const tavrik_http_request &rq);

    // After a 401: what to answer from now on. challenges are the
    // WWW-Authenticate values; offered is curl's reading of them
    // (CURLINFO_HTTPAUTH_AVAIL). A Digest challenge this engine can answer
    // wins, as curl too prefers Digest to Basic. With rq, also the plan that
    // answers exactly this challenge for rq's retry.
    AuthPlan learn(const std::string &key, const std::vector<std::string> &challenges, long offered,
                   const tavrik_http_request *rq = nullptr);

    // A bodiless request found that the origin asked for nothing.
    void mark_open(const std::string &key);
    // Whether anything is known of key: a scheme, or that it asked for none.
    bool knows(const std::string &key);

private:
    struct Entry {
        unsigned long scheme = 0;  // CURLAUTH_BASIC or CURLAUTH_DIGEST; 0: none asked for
        bool own_digest = false;   // Digest answered by this engine with digest
        DigestChallenge digest;
        uint32_t nc = 0;  // answers to digest.nonce so far
    };
    Entry &entry(const std::string &key);
    AuthPlan plan_locked(Entry &e, const tavrik_http_request &rq);  // lock_ held

    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tavrik_curl_detail

#endif
