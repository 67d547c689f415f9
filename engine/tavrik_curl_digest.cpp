/*
 * Reads a Digest challenge out of a header value and builds the Authorization value that answers
 * it, with its own MD5 and a client nonce from the system's random source. parse_digest_challenge
 * fills a DigestChallenge, which digest_authorization later combines with the credentials, method,
 * request target, nonce count and client nonce. No state is kept between calls: the caller stores
 * the challenge and raises the count for each answer. The hash covers raw values, while the header
 * carries them quoted and escaped.
 */
#include "tavrik_curl_digest.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <stdexcept>

#include "tavrik_curl_response.h"

namespace tavrik_curl_detail {

namespace {

// MD5 as RFC 1321 gives it.
class Md5 {
public:
    // Collects input in block_ and compresses whenever 64 bytes are there, so the pieces may be
    // cut anywhere. With fill_ at 60 and 10 new bytes, 4 complete the block and the other 6 start
    // the next one.
    void add(const void *data, size_t n)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        bytes_ += n;
        while (n > 0) {
            size_t take = 64 - fill_ < n ? 64 - fill_ : n;
            memcpy(block_ + fill_, p, take);
            fill_ += take;
            p += take;
            n -= take;
            if (fill_ == 64) {
                compress();
                fill_ = 0;
            }
        }
    }
    // Ends the message and formats the digest. The padding goes through add and changes the state,
    // so an object gives one digest only; md5_hex makes a new one per call.
    std::string hex()
    {
        // Taken before padding, because add counts the padding bytes in bytes_ too.
        uint64_t bits = bytes_ * 8;
        uint8_t pad = 0x80;
        add(&pad, 1);
        pad = 0;
        // Leaves exactly 8 bytes for the length. A 3-byte message has fill_ 4 after the 0x80 and
        // gets 52 zeros; one that ends at 60 has 61, fills that block up, and runs on to 56 in the
        // next.
        while (fill_ != 56) {
            add(&pad, 1);
        }
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) {
            len[i] = static_cast<uint8_t>(bits >> (8 * i));
        }
        add(len, 8);
        char out[33];
        for (int i = 0; i < 16; ++i) {
            // MD5 writes each state word with its lowest byte first, so 0x67452301 would print as
            // 01234567.
            snprintf(out + 2 * i, 3, "%02x", (state_[i / 4] >> (8 * (i % 4))) & 0xff);
        }
        return std::string(out, 32);
    }

private:
    // c must lie between 1 and 31, as a shift by 32 is undefined; the table r holds 4 to 23.
    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    void compress()
    {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            // Words are put together byte by byte, lowest first, so the result does not depend on
            // the machine's byte order. The casts keep the shift by 24 in unsigned arithmetic.
            m[i] = uint32_t(block_[4 * i]) | uint32_t(block_[4 * i + 1]) << 8 |
                   uint32_t(block_[4 * i + 2]) << 16 | uint32_t(block_[4 * i + 3]) << 24;
        }
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d has to be saved first: it becomes a once the other three have moved on by
            // one place.
            uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + m[g], r[i]);
            a = next;
        }
        // The block's result is added to the state it started from, which chains the blocks
        // together.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }

    uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t block_[64];
    size_t fill_ = 0;
    uint64_t bytes_ = 0;
};

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool same(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Whether the comma-separated list holds item (ASCII case ignored).
bool list_has(const std::string &list, const char *item)
{
    size_t at = 0;
    // Equality is allowed: after a trailing comma, at equals the size, substr gives an empty item,
    // and the missing comma then ends the loop.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string one =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t b = one.find_first_not_of(" \t"), e = one.find_last_not_of(" \t");
        // Whole items are compared, so "auth-int" does not pass for "auth", while "auth-int, auth"
        // does.
        if (b != std::string::npos && same(one.substr(b, e - b + 1), item)) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return false;
}

[[noreturn]] void no_random(int err)
{
    throw std::runtime_error(std::string("cannot read the system's random source for a Digest "
                                         "client nonce: ") +
                             strerror(err));
}

// n bytes from the kernel's random source: getrandom where the kernel has
// it and lets us call it (no descriptor, works in a chroot), else
// /dev/urandom. Called through syscall(), as the C libraries of older
// Android releases do not declare it.
void system_random(unsigned char *out, size_t n)
{
#if defined(__linux__) && defined(SYS_getrandom)
    size_t got = 0;
    // A call may deliver fewer bytes than asked or be interrupted by a signal; both go round
    // again. After any other failure the fallback below fills the buffer anew from its start.
    while (got < n) {
        long r = syscall(SYS_getrandom, out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || errno != EINTR) {
            break;  // an old kernel, or a sandbox that forbids the call
        }
    }
    if (got == n) {
        return;
    }
#endif
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        no_random(errno);
    }
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, out + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || errno != EINTR) {
            // The error is saved before close can overwrite errno. End of file sets no errno, so
            // EIO stands in for it.
            int err = r == 0 ? EIO : errno;
            close(fd);
            no_random(err);
        }
    }
    close(fd);
}

}  // namespace

std::string digest_cnonce()
{
    unsigned char bytes[16];
    system_random(bytes, sizeof bytes);
    // Each snprintf writes two digits and a terminator that the next one overwrites; the extra
    // byte holds the last terminator.
    char hex[2 * sizeof bytes + 1];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    }
    return std::string(hex, 2 * sizeof bytes);
}

std::string md5_hex(const std::string &s)
{
    Md5 h;
    h.add(s.data(), s.size());
    return h.hex();
}

// Parses into a local and assigns *out only on success, so a refused value leaves the caller's
// challenge as it was. AuthMemory::learn relies on this when it tries several values with one
// object.
bool parse_digest_challenge(const std::string &value, DigestChallenge *out)
{
    size_t at = 0;
    while (at < value.size() && blank(value[at])) {
        ++at;
    }
    // Needs "Digest" and a blank after it, 7 characters in all; the size check comes first so that
    // the index at + 6 is valid.
    if (value.size() < at + 7 || strncasecmp(value.c_str() + at, "Digest", 6) != 0 ||
        !blank(value[at + 6])) {
        return false;
    }
    at += 7;
    DigestChallenge c;
    // Without an algorithm parameter this stays true and sess stays false, which means plain MD5.
    bool algorithm_ok = true, has_qop = false;
    std::string qop;
    // auth-param = token "=" ( token / quoted-string ), separated by commas;
    // anything else (a further challenge of another scheme) ends the list.
    while (at < value.size()) {
        while (at < value.size() && (blank(value[at]) || value[at] == ',')) {
            ++at;
        }
        size_t eq = value.find('=', at);
        if (eq == std::string::npos) {
            break;
        }
        std::string name = value.substr(at, eq - at);
        while (!name.empty() && blank(name.back())) {
            name.pop_back();
        }
        // In 'Digest nonce="x", Basic realm="y"' the second name reads "Basic realm". The blank in
        // it shows that another challenge begins, and the parameters read so far are kept.
        if (name.empty() || name.find_first_of(" \t,\"") != std::string::npos) {
            break;
        }
        at = eq + 1;
        while (at < value.size() && blank(value[at])) {
            ++at;
        }
        std::string v;
        if (at < value.size() && value[at] == '"') {
            for (++at; at < value.size() && value[at] != '"'; ++at) {
                // A backslash takes the next character literally, so an escaped quote neither ends
                // the value nor keeps its backslash.
                if (value[at] == '\\' && at + 1 < value.size()) {
                    ++at;
                }
                v += value[at];
            }
            if (at >= value.size()) {
                return false;  // unterminated quoted string
            }
            ++at;
        } else {
            size_t end = value.find_first_of(", \t", at);
            v = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? value.size() : end;
        }
        if (same(name, "realm")) {
            c.realm = v;
        } else if (same(name, "nonce")) {
            c.nonce = v;
        } else if (same(name, "opaque")) {
            c.opaque = v;
        } else if (same(name, "stale")) {
            c.stale = same(v, "true");
        } else if (same(name, "algorithm")) {
            c.sess = same(v, "MD5-sess");
            algorithm_ok = c.sess || same(v, "MD5");
        } else if (same(name, "qop")) {
            has_qop = true;
            qop = v;
        } else if (same(name, "userhash")) {
            algorithm_ok = algorithm_ok && !same(v, "true");
        }
    }
    // has_qop separates a challenge with no qop, answered in the older form, from one whose list
    // lacks "auth".
    c.qop_auth = has_qop && list_has(qop, "auth");
    // A qop list without "auth" (auth-int only) is not answered here.
    if (!algorithm_ok || c.nonce.empty() || (has_qop && !c.qop_auth)) {
        return false;
    }
    if (has_control_byte(c.realm) || has_control_byte(c.nonce) || has_control_byte(c.opaque)) {
        return false;
    }
    *out = c;
    return true;
}

std::string digest_authorization(const DigestChallenge &c, const std::string &user,
                                 const std::string &password, const std::string &method,
                                 const std::string &uri, uint32_t nc, const std::string &cnonce)
{
    char count[9];
    // Eight hex digits with leading zeros, so 10 becomes 0000000a. The same text is hashed and
    // sent, since the server computes its hash over what it receives.
    snprintf(count, sizeof count, "%08x", nc);
    std::string ha1 = md5_hex(user + ":" + c.realm + ":" + password);
    // The session variant mixes both nonces into the first hash, so it changes with every new
    // cnonce.
    if (c.sess) {
        ha1 = md5_hex(ha1 + ":" + c.nonce + ":" + cnonce);
    }
    std::string ha2 = md5_hex(method + ":" + uri);
    // The form chosen here must match the parameters sent below: the count and cnonce are hashed
    // only with qop "auth".
    std::string response =
        c.qop_auth ? md5_hex(ha1 + ":" + c.nonce + ":" + count + ":" + cnonce + ":auth:" + ha2)
                   : md5_hex(ha1 + ":" + c.nonce + ":" + ha2);
    // Quoted strings: the user name and realm may hold quotes or
    // backslashes (and tabs); other control characters were refused before.
    auto quoted = [](const std::string &s) {
        // A user name a"b is sent as "a\"b", but ha1 above was computed from the unescaped text.
        std::string q = "\"";
        for (char ch : s) {
            if (ch == '"' || ch == '\\') {
                q += '\\';
            }
            q += ch;
        }
        return q + "\"";
    };
    std::string v = "Digest username=" + quoted(user) + ", realm=" + quoted(c.realm) +
                    ", nonce=" + quoted(c.nonce) + ", uri=" + quoted(uri);
    if (c.qop_auth) {
        v += ", cnonce=" + quoted(cnonce) + ", nc=" + count + ", qop=auth";
    }
    v += ", response=\"" + response + "\"";
    // Handed back unchanged, and only if the server sent one.
    if (!c.opaque.empty()) {
        v += ", opaque=" + quoted(c.opaque);
    }
    if (c.sess) {
        v += ", algorithm=MD5-sess";
    }
    return v;
}

}  // namespace tavrik_curl_detail
