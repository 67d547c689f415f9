#!/bin/sh
# Builds the streaming benchmark (Release, in build-release/) and runs it:
# nginx and Apache on loopback, plain http and https with a private CA
# (HTTP/1.1 and HTTP/2), read through the library's curl engine and through
# libcurl directly in the same run, with a proxy adding a round trip.
# Prints a table per set-up and the targets as ratios with PASS or FAIL.
# Arguments go to the benchmark, for example --setups nginx-h2 --rtt 20 or
# --phases seek,list; --help lists them. Takes about eight minutes in full.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_BUILD_TESTS=OFF >/dev/null
ninja -C build-release kolv_stream_bench kolv_delay_proxy >/dev/null
exec build-release/bench/streaming/kolv_stream_bench "$@"
