#!/bin/sh
# Builds everything and runs the whole test suite; exits non-zero on any failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)"
