#!/usr/bin/env bash
# The main job: installs what is needed, builds the programs, lays out the
# agent installation directory and asks Sarvik a real question about this
# machine the way the agent does (working directory = installation directory,
# a work file, result lines read from standard output).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

client_dir=${ZELVOR_CLIENT_DIR:-/opt/Zelvor/ZelvorClient}
echo "== build (release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVOR_BUILD_TESTS=OFF \
  -DZELVOR_CLIENT_DIR="$client_dir/" >/dev/null
cmake --build build/release -j "$(nproc)"

echo "== installation directory $client_dir"
scripts/install-layout.sh "$client_dir" build/release/bin

# The agent's wire form of a question: indicator records in base64, then
# percent-encoded (features are percent-encoded records).
encode_input() { printf '%s' "$1" | base64 -w0 | sed -e 's/+/%2B/g' -e 's#/#%2F#g' -e 's/=/%3D/g'; }
# One term: value length (5 digits), field code, condition, value.
term() { printf '%05d%s%s%s' "${#3}" "$1" "$2" "$3"; }

ask() {  # ask <document type> <input> <features>
  local work="$client_dir/work-$$.xml"
  printf '<work><document_type>%s</document_type><input>%s</input><features>%s</features></work>\n' \
    "$1" "$2" "$3" >"$work"
  (cd "$client_dir" && ./Tools/Vantro/Sarvik sensor --work-file "$work")
}

echo "== question: SystemInfoItem, operating system contains \"Linux\""
ask SystemInfoItem "$(encode_input "sysinfo101$(term B 2 Linux)")" ""
