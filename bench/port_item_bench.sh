#!/usr/bin/env bash
# A foreground PortItem question as the whole program beside "netstat -pan"
# alone, alternating in one run, while a helper holds about 2,000 loopback
# TCP connections besides listeners and UDP sockets and 1,000 other
# processes sleep (port_item_bench).
# Builds the release benchmark with the test seams (-O2, no sanitizers) and
# prints both medians and their ratio, with the machine's load.
#
# Both run on one processor (the last, or ZELVOR_BENCH_CPU; set it empty to
# let the scheduler place them). On a virtual machine whose processors reach
# memory at different speeds netstat takes up to 40% longer on some of them,
# and runs placed at random then compare processors rather than programs.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh

build_bench_targets port_item_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench_pin

uptime
"${pin[@]}" "$build/bin/port_item_bench" --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  >/dev/null 2>"$work/bench.log" || { cat "$work/bench.log"; exit 1; }

python3 - "$work/bench.json" "$placement" <<'PY'
import json, sys

b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit(b.get("error_message"))
print("2,000 loopback connections, 50 more listeners, 50 more UDP sockets, 1,000 other processes;")
print(f"median of {b['iterations']} alternating runs, milliseconds, {sys.argv[2]}")
print(f"{'PortItem question (Sarvik, foreground)':<44}{b['question_ms']:>9.1f}")
print(f"{'netstat -pan':<44}{b['netstat_ms']:>9.1f}")
print(f"{'ratio (goal: at most 1.15)':<44}{b['ratio']:>9.2f}")
PY
uptime
