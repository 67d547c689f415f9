/*
 * Builds an answer on first request; map nodes never move, so returned references survive later
 * insertions.
 */
#include "bench_body.h"

#include <map>

#include "multistatus_gen.h"

const std::string &bench_body(size_t files)
{
    static std::map<size_t, std::string> bodies;
    auto it = bodies.find(files);
    if (it == bodies.end())
        it = bodies.emplace(files, multistatus_body(BENCH_DIR_HREF, files)).first;
    return it->second;
}
