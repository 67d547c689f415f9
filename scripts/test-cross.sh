#!/bin/sh
# Builds the library with its unit and ABI tests for aarch64, armhf, i686 and
# s390x with Debian's cross compilers and runs them here (qemu-user; i686
# through its own loader), then builds the shared object against musl and
# checks that it needs only libc and runs a small host with it. Tests that
# need a real server carry the label "server" and are left to the native run.
# The 2.5 GiB download test runs on the two 32-bit targets.
#   sh scripts/test-cross.sh [TARGET...]   (aarch64 armhf i686 s390x musl; default all)
# CROSS_JOBS sets the build and test parallelism (default 6).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh cross

jobs=${CROSS_JOBS:-6}
root=$(pwd)
out=$root/build-cross
targets=${*:-aarch64 armhf i686 s390x musl}

# A directory holding RapidJSON alone: pointing a cross compiler at the host's
# /usr/include would mix the host's C headers into the target's.
rapidjson=$out/rapidjson-include
mkdir -p "$rapidjson"
ln -sfn /usr/include/rapidjson "$rapidjson/rapidjson"

common="-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLV_RAPIDJSON_INCLUDE_DIR=$rapidjson
  -DKOLV_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON"
summary=""
failed=0

# A configure or build step failed: show the end of its log and give up.
stop() {
  tail -n 40 "$1"
  echo "test-cross: failed, see $1" >&2
  exit 1
}

cross() {
  name=$1 triple=$2 large=$3
  start=$(date +%s)
  # Both hash tables, as an Android build has them, so that they are linked
  # and checked on every target.
  # shellcheck disable=SC2086
  cmake -S . -B "$out/$name" $common -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triple.cmake" \
    -DKOLV_GTEST_SOURCE_DIR=/usr/src/googletest -DKOLV_HASH_STYLE_BOTH=ON >"$out/$name.configure.log" \
    2>&1 || stop "$out/$name.configure.log"
  ninja -C "$out/$name" -j "$jobs" >"$out/$name.build.log" 2>&1 || stop "$out/$name.build.log"
  built=$(date +%s)
  status=passed
  large_env=""
  [ "$large" = 1 ] && large_env=KOLV_TEST_LARGE_FILE=1
  # shellcheck disable=SC2086
  env $large_env ctest --test-dir "$out/$name" -j "$jobs" -L '^(unit|abi|linkage)$' \
    --output-on-failure --timeout 900 >"$out/$name.test.log" 2>&1 || status=FAILED
  if [ "$large" = 1 ] && ! grep -q 'LargeFile\..* Passed' "$out/$name.test.log"; then
    status=FAILED
  fi
  [ $status = passed ] || { failed=1; tail -n 40 "$out/$name.test.log"; }
  end=$(date +%s)
  result=$(grep -E 'tests passed|tests failed' "$out/$name.test.log" | tail -n 1)
  summary="$summary
$name: $status ($result; build $((built - start)) s, tests $((end - built)) s)"
}

musl() {
  start=$(date +%s)
  # shellcheck disable=SC2086
  cmake -S . -B "$out/musl" $common -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/musl.cmake" \
    -DKOLV_BUILD_TESTS=OFF >"$out/musl.configure.log" 2>&1 || stop "$out/musl.configure.log"
  ninja -C "$out/musl" -j "$jobs" tavrik-halvane-webdav-client >"$out/musl.build.log" 2>&1 \
    || stop "$out/musl.build.log"
  so=$out/musl/libtavrik-halvane-webdav-client.so
  align=0
  case $(uname -m) in x86_64|aarch64) align=16384 ;; esac
  status=passed
  {
    sh tests/linkage/check_linkage.sh "$so" src/exports.list tests/linkage/imports.list --all \
      --page-align $align &&
      [ "$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" = libc.so ] &&
      musl-gcc -Iinclude examples/host/host.c -o "$out/musl/host" -L"$out/musl" \
        -ltavrik-halvane-webdav-client -Wl,-rpath,"$out/musl" &&
      "$out/musl/host"
  } >"$out/musl.test.log" 2>&1 || status=FAILED
  [ $status = passed ] || { failed=1; cat "$out/musl.test.log"; }
  summary="$summary
musl: $status (NEEDED libc.so only, linkage check, examples/host run; $(($(date +%s) - start)) s)"
}

all_start=$(date +%s)
for t in $targets; do
  case $t in
    aarch64) cross aarch64 aarch64-linux-gnu 0 ;;
    armhf) cross armhf arm-linux-gnueabihf 1 ;;
    i686) cross i686 i686-linux-gnu 1 ;;
    s390x) cross s390x s390x-linux-gnu 0 ;;
    musl) musl ;;
    *) echo "test-cross: unknown target $t" >&2; exit 2 ;;
  esac
done
echo "test-cross:$summary"
echo "test-cross: $(($(date +%s) - all_start)) s in all, logs in $out"
exit $failed
