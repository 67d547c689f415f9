/*
 * Turns a benchmark's command line into name and value pairs and splits comma lists, leaving the
 * meaning of each name to the caller's callback.
 */
#include "bench_options.h"

#include <stdlib.h>

std::vector<std::string> split_list(const std::string &s)
{
    std::vector<std::string> out;
    for (size_t at = 0; at <= s.size();) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos)
            comma = s.size();
        if (comma > at)
            out.push_back(s.substr(at, comma - at));
        // For "a,,b" at goes 0, 2, 3, 5: the item at 2 is empty and dropped, and 5 ends the loop.
        at = comma + 1;
    }
    return out;
}

bool wanted(const std::vector<std::string> &list, const std::string &name)
{
    for (const std::string &s : list)
        if (s == name)
            return true;
    return false;
}

bool parse_pairs(int argc, char **argv, void (*usage)(FILE *),
                 const std::function<bool(const std::string &name, const std::string &value)> &take)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help") {
            usage(stdout);
            exit(0);
        }
        if (i + 1 >= argc || !take(name, argv[++i]))
            return false;
    }
    return true;
}
