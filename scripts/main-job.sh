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

# A file question is expensive: the foreground run queues it for the job
# runner (Pellrin) and waits at most three seconds; it prints the answer when
# the runner is done by then, else a progress line ("_P():"). Later runs of the
# same question print the stored answer.
ls_md5=$(md5sum /usr/bin/ls | cut -d' ' -f1)
file_input=$(encode_input "file000102$(term 9 0 /usr/bin/ls)$(term A 0 "$ls_md5")")
echo "== question: FileItem, /usr/bin/ls with its MD5 (queued for the job runner)"
ask FileItem "$file_input" ""
# Runs the command again until its answer is no longer a progress line
# ("_P():"), and prints that answer.
until_answered() {  # until_answered <command> [arguments]
  local answer deadline=$((SECONDS + 120))
  while :; do
    answer=$("$@")
    case "$answer" in
      _P\(\):*) ;;
      *) printf '%s\n' "$answer"; return 0 ;;
    esac
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "no answer within 120 s: $answer" >&2
      return 1
    fi
    sleep 1
  done
}
ask_until_answered() { until_answered ask "$@"; }  # <document type> <input> <features>
echo "== the same question again: the stored background answer"
ask_until_answered FileItem "$file_input" ""

# Processes are expensive as well. A marker process to ask about, by its
# process id and name; the answer names it with its path.
sleep 600 &
marker=$!
trap 'kill "$marker" 2>/dev/null || true' EXIT
process_input=$(encode_input "proc000103$(term 1 0 "$marker")$(term 3 0 sleep)$(term 4 2 sleep)")
echo "== question: ProcessItem, the marker process $marker (queued for the job runner)"
ask ProcessItem "$process_input" ""
echo "== the same question again: the stored background answer"
ask_until_answered ProcessItem "$process_input" ""

# A YARA question: eight-byte id, rule text and target between "@#$*!@"
# delimiters. Also answered in the background, by Tools/Vantro/yara.
yara_rule='rule elf_header { strings: $magic = { 7F 45 4C 46 } condition: $magic at 0 }'
yara_input=$(encode_input "yara0001@#\$*!@${yara_rule}@#\$*!@/usr/bin/ls")
echo "== question: Yara, an ELF header rule over /usr/bin/ls"
ask Yara "$yara_input" ""
echo "== the same question again: the stored background answer"
ask_until_answered Yara "$yara_input" ""

# A YARA action: the agent starts "action" in a directory holding the work
# file and the rule files, and polls "action-progress" (in the installation
# directory) until the record is complete. A detection id runs once per
# computer while its directory exists, so each run of this job takes a new one.
action_start=$(mktemp -d)
action_target=$(mktemp -d)
trap 'kill "$marker" 2>/dev/null || true; rm -rf "$action_start" "$action_target"' EXIT
cp /usr/bin/ls "$action_target/ls copy"
printf 'just text\n' >"$action_target/notes.txt"
printf '#!/bin/sh\necho hello\n' >"$action_target/hello.sh"
printf '%s\n' "$yara_rule" >"$action_start/elf.yar"
printf 'rule shebang { strings: $s = "#!" condition: $s at 0 }\n' >"$action_start/script.yar"
detection_id=$(date +%s)
cat >"$action_start/work.json" <<JSON
{"type":"yara","detection_id":$detection_id,"files":["elf.yar","script.yar"],
 "rules":["elf_header","shebang"],"yara_target":{"path":{"name":"$action_target"}},
 "max_run_secs":120}
JSON
progress() { (cd "$client_dir" && ./Tools/Vantro/Sarvik action-progress --id "$detection_id"); }
echo "== action $detection_id: YARA rules elf_header and shebang over $action_target"
(cd "$action_start" && "$client_dir/Tools/Vantro/Sarvik" action --work-file work.json) &
action_pid=$!
echo "== action-progress while it runs, then until the record is complete"
progress
answer=$(until_answered progress)
printf '%s\n' "$answer"
wait "$action_pid"
case "$answer" in
  _E\(\):*) echo "the action failed" >&2; exit 1 ;;
esac
