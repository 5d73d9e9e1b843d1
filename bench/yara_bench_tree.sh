# Sourced by the YARA benchmarks: the tree they scan and the rules they scan
# it with.

# make_yara_bench_tree <directory>: 8 x 4 directories of 8 files of 4 MiB of
# random data (1 GiB), and four files with matches at three depths, inside
# random data; then reads it all once, so it sits in the page cache.
make_yara_bench_tree() {
  local tree=$1 a b f
  for a in $(seq 0 7); do
    for b in $(seq 0 3); do
      mkdir -p "$tree/a$a/b$b"
      for f in $(seq 0 7); do
        head -c $((4 << 20)) /dev/urandom >"$tree/a$a/b$b/f$f.bin"
      done
    done
  done
  plant_yara_bench_hit "$tree/top hit.bin" 'xx BENCH_TEXT_MARK xx'
  plant_yara_bench_hit "$tree/a3/hex hit.bin" '\x4d\x5a\x90\x00\x01\x02\xff\x13\x37'
  plant_yara_bench_hit "$tree/a5/b2/regex hit.bin" 'login user042@example.com'
  plant_yara_bench_hit "$tree/a7/b1/all hits.bin" \
    'BENCH_TEXT_MARK user777@example.com \x4d\x5a\x90\x00\x01\xff\x13\x37'
  find "$tree" -type f -exec cat {} + >/dev/null
}

# plant_yara_bench_hit <file> <printf %b text>: the text between 2 MiB of
# random data on each side.
plant_yara_bench_hit() {
  { head -c $((2 << 20)) /dev/urandom; printf '%b' "$2"; head -c $((2 << 20)) /dev/urandom; } >"$1"
}

# The three rules of the benchmarks, one per line: a text string, a hex
# string with a jump, a regular expression.
yara_bench_rules() {
  cat <<'RULES'
rule text_rule { strings: $a = "BENCH_TEXT_MARK" condition: $a }
rule hex_rule { strings: $h = { 4D 5A ?? 00 [1-3] FF 13 37 } condition: $h }
rule regex_rule { strings: $r = /user[0-9]{3}@example\.com/ condition: $r }
RULES
}
