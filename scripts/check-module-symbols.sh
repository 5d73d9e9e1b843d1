#!/usr/bin/env bash
# Fails when a module needs a symbol that neither the program loading it
# exports nor any library of either defines. The loader would only say so
# when a run first loads the module, and a build whose Boost comes from
# static archives (whose symbols a program cannot export) differs there from
# one whose Boost is shared.
#
# Usage: check-module-symbols.sh <program> <module>
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "Usage: $0 <program> <module>" >&2
  exit 2
fi
program=$1
module=$2

libraries() {
  ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'
}
defined() {
  for object in "$@"; do
    nm -D --defined-only "$object" | awk '{ print $3 }'
  done | sed 's/@.*//' | sort -u
}
needed() {
  nm -D --undefined-only "$1" | awk '$1 == "U" { print $2 }' | sed 's/@.*//' | sort -u
}

# shellcheck disable=SC2046 # one library path per word
missing=$(comm -23 <(needed "$module") \
  <(defined "$program" $(libraries "$program") $(libraries "$module")))
if [ -n "$missing" ]; then
  echo "$module needs symbols that $program does not export:" >&2
  c++filt <<<"$missing" >&2
  exit 1
fi
