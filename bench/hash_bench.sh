#!/usr/bin/env bash
# Hashing throughput of FileHasher beside `openssl dgst` and coreutils on the
# same file, held in the page cache. Builds the release benchmark (-O2, no
# sanitizers), makes a file of random bytes (ZELVOR_HASH_BENCH_MB MiB, 256 by
# default), warms the cache, runs everything and prints a table with ratios.
# Command-line tools are timed whole; their start-up time (measured on an
# empty file) is taken off.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh
size_mb=${ZELVOR_HASH_BENCH_MB:-256}
runs=${ZELVOR_HASH_BENCH_RUNS:-5}

build_bench_targets hash_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/data"
head -c $((size_mb << 20)) /dev/urandom >"$file"
: >"$work/empty"
cat "$file" >/dev/null

ZELVOR_HASH_BENCH_FILE="$file" "$build/bin/hash_bench" --benchmark_repetitions="$runs" \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.log"

python3 - "$file" "$work/empty" "$work/bench.json" "$runs" <<'EOF'
import json, os, statistics, subprocess, sys, time

data, empty, results, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
size = os.path.getsize(data)
MiB = 1 << 20

def tool_rate(argv):
    def median_time(path):
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(argv + [path], check=True, stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
        return statistics.median(times)
    median_time(data)  # one more warm-up
    return size / (median_time(data) - median_time(empty)) / MiB

ours = {}
for b in json.load(open(results))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours[b["run_name"]] = b["bytes_per_second"] / MiB

print(f"file: {size // MiB} MiB in the page cache, median of {runs} runs, MiB/s")
print(f"{'digest':<8}{'FileHasher':>12}{'openssl dgst':>14}{'ratio':>8}{'coreutils':>12}{'ratio':>8}")
for name, flag, coreutil in (("MD5", "-md5", "md5sum"), ("SHA1", "-sha1", "sha1sum"),
                              ("SHA256", "-sha256", "sha256sum")):
    mine = ours[name]
    openssl = tool_rate(["openssl", "dgst", flag])
    core = tool_rate([coreutil])
    print(f"{name:<8}{mine:>12.0f}{openssl:>14.0f}{mine / openssl:>8.2f}{core:>12.0f}{mine / core:>8.2f}")
EOF
