#!/usr/bin/env bash
# Whole programs beside their peers, in one run, as a user sees them:
#
# - Hashing: a background FileItem question with one digest term (MD5, SHA-1
#   or SHA-256) on a file of ZELVOR_PROCESS_BENCH_MB MiB (256 by default) in
#   the page cache, beside `openssl dgst` on the same file. Ratio: openssl's
#   time over the question's (goal: at least 1.0).
# - Start-up: `Sarvik --version` beside a minimal C++ program built with the
#   same compiler (ratio goal: at most 2.0), a foreground FileItem question
#   answered from its stored result, and a SystemInfoItem question, beside
#   `uname -rs`.
#
# Every program runs ZELVOR_PROCESS_BENCH_SPAWNS times in a row per round (1
# by default; the mean of those counts), the rounds alternate
# ZELVOR_PROCESS_BENCH_RUNS times (7 by default) and the medians are printed.
# ZELVOR_PROCESS_BENCH_MB=0 measures start-up only.
# With ZELVOR_PROCESS_BENCH_BEFORE=<directory of an older build's programs>
# the same is measured for those programs in the same rounds.
#
# Builds the release programs with the test seam of the installation
# directory (-DZELVOR_TEST_SEAMS=ON), so that the questions run in a
# temporary installation tree.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh
size_mb=${ZELVOR_PROCESS_BENCH_MB:-256}
runs=${ZELVOR_PROCESS_BENCH_RUNS:-7}
spawns=${ZELVOR_PROCESS_BENCH_SPAWNS:-1}
before=${ZELVOR_PROCESS_BENCH_BEFORE:-}

build_bench_targets Sarvik Pellrin yara minimal_program

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mb << 20)) /dev/urandom >"$work/data"
cat "$work/data" >/dev/null

scripts/install-layout.sh "$work/after" "$build/bin" >/dev/null
if [ -n "$before" ]; then
  scripts/install-layout.sh "$work/before" "$before" >/dev/null
fi

python3 - "$work" "$build/bin/minimal_program" "$runs" "$before" "$spawns" <<'PY'
import base64, os, shutil, statistics, subprocess, sys, time, urllib.parse

work, minimal, runs, before = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
spawns = int(sys.argv[5])
data = os.path.join(work, "data")
trees = ["after"] + (["before"] if before else [])

def term(code, condition, needle):
    return "%05d%s%s%s" % (len(needle), code, condition, needle)

def work_file(doc_type, records):
    encoded = urllib.parse.quote(base64.b64encode(records.encode()).decode(), safe="")
    return ("<work><document_type>%s</document_type><input>%s</input><features></features></work>\n"
            % (doc_type, encoded))

def digest_of(algorithm):
    out = subprocess.run(["openssl", "dgst", "-" + algorithm, "-r", data], check=True,
                         capture_output=True, text=True).stdout
    return out.split()[0]

def sarvik(tree, doc_type, records, background):
    root = os.path.join(work, tree)
    text = work_file(doc_type, records)
    path = os.path.join(root, "work.xml")
    argv = ["./Tools/Vantro/Sarvik", "sensor", "--work-file", path]
    if background:
        argv.append("--background")
    def prepare():
        with open(path, "w") as f:  # the sensor command removes its work file
            f.write(text)
    return {"argv": argv, "cwd": root, "prepare": prepare,
            "env": dict(os.environ, ZELVOR_TEST_CLIENT_DIR=root)}

def plain(argv, cwd=None):
    return {"argv": argv, "cwd": cwd, "prepare": None, "env": None}

def run_once(program):
    if program["prepare"]:
        program["prepare"]()
    start = time.perf_counter()
    result = subprocess.run(program["argv"], cwd=program["cwd"], env=program["env"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed, result.stdout.decode(errors="replace")

def measure(programs):
    times = {name: [] for name in programs}
    for name, program in programs.items():  # warm-up, and the answers
        programs[name]["answer"] = run_once(program)[1].strip()
    for _ in range(runs):
        for name, program in programs.items():
            times[name].append(sum(run_once(program)[0] for _ in range(spawns)) / spawns)
    return {name: statistics.median(t) for name, t in times.items()}

# Hashing.
hashing_on = os.path.getsize(data) > 0
programs = {}
for algorithm, code in (("md5", "A"), ("sha1", "B"), ("sha256", "C")):
    records = "hash%04d02" % len(programs) + term("9", "0", data) + term(code, "0", digest_of(algorithm))
    programs["openssl dgst -" + algorithm] = plain(["openssl", "dgst", "-" + algorithm, data])
    for tree in trees:
        programs[tree + " " + algorithm] = sarvik(tree, "FileItem", records, True)
hashing = measure(programs) if hashing_on else {}
for name, program in (programs.items() if hashing_on else []):
    if not name.startswith("openssl") and not program["answer"].startswith("_H("):
        sys.exit("unexpected answer of %s: %s" % (name, program["answer"]))

# Start-up. The stored answer is made once by the background runner.
file_records = "stor000102" + term("9", "0", "/usr/bin/ls") + term("0", "0", "ls")
for tree in trees:
    question = sarvik(tree, "FileItem", file_records, False)
    deadline = time.time() + 120
    while not run_once(question)[1].startswith("_H("):
        if time.time() > deadline:
            sys.exit("no stored answer in the " + tree + " tree")
        time.sleep(0.2)
programs = {"minimal C++ program": plain([minimal]), "uname -rs": plain(["uname", "-rs"])}
for tree in trees:
    root = os.path.join(work, tree)
    programs[tree + " Sarvik --version"] = plain([os.path.join(root, "Tools/Vantro/Sarvik"), "--version"])
    programs[tree + " stored answer"] = sarvik(tree, "FileItem", file_records, False)
    programs[tree + " SystemInfoItem question"] = sarvik(
        tree, "SystemInfoItem", "sysi000101" + term("B", "2", "Linux"), False)
startup = measure(programs)

if hashing_on:
    print("Hashing %d MiB in the page cache, median of %d alternating runs, ms" % (
        os.path.getsize(data) >> 20, runs))
    print("%-8s%-8s%12s%14s%10s" % ("build", "digest", "question", "openssl dgst", "ratio"))
for tree in (trees if hashing_on else []):
    for algorithm in ("md5", "sha1", "sha256"):
        ours, peer = hashing[tree + " " + algorithm], hashing["openssl dgst -" + algorithm]
        print("%-8s%-8s%12.1f%14.1f%10.2f" % (tree, algorithm, ours * 1e3, peer * 1e3, peer / ours))
print()
print("Start-up, median of %d alternating runs of %d spawns, ms" % (runs, spawns))
print("%-36s%10.2f" % ("minimal C++ program", startup["minimal C++ program"] * 1e3))
print("%-36s%10.2f" % ("uname -rs", startup["uname -rs"] * 1e3))
for tree in trees:
    version = startup[tree + " Sarvik --version"]
    print("%-36s%10.2f   %.2f x minimal (goal: at most 2)" % (
        tree + " Sarvik --version", version * 1e3, version / startup["minimal C++ program"]))
    for what in ("stored answer", "SystemInfoItem question"):
        print("%-36s%10.2f" % (tree + " " + what, startup[tree + " " + what] * 1e3))
PY
