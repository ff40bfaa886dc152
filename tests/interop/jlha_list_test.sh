#!/usr/bin/env bash
# `arclha l` lists what the peer program jlha wrote, as jlha itself lists it: stored path,
# original and packed size, method and CRC of every entry, for header levels 0, 1 and 2,
# compressed and stored, with subdirectories.
#
# Dates: the files' own modification times at every level (the test runs in UTC): level-0
# and level-1 headers hold them as DOS local times, level-2 headers as Unix times, which
# `arclha l` shows in local time.
#
# usage: jlha_list_test.sh ARCLHA_BINARY        exit 0 pass, 1 fail (jlha missing too)
set -uo pipefail
arclha=${1:?usage: $0 ARCLHA_BINARY}
command -v jlha >/dev/null || { echo "FAIL: jlha is not installed"; exit 1; }
export TZ=UTC LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tree: compressible and incompressible data, an empty file, a subdirectory.
mkdir -p "$work/src/sub/deeper"
yes 'a line of text that compresses well' | head -c 20000 >"$work/src/sub/text.txt"
head -c 5000 /dev/urandom >"$work/src/random.bin"
: >"$work/src/empty.txt"
echo tiny >"$work/src/sub/deeper/small.txt"
stamp="2021-03-04 05:06:08"
find "$work/src" -depth -exec touch -d "$stamp" {} +
files=(sub random.bin empty.txt)

# path<TAB>original<TAB>packed<TAB>method<TAB>crc per entry, as jlha lists them.
jlha_listing() {
  jlha v "$1" | python3 -c '
import re, sys
entry = re.compile(r"\s(\d+)\s+(\d+)\s+\S+ (-[a-z0-9]{3}-) ([0-9a-f]{4}) (.{12}) (.*)$")
for line in sys.stdin:
    m = entry.search(line.rstrip("\n"))
    if m:
        packed, original, method, crc, _stamp, path = m.groups()
        print("\t".join([path, original, packed, method, crc]))
'
}

# The same from `arclha l`, with "/" between the parts; the dates go to the second file.
arclha_listing() {
  "$arclha" l "$1" | python3 -c '
import re, sys
entry = re.compile(r"^\s*(\d+)\s+(\d+)\s+\S+ (-lh.-) (\S+ \S+) ([0-9a-f]{4})\s+(\d) (.*)$")
dates = open(sys.argv[1], "w")
for line in sys.stdin:
    m = entry.match(line.rstrip("\n"))
    if m:
        original, packed, method, stamp, crc, level, path = m.groups()
        print("\t".join([path.replace("\\", "/"), original, packed, method, crc]))
        dates.write("%s\t%s\n" % (level, stamp))
' "$2"
}

for options in a0 a1 a2 a0z a1z a2z; do
  before=$failures
  archive="$work/$options.lzh"
  (cd "$work/src" && jlha "${options}q" "$archive" "${files[@]}") || { fail "jlha $options"; continue; }
  want=$(jlha_listing "$archive")
  got=$(arclha_listing "$archive" "$work/dates") || { fail "arclha l on jlha $options"; continue; }
  if [ -z "$want" ] || [ "$want" != "$got" ]; then
    fail "jlha $options: listings differ"
    diff <(echo "$want") <(echo "$got")
  fi
  level=${options:1:1}
  date_wanted=$stamp
  while IFS=$'\t' read -r shown date; do
    [ "$shown" = "$level" ] || fail "jlha $options: header level $shown, expected $level"
    [ "$date" = "$date_wanted" ] || fail "jlha $options: date $date, expected $date_wanted"
  done <"$work/dates"
  grep -q $'^sub/deeper/small.txt\t' <<<"$got" || fail "jlha $options: the subdirectory's file is missing"
  if [ "${options: -1}" = z ]; then
    grep -qv $'\t-lh0-\t\|\t-lhd-\t' <<<"$got" && fail "jlha $options: an entry is not stored"
  else
    grep -q $'^sub/text.txt\t20000\t[0-9]*\t-lh5-' <<<"$got" || fail "jlha $options: text.txt is not -lh5-"
  fi
  [ "$failures" -eq "$before" ] &&
    echo "ok: jlha $options ($(wc -l <<<"$got") entries, dates $date_wanted)"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "PASS"
