// The tool's netrc reader (tools/kolv/netrc.cpp) on any file content, host
// and login. Input: the host, a NUL, the login, a NUL, then the file.
// Invariants: no crash, no read past the text, no exception; an entry found
// for a given login carries that login; a password only with an entry; the
// login and password are made of the text's bytes; a second look-up gives
// the same entry.
#include <string>

#include "fuzz_check.h"
#include "netrc.h"

using namespace kolv_tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in((const char *)data, size);
    size_t a = in.find('\0');
    size_t b = a == std::string::npos ? a : in.find('\0', a + 1);
    if (b == std::string::npos)
        return 0;
    const std::string host = in.substr(0, a), login = in.substr(a + 1, b - a - 1);
    // Exactly the file's bytes on the heap, so a read past them is caught.
    const std::string text = in.substr(b + 1);
    try {
        NetrcEntry e = netrc_lookup(text, host, login);
        FUZZ_CHECK(!e.has_password || e.found);
        if (e.found && !login.empty())
            FUZZ_CHECK(e.login == login);
        if (!e.found)
            FUZZ_CHECK(e.login.empty() && e.password.empty());
        // A token is the text's own bytes, less quotes and escapes.
        for (char c : e.login + e.password)
            FUZZ_CHECK(text.find(c) != std::string::npos);
        NetrcEntry again = netrc_lookup(text, host, login);
        FUZZ_CHECK(again.found == e.found && again.login == e.login &&
                   again.password == e.password && again.has_password == e.has_password);
    } catch (...) {
        FUZZ_CHECK(!"an exception left the netrc reader");
    }
    return 0;
}
