# Sourced by the benchmark scripts: one release build for all of them in
# build/bench (-O2, no sanitizers), with the test seams on so that whole
# programs run in test installation trees.
build=build/bench

# build_bench_targets <target>...: configures the build and makes the targets.
build_bench_targets() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DZELVOR_BENCH=ON -DZELVOR_TEST_SEAMS=ON -DZELVOR_BUILD_TESTS=OFF -DZELVOR_SANITIZE=OFF >/dev/null
  # Quiet unless it fails: then what the compiler said.
  local log
  log=$(mktemp)
  if ! cmake --build "$build" --target "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# bench_pin: the command prefix that puts a benchmark on one processor (the
# last, or ZELVOR_BENCH_CPU; set it empty to let the scheduler place it) in
# the array pin, and where that is in placement.
bench_pin() {
  local cpu=${ZELVOR_BENCH_CPU-$(($(nproc) - 1))}
  pin=()
  placement="placed by the scheduler"
  if [ -n "$cpu" ]; then
    pin=(taskset -c "$cpu")
    placement="on processor $cpu"
  fi
}
