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

build=build/bench-seams
runs=${ZELVOR_YARA_BENCH_RUNS:-5}
peer=/usr/bin/yara

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DZELVOR_BENCH=ON -DZELVOR_TEST_SEAMS=ON -DZELVOR_BUILD_TESTS=OFF -DZELVOR_SANITIZE=OFF >/dev/null
cmake --build "$build" --target yara_question_bench >/dev/null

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
echo "tree: $(du -sh --apparent-size "$tree" | cut -f1) in the page cache"

uptime
ZELVOR_YARA_BENCH_RUNS=$runs "$build/bin/yara_question_bench" "$work/rules.yar" "$tree" "$peer"
uptime
