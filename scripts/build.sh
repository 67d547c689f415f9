#!/bin/sh
# Configures and builds into build/:
#   build.sh        the library, the curl engine, the tool, the tests, the
#                   benchmarks and the examples
#   build.sh demo   only the library, the curl engine and the tool
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = demo ]; then
  sh scripts/setup.sh demo
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKOLV_BUILD_TESTS=OFF -DKOLV_BUILD_BENCH=OFF >/dev/null
  ninja -C build kolv
else
  sh scripts/setup.sh test
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKOLV_BUILD_TESTS=ON -DKOLV_BUILD_BENCH=ON >/dev/null
  ninja -C build
fi
