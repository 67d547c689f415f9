#!/bin/sh
# Builds the benchmarks (Release, in build-release/) and runs them: the
# console table, then the ratios the listing and streaming paths are held
# to, all measured in this one run. Arguments go to the benchmark binary,
# for example --benchmark_filter=list or --benchmark_repetitions=3.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_BUILD_TESTS=OFF >/dev/null
ninja -C build-release kolv_bench >/dev/null
exec build-release/bench/kolv_bench "$@"
