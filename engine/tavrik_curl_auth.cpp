/*
 * Keeps, per key, what a 401 taught about an origin, and turns it into a plan for a request. learn
 * stores a scheme, mark_open stores that none was asked for, and plan reads the entry back. One
 * mutex guards the map; entry and plan_locked do not lock it themselves, so their callers must
 * hold it.
 */
#include "tavrik_curl_auth.h"

#include <curl/curl.h>

#include "tavrik_curl_setup.h"

namespace tavrik_curl_detail {

namespace {

// Origins remembered; the map is emptied when it would grow past this.
constexpr size_t kMaxRememberedOrigins = 64;

}  // namespace

AuthMemory::Entry &AuthMemory::entry(const std::string &key)
{
    // Only a new key can empty the map: with 64 origins held, a 65th drops them all and stands
    // alone, while a known key leaves the rest in place. References from earlier calls dangle
    // after a clear.
    if (entries_.size() >= kMaxRememberedOrigins && entries_.find(key) == entries_.end()) {
        entries_.clear();
    }
    return entries_[key];
}

AuthPlan AuthMemory::plan(const std::string &key, const tavrik_http_request &rq)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(key);
    // An origin marked open has an entry with scheme 0 and gets the same empty plan as an unknown
    // one; knows() tells the two apart.
    if (it == entries_.end() || it->second.scheme == 0) {
        return AuthPlan();
    }
    return plan_locked(it->second, rq);
}

AuthPlan AuthMemory::plan_locked(Entry &e, const tavrik_http_request &rq)
{
    AuthPlan p;
    p.known = true;
    if (!e.own_digest) {
        p.curl_scheme = e.scheme;
        return p;
    }
    // nc is raised before use, so the first answer to a nonce counts 1. curl_scheme stays 0 on
    // this path.
    p.authorization =
        digest_authorization(e.digest, rq.username, rq.password ? rq.password : "", rq.method,
                             request_target(rq.url), ++e.nc, digest_cnonce());
    return p;
}

AuthPlan AuthMemory::learn(const std::string &key, const std::vector<std::string> &challenges,
                           long offered, const tavrik_http_request *rq)
{
    Entry learned;
    for (const std::string &c : challenges) {
        if (parse_digest_challenge(c, &learned.digest)) {
            learned.scheme = CURLAUTH_DIGEST;
            learned.own_digest = true;
            break;
        }
    }
    if (!learned.own_digest) {
        // Digest here means that no challenge could be parsed above, so curl answers it.
        learned.scheme = (offered & CURLAUTH_DIGEST)  ? CURLAUTH_DIGEST
                         : (offered & CURLAUTH_BASIC) ? CURLAUTH_BASIC
                                                      : 0;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (learned.scheme == 0) {
        entries_.erase(key);
        return AuthPlan();
    }
    Entry &e = entry(key);
    // Replacing the whole entry also sets nc back to 0 for the new challenge.
    e = learned;
    // Built under the same lock: what another thread learns meanwhile (the
    // same origin may guard other paths with another scheme) cannot change
    // the answer to this challenge.
    return rq ? plan_locked(e, *rq) : AuthPlan();
}

void AuthMemory::mark_open(const std::string &key)
{
    std::lock_guard<std::mutex> g(lock_);
    entry(key) = Entry();
}

bool AuthMemory::knows(const std::string &key)
{
    std::lock_guard<std::mutex> g(lock_);
    return entries_.find(key) != entries_.end();
}

}  // namespace tavrik_curl_detail
