#!/usr/bin/env bash
# A background FileItem question answered from a file index of one million
# rows, as the whole program, beside the sqlite3 tool running the same
# digest statement, in turns (index_bench): a stored digest and one the
# index does not hold. Builds the release benchmark with the test seams (-O2,
# no sanitizers) and prints the medians and both ratios (goal: at most 1.2),
# with the machine's load.
#
# Both run on one processor (the last, or ZELVOR_BENCH_CPU; set it empty to
# let the scheduler place them), as the port benchmark does.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh

build_bench_targets index_bench

bench_pin
echo "$placement"

uptime
"${pin[@]}" "$build/bin/index_bench"
uptime
