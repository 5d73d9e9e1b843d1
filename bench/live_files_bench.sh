#!/usr/bin/env bash
# A background FileItem question that reaches the live files while four
# helpers hold 10,000 files open each (live_files_bench): once with lsof run
# (no stored result or set), once answered from the stored set; beside
# "lsof -b -w -K i" alone, in turns, ZELVOR_LIVE_BENCH_RUNS times (5 by
# default). Builds the release benchmark with the test seams (-O2, no
# sanitizers) and prints the medians and both ratios (goals: at most 1.15 and
# at most 0.2), with the machine's load.
#
# Both run on one processor (the last, or ZELVOR_BENCH_CPU; set it empty to
# let the scheduler place them), as the port benchmark does; the helpers
# holding the files do too.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh

build_bench_targets live_files_bench

bench_pin
echo "$placement"

uptime
"${pin[@]}" "$build/bin/live_files_bench"
uptime
