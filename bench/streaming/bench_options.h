// The command line of the loopback benchmarks: "--name value" pairs, comma
// lists, and the phases or setups a run was asked for.
#ifndef KOLV_BENCH_STREAMING_BENCH_OPTIONS_H
#define KOLV_BENCH_STREAMING_BENCH_OPTIONS_H

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

// "a,b,,c" as {"a", "b", "c"}: empty items are dropped.
std::vector<std::string> split_list(const std::string &s);

// True when name is one of list.
bool wanted(const std::vector<std::string> &list, const std::string &name);

// Walks argv as "--name value" pairs and hands each to take, which answers
// false for a name it does not know. "--help" prints usage to stdout and
// exits 0. False on an unknown name or a name without its value.
bool parse_pairs(
    int argc, char **argv, void (*usage)(FILE *),
    const std::function<bool(const std::string &name, const std::string &value)> &take);

#endif
