#!/bin/sh
# Builds the listing benchmark (Release, in build-release/) and runs it:
# folders of 1M and 100k entries in nginx's and Apache's answer shapes on a
# loopback server, with and without Content-Length, listed by
# kolv_session_list, kolv_list and davix-ls, the memory a large listing
# leaves behind, and a 1 GiB upload from a callback to nginx and Apache,
# checked on their disks. Prints the figures and the targets as ratios with
# PASS or FAIL. Arguments go to the benchmark (--quick, --runs N,
# --files-large N, --files-medium N, --upload-mib N). Takes about two minutes in full.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_BUILD_TESTS=OFF >/dev/null
ninja -C build-release kolv_listing_bench >/dev/null
exec build-release/bench/listing_large/kolv_listing_bench "$@"
