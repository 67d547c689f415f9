#!/bin/sh
# Builds tests/install/consumer, a host project that takes the library from
# its source tree by add_subdirectory or by FetchContent, in a scratch
# directory, and runs its hosts: the package's target names work without an
# installed package, and nothing of the library's build assumes it is the
# top-level project (its tests and benchmarks stay off).
#   check_consumer.sh CMAKE WAY SOURCE_DIR GENERATOR C_COMPILER CXX_COMPILER RAPIDJSON_DIR
set -eu
cmake=$1 way=$2 src=$3 generator=$4 cc=$5 cxx=$6 rapidjson=$7
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kolv-consumer.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "consumer ($way): $*"; exit 1; }

"$cmake" -S "$src/tests/install/consumer" -B "$tmp/build" -G "$generator" \
  -DKOLV_CONSUME="$way" -DKOLV_SOURCE="$src" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DKOLV_RAPIDJSON_INCLUDE_DIR="$rapidjson" \
  >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "configure failed"; }
grep -q 'KOLV_BUILD_TESTS:BOOL=OFF' "$tmp/build/CMakeCache.txt" ||
  fail "the library's tests default to on inside another project"
grep -q 'KOLV_BUILD_BENCH:BOOL=OFF' "$tmp/build/CMakeCache.txt" ||
  fail "the library's benchmarks default to on inside another project"
"$cmake" --build "$tmp/build" --target hosts -j 2 >"$tmp/build.log" 2>&1 ||
  { tail -n 40 "$tmp/build.log"; fail "build failed"; }

out=$("$tmp/build/host") || fail "the host failed: $out"
echo "$out" | grep -q '^/Music/song.mp3: 10 bytes, audio/mpeg$' || fail "host said: $out"
if [ -x "$tmp/build/engine_host" ]; then
  "$tmp/build/engine_host" >/dev/null || fail "the engine host failed"
fi
echo "consumer ($way): ok"
