#!/usr/bin/env bash
# A YARA action as the agent runs it, beside the system's yara as peer, in
# one run:
#
# - Scan: "Sarvik action" with two rule files (the text and hex rules in one,
#   the regular expression in the other) over the tree of the YARA scanner
#   benchmark (about 1 GiB in the page cache), from its start to its end,
#   beside "yara -N -f -r -p 1" on a top file that includes both rule files.
#   The two run in turns, each first in every other turn,
#   ZELVOR_YARA_ACTION_BENCH_RUNS times (5 by default). Prints the median
#   wall and CPU seconds of each, their ratio (goal: at most 1.1), and
#   whether both found the same matches.
# - Progress: "Sarvik action-progress" while such an action scans, beside
#   "Sarvik --version", alternating, ZELVOR_YARA_ACTION_BENCH_PROGRESS times
#   each (21 by default). Every progress sample must print "_P():Starting".
#   Prints the medians and their ratio (goal: at most 3).
#
# Builds the release programs with the test seam of the installation
# directory (-DZELVOR_TEST_SEAMS=ON), so the actions run in a temporary
# installation tree. Other load on the machine shows in the wall times.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/yara_bench_tree.sh

. bench/release_build.sh
runs=${ZELVOR_YARA_ACTION_BENCH_RUNS:-5}
progress_runs=${ZELVOR_YARA_ACTION_BENCH_PROGRESS:-21}
peer=/usr/bin/yara

build_bench_targets Sarvik Pellrin yara_scanner

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts/install-layout.sh "$work/client" "$build/bin" >/dev/null
make_yara_bench_tree "$work/tree"
yara_bench_rules | head -n 2 >"$work/rules_a.yar"
yara_bench_rules | tail -n 1 >"$work/rules_b.yar"
printf 'include "rules_a.yar"\ninclude "rules_b.yar"\n' >"$work/top.yar"

python3 - "$work" "$peer" "$runs" "$progress_runs" <<'PY'
import itertools, json, os, shutil, statistics, subprocess, sys, time
sys.path.insert(0, "bench")
from yara_bench import alternate, print_comparison, timed

work, peer, runs, progress_runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
client = os.path.join(work, "client")
tree = os.path.join(work, "tree")
sarvik = os.path.join(client, "Tools", "Vantro", "Sarvik")
env = dict(os.environ, ZELVOR_TEST_CLIENT_DIR=client + "/")
ids = itertools.count(1)

def prepare_action():
    """A start directory of its own with the work and the two rule files."""
    detection = next(ids)
    start = os.path.join(work, "start-%d" % detection)
    os.mkdir(start)
    for name in ("rules_a.yar", "rules_b.yar"):
        shutil.copy(os.path.join(work, name), start)
    with open(os.path.join(start, "work.json"), "w") as f:
        json.dump({"type": "yara", "detection_id": detection,
                   "files": ["rules_a.yar", "rules_b.yar"],
                   "rules": ["text_rule", "hex_rule", "regex_rule"],
                   "yara_target": {"path": {"name": tree}}, "max_run_secs": 3600}, f)
    return detection, start

def action_argv():
    return [sarvik, "action", "--work-file", "work.json"]

def progress(detection):
    return subprocess.run([sarvik, "action-progress", "--id", str(detection)], cwd=client,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode(errors="replace")

def run_action():
    detection, start = prepare_action()
    wall, cpu, status, _ = timed(action_argv(), cwd=start, env=env)
    if status != 0:
        sys.exit("the action failed")
    found = []
    for line in progress(detection).splitlines():
        if not line.startswith("_H("):
            sys.exit("unexpected action result: " + line)
        rule, target = line[3:].split("):", 1)
        found.append(rule + " " + target)
    return wall, cpu, sorted(found)

def run_peer():
    wall, cpu, status, out = timed(
        [peer, "-N", "-f", "-r", "-p", "1", os.path.join(work, "top.yar"), tree])
    if status != 0:
        sys.exit("the peer failed")
    return wall, cpu, sorted(out.splitlines())

commands = {"Sarvik action": run_action, "peer  yara -N -f -r -p 1": run_peer}
walls, cpus, lines = alternate(commands, runs)
print_comparison(tree, runs, walls, cpus, lines)

# "action-progress" while an action scans; a new action when one has ended.
def scanning_action():
    for _ in range(5):
        detection, start = prepare_action()
        child = subprocess.Popen(action_argv(), cwd=start, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        while child.poll() is None:
            if progress(detection).strip() == "_P():Starting":
                return detection, child
            time.sleep(0.01)
    sys.exit("no action was seen scanning: the scans end too soon")

progress_times, version_times = [], []
detection, child = scanning_action()
turn = 0
while len(progress_times) < progress_runs:
    if child.poll() is not None:
        detection, child = scanning_action()
    samples = [("progress", [sarvik, "action-progress", "--id", str(detection)], client),
               ("version", [sarvik, "--version"], None)]
    taken = {}
    for what, argv, cwd in samples if turn % 2 == 0 else reversed(samples):
        wall, _, _, out = timed(argv, cwd=cwd, env=env)
        taken[what] = (wall, out)
    turn += 1
    if taken["progress"][1].strip() != "_P():Starting":
        continue  # the scan ended between the samples
    progress_times.append(taken["progress"][0])
    version_times.append(taken["version"][0])
child.kill()
child.wait()

print()
print(f"while an action scans, median of {progress_runs} alternating runs, ms")
p, v = statistics.median(progress_times), statistics.median(version_times)
print(f"{'Sarvik action-progress':<28}{p * 1e3:>8.2f}")
print(f"{'Sarvik --version':<28}{v * 1e3:>8.2f}")
print(f"{'ratio (goal: <= 3)':<28}{p / v:>8.2f}")
PY
