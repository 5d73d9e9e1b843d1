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

build=build/bench
runs=${ZELVOR_YARA_BENCH_RUNS:-5}
peer=/usr/bin/yara

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DZELVOR_BENCH=ON -DZELVOR_BUILD_TESTS=OFF -DZELVOR_SANITIZE=OFF >/dev/null
cmake --build "$build" --target yara_scanner >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
# 8 x 4 directories of 8 files of 4 MiB: 1 GiB.
for a in $(seq 0 7); do
  for b in $(seq 0 3); do
    mkdir -p "$tree/a$a/b$b"
    for f in $(seq 0 7); do
      head -c $((4 << 20)) /dev/urandom >"$tree/a$a/b$b/f$f.bin"
    done
  done
done
# Matches at three depths, inside random data.
plant() {
  { head -c $((2 << 20)) /dev/urandom; printf '%b' "$2"; head -c $((2 << 20)) /dev/urandom; } >"$1"
}
plant "$tree/top hit.bin" 'xx BENCH_TEXT_MARK xx'
plant "$tree/a3/hex hit.bin" '\x4d\x5a\x90\x00\x01\x02\xff\x13\x37'
plant "$tree/a5/b2/regex hit.bin" 'login user042@example.com'
plant "$tree/a7/b1/all hits.bin" 'BENCH_TEXT_MARK user777@example.com \x4d\x5a\x90\x00\x01\xff\x13\x37'
cat >"$work/rules.yar" <<'RULES'
rule text_rule { strings: $a = "BENCH_TEXT_MARK" condition: $a }
rule hex_rule { strings: $h = { 4D 5A ?? 00 [1-3] FF 13 37 } condition: $h }
rule regex_rule { strings: $r = /user[0-9]{3}@example\.com/ condition: $r }
RULES
find "$tree" -type f -exec cat {} + >/dev/null

python3 - "$build/bin/yara" "$peer" "$work/rules.yar" "$tree" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

ours_bin, peer_bin, rules, tree, runs = sys.argv[1:5] + [int(sys.argv[5])]
commands = {
    "ours  yara -f -r": [ours_bin, "-f", "-r", rules, tree],
    "peer  yara -N -f -r -p 1": [peer_bin, "-N", "-f", "-r", "-p", "1", rules, tree],
}

def run(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed")
    return wall, usage.ru_utime + usage.ru_stime, sorted(out.decode().splitlines())

walls = {name: [] for name in commands}
cpus = {name: [] for name in commands}
lines = {}
for name, argv in commands.items():
    run(argv)  # warm-up
for turn in range(runs):
    # Each goes first in every other turn: the one after gains or loses by its position.
    order = list(commands.items())
    for name, argv in order if turn % 2 == 0 else reversed(order):
        wall, cpu, found = run(argv)
        walls[name].append(wall)
        cpus[name].append(cpu)
        lines[name] = found

size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(tree) for f in fs)
print(f"tree: {size / (1 << 30):.2f} GiB in the page cache, median of {runs} runs, seconds")
print(f"{'':<28}{'wall':>8}{'cpu':>8}")
for name in commands:
    print(f"{name:<28}{statistics.median(walls[name]):>8.3f}{statistics.median(cpus[name]):>8.3f}")
ours, peer = commands.keys()
ratio = statistics.median(walls[ours]) / statistics.median(walls[peer])
print(f"{'wall ratio (goal: <= 1.1)':<28}{ratio:>8.2f}")
print(f"same lines: {lines[ours] == lines[peer]} ({len(lines[ours])} lines)")
for line in lines[ours]:
    print("  " + line)
PY
