#!/usr/bin/env bash
# Installs what is needed, builds every flavour (linux, windows, macos) with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs their tests, then runs
# each fuzzer briefly.
# Ends non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${ZELVOR_FUZZ_SECONDS:-30}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every flavour builds with the sanitizers and runs its tests. linux runs the
# platform-neutral tests too; windows (over the simulated host) and macos (with
# fake tools under a tool root) build the same sources with their own bodies
# and run only the tests of those bodies. windows also builds the Node.js
# add-on Ostrel with node-gyp (npm ci fetches nan as its lock file pins it)
# and runs its node --test suites in the machine's Node.js.
for flavour in linux windows macos; do
  echo "== build $flavour (sanitizers)"
  cmake -S . -B "build/test-$flavour" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DZELVOR_PLATFORM="$flavour" \
    -DZELVOR_SANITIZE=ON -DZELVOR_TEST_SEAMS=ON -DZELVOR_BUILD_TESTS=ON
  cmake --build "build/test-$flavour" -j "$jobs"

  echo "== tests $flavour"
  ctest --test-dir "build/test-$flavour" --output-on-failure -j "$jobs" --timeout 600
done

echo "== fuzzers"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVOR_FUZZ=ON
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
for fuzzer in build/fuzz/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  # A fuzzer's seed corpus lies beside its source, in fuzz/<name without "fuzz_">.
  corpus_seed=$(find "$root" -path "$root/build" -prune -o -type d -path "*/fuzz/${name#fuzz_}" -print | head -n 1)
  work=$(mktemp -d)
  mkdir "$work/corpus"
  [ -n "$corpus_seed" ] && cp -r "$corpus_seed/." "$work/corpus/"
  echo "-- $name for ${fuzz_seconds}s"
  # Crash inputs go to the work directory, which is kept (and named) on failure.
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" >"$work/fuzz.log" 2>&1; then
    cat "$work/fuzz.log"
    echo "$name failed; its inputs and crash files are in $work" >&2
    exit 1
  fi
  tail -n 3 "$work/fuzz.log"
  rm -rf "$work"
done
echo "== all tests passed"
