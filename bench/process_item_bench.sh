#!/usr/bin/env bash
# A background ProcessItem question as the whole program while 1,000 marker
# children sleep (process_item_bench), beside "ps -eo pid,ppid,comm,args" in
# the same run. Builds the release benchmark with the test seams (-O2, no
# sanitizers) and prints both medians and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh

build_bench_targets process_item_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/process_item_bench" --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  >/dev/null 2>"$work/bench.log"

python3 - "$work/bench.json" <<'PY'
import json, sys

medians = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        medians[b["run_name"]] = b["real_time"]  # milliseconds
ours, ps = medians["ProcessItemQuestion/iterations:5/repeats:7/real_time"], \
    medians["PsListing/iterations:5/repeats:7/real_time"]
print("1,000 sleeping markers, median of 7 repetitions of 5 runs, milliseconds")
print(f"{'ProcessItem question (Sarvik --background)':<44}{ours:>9.1f}")
print(f"{'ps -eo pid,ppid,comm,args':<44}{ps:>9.1f}")
print(f"{'ratio (goal: at most 2.0)':<44}{ours / ps:>9.2f}")
PY
