#!/usr/bin/env bash
# The YARA scanner (Tools/Vantro/yara, run with the sensor's options "-f -r")
# beside the system's yara as peer ("yara -N -f -r -p 1", one scanning
# thread, links not followed) over the same tree: about 1 GiB of random
# files in three levels of directories, a few of them with matches at
# several depths. Builds the release scanner (-O2, no sanitizers), makes the
# tree, warms the page cache, then runs the two in turns, each first in
# every other turn, ZELVOR_YARA_BENCH_RUNS times (5 by default). Prints the
# median wall and CPU (user + system) seconds of each, their ratio (goal: at
# most 1.1), and whether both gave the same set of lines. Other load on the
# machine shows in the wall times: run it on a quiet one.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/yara_bench_tree.sh

build=build/bench
runs=${ZELVOR_YARA_BENCH_RUNS:-5}
peer=/usr/bin/yara

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DZELVOR_BENCH=ON -DZELVOR_BUILD_TESTS=OFF -DZELVOR_SANITIZE=OFF >/dev/null
cmake --build "$build" --target yara_scanner >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
make_yara_bench_tree "$tree"
yara_bench_rules >"$work/rules.yar"

python3 - "$build/bin/yara" "$peer" "$work/rules.yar" "$tree" "$runs" <<'PY'
import sys
sys.path.insert(0, "bench")
from yara_bench import alternate, print_comparison, timed

ours_bin, peer_bin, rules, tree, runs = sys.argv[1:5] + [int(sys.argv[5])]

def scan(argv):
    def run():
        wall, cpu, status, out = timed(argv)
        if status != 0:
            sys.exit(f"{argv[0]} failed")
        return wall, cpu, sorted(out.splitlines())
    return run

commands = {
    "ours  yara -f -r": scan([ours_bin, "-f", "-r", rules, tree]),
    "peer  yara -N -f -r -p 1": scan([peer_bin, "-N", "-f", "-r", "-p", "1", rules, tree]),
}
walls, cpus, lines = alternate(commands, runs)
print_comparison(tree, runs, walls, cpus, lines)
PY
