#!/bin/sh
# Builds the sessions benchmark (Release, in build-release/) and runs it:
# nginx (8 workers, --workers) on loopback over http, https and HTTP/2, the library's sessions on
# the curl engine against one session and against parallel curl processes,
# with a proxy adding a round trip. Prints the figures and the targets as
# ratios with PASS or FAIL. Arguments go to the benchmark, for example
# --rtt 20 or --phases loopback,cancel; --help lists them.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_BUILD_TESTS=OFF >/dev/null
ninja -C build-release kolv_sessions_bench >/dev/null
exec build-release/bench/sessions/kolv_sessions_bench "$@"
