#!/usr/bin/env bash
# A whole background YARA question (Sarvik --background, stop-on-first-hit
# off) and the YARA scanner alone (Tools/Vantro/yara, run with the sensor's
# options "-f -r"), beside the system's yara as peer ("yara -N -f -r -p 1",
# one scanning thread, links not followed) over the same tree: about 1 GiB of
# random files in three levels of directories, a few of them with matches at
# several depths. Builds the release programs with the test seams (-O2, no
# sanitizers), makes the tree, warms the page cache, then runs the three in
# turns, in an order rotated every turn, ZELVOR_YARA_BENCH_RUNS times (5 by
# default; yara_question_bench). Prints the median wall and CPU (user +
# system) seconds of each, the ratios to the peer (goal: at most 1.1), and
# whether all gave the same set of lines, with the machine's load. Other load
# shows in the wall times: run it on a quiet one.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/yara_bench_tree.sh

. bench/release_build.sh
runs=${ZELVOR_YARA_BENCH_RUNS:-5}
peer=/usr/bin/yara

build_bench_targets yara_question_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
make_yara_bench_tree "$tree"
yara_bench_rules >"$work/rules.yar"
echo "tree: $(du -sh --apparent-size "$tree" | cut -f1) in the page cache"

uptime
ZELVOR_YARA_BENCH_RUNS=$runs "$build/bin/yara_question_bench" "$work/rules.yar" "$tree" "$peer"
uptime
