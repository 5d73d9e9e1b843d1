#!/usr/bin/env bash
# The PE header reader as a whole program (pe_headers) beside
# "x86_64-w64-mingw32-objdump -p" over the same files: every DLL that
# Debian's mingw-w64 packages install, in one run each, alternating,
# ZELVOR_PE_BENCH_RUNS times (21 by default; pe_header_bench). Builds the
# release programs (-O2, no sanitizers) and prints both medians and their
# ratio (goal: at most 1), with the machine's load.
#
# Both run on one processor (the last, or ZELVOR_BENCH_CPU; set it empty to
# let the scheduler place them), so the comparison is not between processors.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/release_build.sh

build_bench_targets pe_headers pe_header_bench

mapfile -t dlls < <(find /usr/x86_64-w64-mingw32 /usr/i686-w64-mingw32 \
  /usr/lib/gcc/x86_64-w64-mingw32 /usr/lib/gcc/i686-w64-mingw32 \
  -type f -iname '*.dll' 2>/dev/null | sort)
if [ "${#dlls[@]}" -eq 0 ]; then
  echo "no mingw-w64 DLLs installed (scripts/install-deps.sh installs them)" >&2
  exit 1
fi
echo "${#dlls[@]} DLLs, $(du -ch "${dlls[@]}" | tail -n 1 | cut -f1) in all; in the page cache:"
cat "${dlls[@]}" >/dev/null

bench_pin

uptime
echo "both $placement"
"${pin[@]}" "$build/bin/pe_header_bench" "$build/bin/pe_headers" \
  "$(command -v x86_64-w64-mingw32-objdump)" "${dlls[@]}"
uptime
