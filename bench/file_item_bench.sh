#!/usr/bin/env bash
# A background FileItem question over 1,000 files of 1 MiB given by full path,
# with an MD5 and a SHA-256 term each (file_item_bench), beside md5sum and
# sha256sum over the same files. Builds the release benchmark (-O2, no
# sanitizers), makes the files of random bytes, warms the page cache, runs
# everything ZELVOR_FILE_BENCH_RUNS times (5 by default) and prints the
# medians and the ratio of the question's time to the two tools' together.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh
runs=${ZELVOR_FILE_BENCH_RUNS:-5}

build_bench_targets file_item_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
for i in $(seq 0 999); do
  head -c $((1 << 20)) /dev/urandom >"$work/files/f$i"
done
cat "$work"/files/* >/dev/null

ZELVOR_FILE_BENCH_DIR="$work/files" "$build/bin/file_item_bench" --benchmark_repetitions="$runs" \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.log"

python3 - "$work/files" "$work/bench.json" "$runs" <<'PY'
import glob, json, statistics, subprocess, sys, time

files, results, runs = sorted(glob.glob(sys.argv[1] + "/*")), sys.argv[2], int(sys.argv[3])

def median_time(argv):
    subprocess.run(argv + files, check=True, stdout=subprocess.DEVNULL)  # warm-up
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv + files, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)

ours = None
for b in json.load(open(results))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours = b["real_time"] / 1000.0  # milliseconds
md5 = median_time(["md5sum"])
sha256 = median_time(["sha256sum"])
tools = md5 + sha256
print(f"{len(files)} files of 1 MiB in the page cache, median of {runs} runs, seconds")
print(f"{'FileItem question (MD5 + SHA-256)':<36}{ours:>8.3f}")
print(f"{'md5sum':<36}{md5:>8.3f}")
print(f"{'sha256sum':<36}{sha256:>8.3f}")
print(f"{'md5sum + sha256sum':<36}{tools:>8.3f}")
print(f"{'ratio (goal: at most 0.70)':<36}{ours / tools:>8.2f}")
PY
