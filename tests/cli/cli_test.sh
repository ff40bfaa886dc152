#!/usr/bin/env bash
# The command-line host as its users meet it, one case a run: help and version, usage
# errors and their exit status, -q, `l -v`, and failure messages that name the file.
#
# usage: cli_test.sh CASE VERSION FIXTURES TOOL...
#   CASE      help | version | usage | quiet | list | messages | habits | codepage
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
# Names print with '/' natively and with '\' from the Windows build (run by an emulator).
if [ ${#tool[@]} -gt 1 ] || [[ ${tool[0]} == *.exe ]]; then sep='\'; else sep=/; fi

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
    for text in "usage: arclha" "l [-v] ARCHIVE [NAMES]" "v ARCHIVE [NAMES]" \
                "x ARCHIVE [NAMES] [-w DIR] [-f]" "e ARCHIVE [NAMES] [-w DIR] [-f]" \
                "p ARCHIVE [NAMES]" "t ARCHIVE [NAMES]" "a ARCHIVE PATHS [-h0|-h1|-h2]" \
                "u ARCHIVE PATHS [-h0|-h1|-h2]" "d ARCHIVE NAMES" \
                "c [--type TYPE] ARCHIVE [PATHS]" "-q " "-v " "-w DIR" "-f " "'*' matches" \
                "--type TYPE" "--version" "R read-only, H hidden, S system" "cut short"; do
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
v|
p|
u x.lzh|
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
  expect_in "$out" " 1 -----A docs${sep}numbers.txt" "l -v sample.lzh"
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
  expect_in "$out" " 0 ----D- folder${sep}" "l -v attributes.lzh"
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
    expect_in "$err" "${message//@/"$sep"}" "'$arguments'"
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
t damaged.lzh|arclha: 'docs@numbers.txt' in 'damaged.lzh': data error
x damaged.lzh -w broken|arclha: cannot extract 'docs@numbers.txt' from 'damaged.lzh': data error
c --type zip z.zip notes.txt|arclha: 'notes.txt' not added to 'z.zip': skipped: this archive type holds only empty files
a full.lzh notes.txt|arclha: cannot add 'notes.txt' to 'full.lzh': the archive holds as many entries as it can (64000)
CASES
  cmp -s sample.lzh "$fixtures/sample.lzh" || fail "a failed command changed sample.lzh"
  [ ! -e new.lzh ] || fail "an add that took nothing left new.lzh behind"
  # t keeps one line an entry on stdout and ends with the count on stderr.
  run t damaged.lzh
  expect_in "$out" "FAILED  docs${sep}numbers.txt" "t damaged.lzh"
  expect_in "$out" "OK      README.txt" "t damaged.lzh"
  expect_in "$err" "arclha: 'damaged.lzh': 1 of 3 entries failed the check" "t damaged.lzh"
  ;;

habits)
  # LHA habits, one row each: SETUP|COMMAND|STREAM:FRAGMENT|STATUS|CHECK. Each row runs in a
  # folder of its own, made by the setup function; the check judges the files afterwards by
  # a fresh `arclha l`/`t` and by the peers (lhasa, 7zz), never through the command itself.
  for peer in lhasa 7zz python3; do
    command -v "$peer" >/dev/null || fail "the peer $peer is not installed"
  done
  crc16() {  # the LHA CRC (CRC-16, polynomial 0xA001 reflected) of a file, 4 hex digits
    python3 -c '
import sys
crc = 0
for byte in open(sys.argv[1], "rb").read():
    crc ^= byte
    for _ in range(8):
        crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
print("%04x" % crc)' "$1"
  }
  # Three files, two below docs/, and a binary one, added at level 2.
  setup_basic() {
    mkdir -p docs && echo one >a.txt && touch -d '2024-03-04 05:06:08' a.txt &&
      echo two >docs/b.txt && echo three >docs/c.dat &&
      printf '\000\r\n\032\377 binary\r\n' >bin.dat &&
      "${tool[@]}" a -q arc.lzh a.txt docs bin.dat && cp arc.lzh before.lzh
  }
  # Changed, but with the stored time: not newer, whatever the clock did meanwhile.
  setup_changed() { setup_basic && echo changed >a.txt && touch -d '2024-03-04 05:06:08' a.txt; }
  setup_newer() { setup_changed && touch -d '+1 hour' a.txt; }
  setup_new_file() { setup_basic && echo new >new.txt; }
  setup_existing() { setup_basic && mkdir -p out && echo mine >out/a.txt && echo mine >b.txt; }
  setup_folder() { setup_basic && mkdir folder.lzh; }
  # b.txt at the top as well as docs/b.txt.
  setup_two_b() { setup_basic && echo top >b.txt && "${tool[@]}" a -q arc.lzh b.txt; }
  # a.txt stamped at an odd second, which a DOS stamp cannot hold but a level-2 header can.
  setup_odd_second() {
    echo one >a.txt && touch -d '2024-05-06 07:08:09' a.txt && "${tool[@]}" a -q arc.lzh a.txt
  }
  # arc.lzh cut short: inside the last entry's data, 10 and 30 bytes into its header.
  setup_cut() {
    setup_basic && python3 - <<'PY'
import struct
data = open("arc.lzh", "rb").read()
starts, pos = [], 0
while pos < len(data) and data[pos] != 0:
    starts.append(pos)
    size, packed = struct.unpack_from("<H", data, pos)[0], struct.unpack_from("<I", data, pos + 7)[0]
    pos += size + packed
last = starts[-1]
open("data.lzh", "wb").write(data[:len(data) - 4])
open("head10.lzh", "wb").write(data[:last + 10])
open("head30.lzh", "wb").write(data[:last + 30])
PY
    cp head10.lzh head10.before
  }

  check_none() { :; }
  check_unchanged() { cmp -s arc.lzh before.lzh || fail "$1: the archive changed"; }
  # arc.lzh holds a.txt once, with the changed text, and every other entry.
  check_replaced() {
    "${tool[@]}" l arc.lzh >list.txt || fail "$1: l after it failed"
    [ "$(grep -c ' a\.txt' list.txt)" -eq 1 ] || fail "$1: a.txt not there once: $(cat list.txt)"
    grep -q ' 4 files' list.txt || fail "$1: not 4 entries: $(cat list.txt)"
    [ "$(7zz e -so arc.lzh a.txt 2>/dev/null)" = changed ] || fail "$1: 7zz reads another a.txt"
    lhasa t arc.lzh >/dev/null 2>&1 || fail "$1: lhasa t fails"
  }
  check_added_new() {
    "${tool[@]}" l arc.lzh | grep -q ' 5 files' || fail "$1: new.txt not added"
    [ "$(lhasa p arc.lzh new.txt | tail -n 1)" = new ] || fail "$1: lhasa reads no new.txt"
  }
  check_kept_existing() {
    [ "$(cat out/a.txt)" = mine ] || fail "$1: out/a.txt was overwritten"
    [ "$(cat "out/docs/b.txt")" = two ] || fail "$1: docs/b.txt not extracted"
  }
  check_overwritten() { [ "$(cat out/a.txt)" = one ] || fail "$1: out/a.txt not overwritten"; }
  check_kept_flat() {
    [ "$(cat b.txt)" = mine ] || fail "$1: b.txt was overwritten"
    [ "$(cat c.dat)" = three ] || fail "$1: c.dat not extracted"
  }
  check_only_docs_txt() {
    [ -f out/docs/b.txt ] && [ ! -e out/a.txt ] && [ ! -e out/docs/c.dat ] ||
      fail "$1: extracted $(cd out && find . -type f | sort | tr '\n' ' ')"
  }
  check_deleted_txt() {
    "${tool[@]}" l arc.lzh >list.txt
    grep -q ' 2 files' list.txt && grep -q 'c\.dat' list.txt && grep -q 'bin\.dat' list.txt ||
      fail "$1: after d: $(cat list.txt)"
    7zz l arc.lzh | grep -q 'b\.txt' && fail "$1: 7zz still lists b.txt"
    lhasa t arc.lzh >/dev/null 2>&1 || fail "$1: lhasa t fails"
  }
  check_both_b() {
    [ "$(cat out/b.txt)" = top ] && [ "$(cat out/docs/b.txt)" = two ] && [ ! -e out/a.txt ] ||
      fail "$1: extracted $(cd out && find . -type f | sort | tr '\n' ' ')"
  }
  check_printed() { cmp -s stdout.txt bin.dat || fail "$1: p wrote other bytes than bin.dat"; }
  check_printed_two() {
    [ "$(cat stdout.txt)" = "$(printf 'one\ntwo')" ] || fail "$1: p wrote: $(cat stdout.txt)"
  }
  check_v_columns() {
    grep -qE "^ +4 +4 .* 2024-05-06 07:08:09 $(crc16 a.txt) +2 MS-DOS -----A a\.txt$" <<<"$out" ||
      fail "$1: no exact time, CRC $(crc16 a.txt), level 2, OS and attributes for a.txt: $out"
  }
  check_head10_unchanged() { cmp -s head10.lzh head10.before || fail "$1: head10.lzh changed"; }
  check_cut_extracted() {
    [ "$(cat out/a.txt)" = one ] && [ "$(cat out/docs/c.dat)" = three ] ||
      fail "$1: the whole entries not extracted"
  }
  check_cut_listed() {
    grep -q ' a\.txt$' <<<"$out" && grep -qF "docs${sep}b.txt" <<<"$out" ||
      fail "$1: the whole entries not listed: $out"
  }

  while IFS='|' read -r setup arguments expected want check; do
    [ -n "$setup" ] || continue
    mkdir "$work/row" && cd "$work/row" || exit 1
    "setup_$setup" || fail "setup_$setup"
    read -ra words <<<"$arguments"
    run "${words[@]}"
    expected=${expected//@/"$sep"}
    expect_status "$want" "'$arguments'"
    case "$expected" in
    out:*) expect_in "$out" "${expected#out:}" "'$arguments'" ;;
    err:*) expect_in "$err" "${expected#err:}" "'$arguments'" ;;
    esac
    "check_$check" "'$arguments'"
    cd "$work" && rm -rf "$work/row"
  done <<'ROWS'
changed|a arc.lzh a.txt|out:replaced a.txt|0|replaced
changed|u arc.lzh a.txt|out:kept     a.txt (not newer)|0|unchanged
newer|u arc.lzh a.txt|out:replaced a.txt|0|replaced
new_file|u arc.lzh new.txt a.txt|out:added    new.txt|0|added_new
existing|x arc.lzh -w out|err:arclha: 'out@a.txt' exists: skipped (-f overwrites)|1|kept_existing
existing|x arc.lzh -w out -f|out:a.txt|0|overwritten
existing|e arc.lzh docs/*|err:arclha: 'b.txt' exists: skipped (-f overwrites)|1|kept_flat
basic|x arc.lzh docs/*.txt -w out|out:docs@b.txt|0|only_docs_txt
basic|x arc.lzh DOCS\?.TXT -w out|out:docs@b.txt|0|only_docs_txt
two_b|x arc.lzh b.txt -w out|out:docs@b.txt|0|both_b
basic|x arc.lzh *.zip -w out|err:arclha: cannot extract '*.zip' from 'arc.lzh': no such entry|1|none
basic|d arc.lzh *.txt|out:deleted  docs@b.txt|0|deleted_txt
basic|d arc.lzh *.txt nothing.txt|err:arclha: cannot delete 'nothing.txt' from 'arc.lzh': no such entry|1|unchanged
basic|l arc.lzh docs/*|out: 2 files|0|unchanged
basic|l arc.lzh docs/b.txt missing|err:arclha: cannot list 'missing' in 'arc.lzh': no such entry|1|unchanged
basic|t arc.lzh D?CS/*|out:2 entries OK|0|unchanged
basic|p arc.lzh bin.dat||0|printed
basic|p arc.lzh a.txt docs/b.txt||0|printed_two
odd_second|v arc.lzh|out:Lvl OS     Attr   Name|0|v_columns
folder|l folder.lzh|err:arclha: cannot open 'folder.lzh': it is a folder, not an archive|1|none
folder|x folder.lzh|err:arclha: cannot open 'folder.lzh': it is a folder, not an archive|1|none
cut|l data.lzh|err:arclha: 'data.lzh': the archive is cut short (truncated) after 4 entries|1|cut_listed
cut|l head10.lzh|err:arclha: 'head10.lzh': the archive is cut short (truncated) after 3 entries|1|cut_listed
cut|l head30.lzh|err:arclha: cannot open 'head30.lzh': bad archive data: a header is damaged or cut short|1|none
cut|t head30.lzh|err:a header is damaged or cut short|1|none
cut|x head30.lzh -w out|err:a header is damaged or cut short|1|none
cut|a head30.lzh a.txt|err:a header is damaged or cut short|1|none
cut|a head10.lzh a.txt|err:arclha: 'head10.lzh': not changed|1|head10_unchanged
cut|d head10.lzh a.txt|err:arclha: 'head10.lzh': the archive is cut short (truncated) after 3 entries|1|head10_unchanged
ROWS
  ;;

codepage)
  # Patterns in the code page's characters: under code page 932 (the Windows build run with
  # ARCLHA_CLI_LOCALE=ja_JP.UTF-8) a double-byte character is one '?' and its second byte is
  # never folded nor a separator; elsewhere every byte is a character of its own.
  if [ -n "${ARCLHA_CLI_LOCALE:-}" ]; then
    export LC_ALL=$ARCLHA_CLI_LOCALE LANG=$ARCLHA_CLI_LOCALE
    double_byte=1
  else
    double_byte=0
  fi
  # Level-0 entries named 0x95 0x5C ".txt" (one character and ".txt" in 932; a folder "\x95\"
  # and ".txt" elsewhere) and 0x83 0x41 ".dat" (one character, its second byte 'A').
  python3 - <<'PY' || fail "building names.lzh"
import struct
def entry(name, data):
    body = b"-lh0-" + struct.pack("<IIHHBB", len(data), len(data), 0, 0x5021, 0x20, 0)
    body += bytes([len(name)]) + name + struct.pack("<H", 0)
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    body = body[:-2] + struct.pack("<H", crc)
    return bytes([len(body), sum(body) & 0xFF]) + body + data
with open("names.lzh", "wb") as f:
    f.write(entry(b"\x95\x5c.txt", b"kanji\n") + entry(b"\x83\x41.dat", b"kana\n") + b"\0")
PY
  while IFS='|' read -r pattern want932 wantsingle text; do
    run p names.lzh "$pattern"
    if [ "$double_byte" = 1 ]; then expect_status "$want932" "p '$pattern' (932)"; else
      expect_status "$wantsingle" "p '$pattern' (single-byte)"; fi
    [ "$status" -ne 0 ] || [ "$out" = "$text" ] || fail "p '$pattern' printed '$out'"
  done <<'ROWS'
?.txt|0|1|kanji
??.txt|1|0|kanji
?a.dat|1|0|kana
?.dat|0|1|kana
*.dat|0|0|kana
ROWS
  ;;

*)
  echo "unknown case $case_name"
  exit 1
  ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in $case_name"; exit 1; }
echo "PASS: $case_name"
