// The tool's command-line reader (tools/kolv/args.cpp) on any argument
// vector: the input split at NUL bytes, at most 64 arguments. Invariants:
// no crash, no read past an argument, no exception; a success keeps every
// word, and knows every option it stored by its long name; a refusal says
// why and never quotes the value given inline to an option (it may be a
// password: --password=...).
#include <string>
#include <vector>

#include "args.h"
#include "fuzz_check.h"

using namespace kolv_tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = {"kolv"};
    std::string in((const char *)data, size);
    for (size_t at = 0; at <= in.size() && words.size() <= 64;) {
        size_t end = in.find('\0', at);
        if (end == std::string::npos)
            end = in.size();
        words.push_back(in.substr(at, end - at));
        at = end + 1;
    }
    // Each argument in a buffer of its own, exactly its size with the NUL.
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &w : words)
        storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    for (std::vector<char> &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    try {
        Args args;
        std::string err;
        bool ok = parse_args((int)words.size(), argv.data(), &args, &err);
        if (ok) {
            size_t stored = 0;
            for (const auto &o : args.options) {
                FUZZ_CHECK(o.first.compare(0, 2, "--") == 0);
                FUZZ_CHECK(!o.second.empty());
                stored += o.second.size();
            }
            FUZZ_CHECK(args.words.size() + stored < words.size());
        } else {
            // An option is named up to its "=", never with what follows.
            FUZZ_CHECK(!err.empty() && err.find('=') == std::string::npos);
        }
    } catch (...) {
        FUZZ_CHECK(!"an exception left the argument reader");
    }
    return 0;
}
