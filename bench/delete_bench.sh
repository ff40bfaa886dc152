#!/usr/bin/env bash
# Deleting by name from a 64,000-entry archive (bench/make_many_entries.py: tiny stored
# entries, level-1 headers, 100 directories; jlha 1.x's `d` writes a one-byte file when it
# deletes from the level-2 entries that script makes, so the archive keeps to level 1): `arclha d ARCHIVE NAMES...` against
# `jlha d` on the same archive with the same names, for 8,000 and 32,000 names (every 8th
# and every 2nd entry), whole processes, all names in one command line. What counts: arclha's
# time at most jlha's, and 32,000 names at most 5 times 8,000 (a lookup that does not grow
# with the archive).
#
# usage: bench/delete_bench.sh [BUILD_DIR]    (default: builds scripts/build release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  build=$1
else
  build=$("$root/scripts/build" release | tail -n1)
fi
arclha=$build/bin/arclha
[ -x "$arclha" ] || { echo "no arclha program in $build/bin" >&2; exit 1; }
command -v jlha >/dev/null || { echo "the peer jlha is not installed (jlha-utils)" >&2; exit 1; }
command -v lhasa >/dev/null || { echo "the peer lhasa is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

entries=64000
python3 "$root/bench/make_many_entries.py" "$work/base.lzh" "$entries" 1
# The peers must read the archive whole before either deletes from it.
jlha t "$work/base.lzh" >/dev/null 2>&1 || { echo "jlha cannot read the archive" >&2; exit 1; }
[ "$(lhasa l "$work/base.lzh" | grep -c 'file[0-9]*\.txt$')" -eq "$entries" ] ||
  { echo "lhasa does not list $entries entries" >&2; exit 1; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Entry i is dirNN\fileIIIII.txt with NN = i mod 100; jlha names it with "/".
names_for() {  # step separator
  awk -v n="$entries" -v step="$1" -v sep="$2" \
    'BEGIN { for (i = 0; i < n; i += step) printf "dir%02d%sfile%05d.txt\n", i % 100, sep, i }'
}

# The archive holds what is left, as lhasa lists it: entries - deleted, none of the deleted.
check_left() {  # archive deleted
  local listing listed
  listing=$(lhasa l "$1")
  listed=$(grep -c 'file[0-9]*\.txt$' <<<"$listing" || true)
  [ "$listed" -eq $((entries - $2)) ] ||
    { echo "$1 holds $listed entries, not $((entries - $2))" >&2; exit 1; }
  if grep -q "file00000\.txt$" <<<"$listing"; then
    echo "$1 still holds file00000.txt" >&2; exit 1
  fi
  grep -q "file00001\.txt$" <<<"$listing" || { echo "$1 lost file00001.txt" >&2; exit 1; }
}

printf '%8s %12s %12s %8s\n' names "arclha d ms" "jlha d ms" ratio
declare -A ours
for count in 8000 32000; do
  step=$((entries / count))
  mapfile -t backslashed < <(names_for "$step" '\')
  mapfile -t slashed < <(names_for "$step" '/')

  cp "$work/base.lzh" "$work/a.lzh"
  start=$(now_ms)
  "$arclha" d "$work/a.lzh" "${backslashed[@]}" >/dev/null
  ours[$count]=$(( $(now_ms) - start ))
  check_left "$work/a.lzh" "$count"

  cp "$work/base.lzh" "$work/j.lzh"
  start=$(now_ms)
  (cd "$work" && jlha dq j.lzh "${slashed[@]}" >/dev/null 2>&1) ||
    { echo "jlha d failed" >&2; exit 1; }
  theirs=$(( $(now_ms) - start ))
  check_left "$work/j.lzh" "$count"

  awk -v n="$count" -v a="${ours[$count]}" -v j="$theirs" \
    'BEGIN { printf "%8d %12d %12d %8.2f\n", n, a, j, (j > 0 ? a / j : 0) }'
done
awk -v a="${ours[8000]}" -v b="${ours[32000]}" \
  'BEGIN { printf "arclha d: 32000 names cost %.2f times 8000 names\n", (a > 0 ? b / a : 0) }'
