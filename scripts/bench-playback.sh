#!/bin/sh
# Builds the playback benchmark (Release, in build-release/) and runs it: a
# 13.8 Mbit/s MP4 made once with ffmpeg, served by nginx on loopback behind
# the delay proxy at 0, 10 and 50 ms, played through the library's adapter
# and through libavformat's own http client in the same run, and a reader's
# 64 MiB sequential read against one curl GET. Arguments go to the
# benchmark (--quick: one run each, about a minute; --help lists them).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_BUILD_TESTS=OFF >/dev/null
ninja -C build-release kolv_playback_bench >/dev/null
exec build-release/bench/playback/kolv_playback_bench "$@"
