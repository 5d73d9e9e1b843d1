#!/usr/bin/env bash
# What each shared library that Sarvik loads costs at start-up: the minimal
# C++ program linked (without --as-needed) to the Poco libraries one by one
# (JSON with Foundation is what Sarvik starts with), beside the plain
# minimal program and `Sarvik --version`, in alternating rounds
# (spawn_time). Debian ships Poco only as shared libraries, so this is the
# floor that linking cannot lower.
# Data, DataSQLite and sqlite3 come with the database readers' module, which
# Sarvik loads only when a question opens a database.
#
# Uses the release build of process_bench.sh (build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh
rounds=${ZELVOR_START_UP_ROUNDS:-7}
build_bench_targets Sarvik spawn_time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$(dirname "$(readlink -f /usr/lib/x86_64-linux-gnu/libPocoFoundation.so)")
minimal() {
  local name=$1
  shift
  c++ -O2 bench/minimal_program.cpp -o "$work/$name" -Wl,--no-as-needed "$@"
}
minimal minimal
minimal Foundation "$lib/libPocoFoundation.so"
minimal JSON "$lib/libPocoJSON.so" "$lib/libPocoFoundation.so"
minimal Data "$lib/libPocoData.so" "$lib/libPocoFoundation.so"
minimal DataSQLite "$lib/libPocoDataSQLite.so" "$lib/libPocoData.so" "$lib/libPocoFoundation.so" \
  "$lib/libsqlite3.so"

uptime
"$build/bin/spawn_time" --rounds "$rounds" -- "$work/minimal" -- "$work/Foundation" -- "$work/JSON" \
  -- "$work/Data" -- "$work/DataSQLite" -- "$build/bin/Sarvik" --version
