#!/bin/sh
# Hardening run; exits non-zero on any finding:
#   1. the whole unit and ABI suite built with ASan+UBSan (build-asan/),
#   2. the same suite built with TSan (build-tsan/), for the tests that run
#      handler calls, fake requests and exports on several threads at once,
#   3. every fuzz target (fuzz/, clang, build-fuzz/) for FUZZ_SECONDS each
#      (default 20), up to nproc targets at a time, starting from the seeds
#      in fuzz/corpus/<target>/ (never written to: the run's own corpus and
#      any crash input stay in build-fuzz/run/<target>/).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc)
secs=${FUZZ_SECONDS:-20}

# The linkage test proves that the release object needs nothing but libc; a
# sanitizer runtime is one more library by design, so it is left to the
# main test run.
export ASAN_OPTIONS=strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== ASan+UBSan: whole suite"
cmake -S . -B build-asan -G Ninja -DKOLV_SANITIZE=address >/dev/null
ninja -C build-asan
(cd build-asan && ctest --output-on-failure -j "$jobs" -E '^linkage$')

# The whole suite, so that no test that starts threads can be missed.
echo "== TSan: whole suite"
cmake -S . -B build-tsan -G Ninja -DKOLV_SANITIZE=thread >/dev/null
ninja -C build-tsan
(cd build-tsan && ctest --output-on-failure -j "$jobs" -E '^linkage$')

echo "== fuzz targets, ${secs}s each"
cmake -S . -B build-fuzz -G Ninja -DKOLV_FUZZ=ON -DKOLV_SANITIZE=address -DKOLV_BUILD_TESTS=OFF \
  -DKOLV_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
# Only the fuzz targets: clang's static sanitizer runtime cannot link the
# shared objects, which -Wl,--no-undefined builds.
ninja -C build-fuzz fuzz_all
run=build-fuzz/run
rm -rf "$run"
mkdir -p "$run"
for src in fuzz/fuzz_*.cpp; do
  basename "$src" .cpp | sed 's/^fuzz_//'
done >"$run/targets"
# One libFuzzer process per target; -max_total_time bounds each, and a
# finding ends it with a non-zero status and its input in crash-* or leak-*.
export secs run
xargs -P "$jobs" -I{} sh -c '
  t={}
  mkdir -p "$run/$t/corpus"
  if build-fuzz/fuzz/fuzz_$t -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$run/$t/" \
       "$run/$t/corpus" "fuzz/corpus/$t" >"$run/$t/log" 2>&1; then
    echo "fuzz $t: $(sed -n "s/^stat::number_of_executed_units: *//p" "$run/$t/log") runs, no finding"
  else
    echo "fuzz $t: FINDING (log and input in $run/$t/)"
    tail -n 40 "$run/$t/log"
    touch "$run/$t/failed"
  fi
' <"$run/targets"
found=$(ls "$run"/*/failed 2>/dev/null | wc -l)
total=$(wc -l <"$run/targets")
echo "fuzz: $((total - found)) passed, $found failed"
[ "$found" -eq 0 ]
