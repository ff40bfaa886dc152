#!/usr/bin/env bash
# The command-line host as its users meet it, one case a run: help and version, usage
# errors and their exit status, -q, `l -v`, and failure messages that name the file.
#
# usage: cli_test.sh CASE VERSION FIXTURES TOOL...
#   CASE      help | version | usage | quiet | list | messages
#   VERSION   the project's version, as `arclha --version` must show it
#   FIXTURES  tests/fixtures (sample.lzh)
#   TOOL...   the host's binary, after an emulator (wine) when there is one
# exit 0 pass, 1 fail
set -uo pipefail
case_name=${1:?usage: $0 CASE VERSION FIXTURES TOOL...}
version=${2:?}
fixtures=${3:?}
shift 3
tool=("$@")
[ ${#tool[@]} -gt 0 ] || { echo "usage: $0 CASE VERSION FIXTURES TOOL..."; exit 1; }
export TZ=UTC LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the host; its stdout, stderr (Windows line ends made Unix ones) and status land in
# $out, $err and $status.
run() {
  "${tool[@]}" "$@" >stdout.txt 2>stderr.txt
  status=$?
  out=$(tr -d '\r' <stdout.txt)
  err=$(tr -d '\r' <stderr.txt)
}
# The same on a terminal (a pseudo-terminal by script(1)), stdout and stderr together in
# $term, so that the host draws its progress bars. Wine's console draws with escape
# sequences (cursor moves for spaces): they are dropped.
run_on_terminal() {
  local command
  printf -v command '%q ' "${tool[@]}" "$@"
  term=$(script -qec "$command" /dev/null | tr -d '\r' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')
}
expect_status() {  # WANT WHAT
  [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1 (stderr: $err)"
}
expect_in() {  # TEXT PATTERN WHAT: PATTERN is a fixed string
  grep -qF -- "$2" <<<"$1" || fail "$3: no '$2' in: $1"
}

# An archive of two files added at header level $1: one writable, one read-only.
make_levels_archive() {
  mkdir -p "src$1" && (cd "src$1" && echo writable >w.txt && echo read-only >r.txt &&
    chmod 444 r.txt)
  (cd "src$1" && "${tool[@]}" a -q "-h$1" "../level$1.lzh" w.txt r.txt) ||
    fail "a -h$1 failed"
}

case "$case_name" in
help)
  # Every command, and every option with the command it belongs to.
  for asked in --help -h help; do
    run "$asked"
    expect_status 0 "$asked"
    [ -z "$err" ] || fail "$asked wrote to stderr: $err"
    for text in "usage: arclha" "l [-v] ARCHIVE" "x ARCHIVE [NAMES] [-w DIR]" \
                "e ARCHIVE [NAMES] [-w DIR]" "t ARCHIVE" "a ARCHIVE PATHS [-h0|-h1|-h2]" \
                "d ARCHIVE NAMES" "c [--type TYPE] ARCHIVE [PATHS]" "-q " "-v " "-w DIR" \
                "--type TYPE" "--version" "R read-only, H hidden, S system"; do
      expect_in "$out" "$text" "$asked"
    done
  done
  # --help among a command's arguments too.
  run l --help
  expect_status 0 "l --help"
  expect_in "$out" "usage: arclha" "l --help"
  ;;

version)
  run --version
  expect_status 0 "--version"
  [ "$out" = "arclha $version" ] || fail "--version printed '$out', expected 'arclha $version'"
  [ -z "$err" ] || fail "--version wrote to stderr: $err"
  ;;

usage)
  # What was wrong, then the usage, all on stderr; nothing on stdout; status 2.
  while IFS='|' read -r arguments named; do
    read -ra words <<<"$arguments"
    run "${words[@]}"
    expect_status 2 "'$arguments'"
    [ -z "$out" ] || fail "'$arguments' wrote to stdout: $out"
    expect_in "$err" "usage: arclha" "'$arguments'"
    [ -z "$named" ] || expect_in "$err" "$named" "'$arguments'"
  done <<'CASES'
|
zz x.lzh|arclha: unknown command 'zz'
-z|arclha: unknown option '-z'
l -z x.lzh|arclha: unknown option '-z'
l|
l a.lzh b.lzh|
a x.lzh -h3 file|arclha: unknown option '-h3'
a x.lzh|
a x.lzh -h0 -h1 file|
x x.lzh -w a -w b|
x x.lzh -w|
x x.lzh --all|arclha: unknown option '--all'
d x.lzh|
t -v x.lzh|arclha: unknown option '-v'
c --type tar x.tar|arclha: unknown archive type 'tar'
c --type|
CASES
  # After "--" a name may start with '-': a missing archive, not a bad option.
  run l -- -z.lzh
  expect_status 1 "l -- -z.lzh"
  expect_in "$err" "cannot open '-z.lzh'" "l -- -z.lzh"
  ;;

quiet)
  # Above the 1 MB threshold, so that `a` draws a bar for the file on a terminal.
  head -c 3000000 /dev/urandom >big.bin
  run_on_terminal a loud.lzh big.bin
  expect_in "$term" "%" "a on a terminal (progress bar)"
  expect_in "$term" "added" "a on a terminal"
  for position in "-q a quiet.lzh big.bin" "a -q quiet2.lzh big.bin" "a quiet3.lzh big.bin -q"; do
    read -ra words <<<"$position"
    run_on_terminal "${words[@]}"
    [ -z "$term" ] || fail "'$position' on a terminal printed: $(head -c 300 <<<"$term")"
  done
  run l quiet.lzh
  expect_in "$out" "big.bin" "the archive added with -q"
  # Per-file chatter of the other commands, off the terminal.
  for command in "t quiet.lzh" "x quiet.lzh -w out" "e quiet.lzh -w flat" "d quiet2.lzh big.bin" \
                 "c --type zip empty.zip"; do
    read -ra words <<<"$command"
    run -q "${words[@]}"
    expect_status 0 "-q $command"
    [ -z "$out$err" ] || fail "-q $command printed: $out$err"
  done
  cmp -s big.bin out/big.bin || fail "x -q did not extract big.bin"
  # Errors are still shown.
  run -q x quiet.lzh missing.txt -w out
  expect_status 1 "-q x with a missing name"
  expect_in "$err" "cannot extract 'missing.txt' from 'quiet.lzh': no such entry" "-q x"
  ;;

list)
  # Header levels and attributes of what `a -h0/-h1/-h2` wrote, read back from a fresh open.
  for level in 0 1 2; do
    make_levels_archive "$level"
    run l -v "level$level.lzh"
    expect_status 0 "l -v level$level.lzh"
    expect_in "$out" "Lvl Attr   Name" "l -v level$level.lzh"
    # "... CRC LEVEL ATTRIBUTES NAME"
    grep -qE "^ .* [0-9a-f]{4} +$level -----A w\.txt$" <<<"$out" ||
      fail "level $level: w.txt not shown as level $level, -----A: $out"
    grep -qE "^ .* [0-9a-f]{4} +$level R----A r\.txt$" <<<"$out" ||
      fail "level $level: r.txt not shown as level $level, R----A: $out"
    # Plain `l` keeps its columns.
    run l "level$level.lzh"
    expect_in "$out" "  Original     Packed  Ratio Method Date      Time     CRC  Lvl Name" "l"
    grep -qE "^ .* [0-9a-f]{4} +$level w\.txt$" <<<"$out" || fail "l level$level.lzh: $out"
  done
  run l -v "$fixtures/sample.lzh"
  grep -qE " 1 -----A docs\\\\numbers\.txt$" <<<"$out" || fail "l -v sample.lzh: $out"
  # Each letter in its place: a level-0 archive with a read-only, hidden, system file and a
  # folder entry ("-lhd-" with the directory bit), built byte by byte.
  python3 - <<'PY' || fail "building attributes.lzh"
import struct
def entry(method, name, attributes):
    body = method + struct.pack("<IIHHBB", 0, 0, 0, 0x5021, attributes, 0)
    body += bytes([len(name)]) + name + struct.pack("<H", 0)
    return bytes([len(body), sum(body) & 0xFF]) + body
with open("attributes.lzh", "wb") as f:
    f.write(entry(b"-lh0-", b"rhs.txt", 0x27) + entry(b"-lhd-", b"folder\\", 0x10) + b"\0")
PY
  run l -v attributes.lzh
  expect_status 0 "l -v attributes.lzh"
  expect_in "$out" " 0 RHS--A rhs.txt" "l -v attributes.lzh"
  expect_in "$out" " 0 ----D- folder\\" "l -v attributes.lzh"
  run l attributes.lzh
  grep -q "RHS" <<<"$out" && fail "plain l shows attributes: $out"
  ;;

messages)
  # Each failure names the file and the reason, on stderr, with status 1.
  cp "$fixtures/sample.lzh" sample.lzh
  echo "plain text" >notes.txt
  python3 -c "
d = bytearray(open('sample.lzh', 'rb').read()); d[2000] ^= 0xFF
open('damaged.lzh', 'wb').write(d)" || fail "building damaged.lzh"
  python3 "$fixtures/../../bench/make_many_entries.py" full.lzh 64000 || fail "building full.lzh"
  while IFS='|' read -r arguments message; do
    read -ra words <<<"$arguments"
    run "${words[@]}"
    expect_status 1 "'$arguments'"
    expect_in "$err" "$message" "'$arguments'"
  done <<'CASES'
l missing.lzh|arclha: cannot open 'missing.lzh': no such file (2)
l notes.txt|arclha: cannot open 'notes.txt': not an LHA archive (-266)
t notes.txt|arclha: cannot open 'notes.txt': not an LHA archive (-266)
x notes.txt -w out|arclha: cannot open 'notes.txt': not an LHA archive (-266)
a notes.txt sample.lzh|arclha: cannot open 'notes.txt': not an LHA archive (-266)
d notes.txt x|arclha: cannot open 'notes.txt': not an LHA archive (-266)
x sample.lzh nothing.txt -w out|arclha: cannot extract 'nothing.txt' from 'sample.lzh': no such entry
d sample.lzh nothing.txt|arclha: cannot delete 'nothing.txt' from 'sample.lzh': no such entry
a new.lzh nothing.txt|arclha: cannot add 'nothing.txt' to 'new.lzh': no such file or folder
x sample.lzh -w notes.txt|arclha: cannot create the folder 'notes.txt'
t damaged.lzh|arclha: 'docs\numbers.txt' in 'damaged.lzh': data error
x damaged.lzh -w broken|arclha: cannot extract 'docs\numbers.txt' from 'damaged.lzh': data error
c --type zip z.zip notes.txt|arclha: 'notes.txt' not added to 'z.zip': skipped: this archive type holds only empty files
a full.lzh notes.txt|arclha: cannot add 'notes.txt' to 'full.lzh': the archive holds as many entries as it can (64000)
CASES
  cmp -s sample.lzh "$fixtures/sample.lzh" || fail "a failed command changed sample.lzh"
  [ ! -e new.lzh ] || fail "an add that took nothing left new.lzh behind"
  # t keeps one line an entry on stdout and ends with the count on stderr.
  run t damaged.lzh
  expect_in "$out" "FAILED  docs\\numbers.txt" "t damaged.lzh"
  expect_in "$out" "OK      README.txt" "t damaged.lzh"
  expect_in "$err" "arclha: 'damaged.lzh': 1 of 3 entries failed the check" "t damaged.lzh"
  ;;

*)
  echo "unknown case $case_name"
  exit 1
  ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in $case_name"; exit 1; }
echo "PASS: $case_name"
