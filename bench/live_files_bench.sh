#!/usr/bin/env bash
# A background FileItem question that reaches the live files while four
# helpers hold 10,000 files open each (live_files_bench): once with lsof run
# (no stored result or set), once answered from the stored set; beside
# "lsof -b -w -K i" alone, in turns, ZELVOR_LIVE_BENCH_RUNS times (5 by
# default). Builds the release benchmark with the test seams (-O2, no
# sanitizers) and prints the medians and both ratios (goals: at most 1.3 and
# at most 0.25), with the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh

build_bench_targets live_files_bench

uptime
"$build/bin/live_files_bench"
uptime
