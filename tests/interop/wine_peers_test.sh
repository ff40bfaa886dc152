#!/usr/bin/env bash
# Archives written by the DLL under Wine, read by the peers natively: arclha.exe (linked to
# arclha.dll) adds a tree to an LHA archive at each header level and creates a ZIP, an ARC
# and a PAK archive; lhasa, 7-Zip and jlha test and extract the LHA archives byte for byte,
# unzip, zipinfo and Python's zipfile read the ZIP one, arc and nomarch the ARC and PAK ones.
#
# usage: wine_peers_test.sh EMULATOR ARCLHA_EXE     exit 0 pass, 1 fail
set -uo pipefail
emulator=${1:?usage: $0 EMULATOR ARCLHA_EXE}
tool=${2:?}
export WINEDEBUG=-all TZ=UTC LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # WHAT COMMAND...
  local what=$1
  shift
  "$@" >"$work/peer.log" 2>&1 || { fail "$what"; cat "$work/peer.log"; }
}

mkdir -p "$work/tree/docs/deep"
yes 'a line of text that compresses well enough' | head -c 300000 >"$work/tree/docs/text.txt"
head -c 70000 /dev/urandom >"$work/tree/docs/deep/random.bin"
head -c 200000 /dev/zero >"$work/tree/docs/deep/zeros.bin"
echo tiny >"$work/tree/one.txt"
: >"$work/tree/empty.txt"
cd "$work/tree" || exit 1

for level in 0 1 2; do
  archive=$work/l$level.lzh
  check "arclha.exe a -h$level" "$emulator" "$tool" a -q "-h$level" "$archive" docs one.txt empty.txt
  check "lhasa t (level $level)" lhasa t "$archive"
  check "7zz t (level $level)" 7zz t "$archive"
  check "jlha t (level $level)" jlha t "$archive"
  for peer in lhasa jlha; do
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/out" && "$peer" x "$archive" >/dev/null 2>&1) || fail "$peer x (level $level)"
    for f in docs/text.txt docs/deep/random.bin docs/deep/zeros.bin one.txt empty.txt; do
      cmp -s "$f" "$work/out/$f" || fail "$peer x (level $level): $f differs"
    done
  done
done

check "arclha.exe c --type zip" "$emulator" "$tool" c -q --type zip "$work/c.zip" empty.txt
check "unzip -t" unzip -t "$work/c.zip"
check "zipinfo" zipinfo "$work/c.zip"
check "zipfile" python3 -c "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; assert z.namelist() == ['empty.txt'], z.namelist()" "$work/c.zip"
for type in arc pak; do
  check "arclha.exe c --type $type" "$emulator" "$tool" c -q --type "$type" "$work/c.$type" empty.txt
  check "arc t ($type)" arc t "$work/c.$type"
  check "nomarch -t ($type)" nomarch -t "$work/c.$type"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "PASS: the DLL's archives read clean by every peer"
