#!/usr/bin/env bash
# Lists an archive of 64000 tiny entries with `arclha l` (release build) and `lhasa l`,
# 5 runs each after a warm-up, and prints the median whole-process times and their ratio
# (target: arclha at most 2x lhasa).
#
# usage: bench/list_bench.sh [ARCLHA_BINARY]      (default: builds scripts/build release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  arclha=$1
else
  arclha=$("$root/scripts/build" release | tail -n1)/bin/arclha
fi
command -v lhasa >/dev/null || { echo "lhasa is not installed" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

archive=$work/many.lzh
python3 "$root/bench/make_many_entries.py" "$archive" 64000
# Both must list all of it before their times mean anything.
[ "$("$arclha" l "$archive" | grep -c 'file[0-9]*\.txt$')" -eq 64000 ] ||
  { echo "arclha does not list 64000 entries" >&2; exit 1; }
[ "$(lhasa l "$archive" | grep -c 'file[0-9]*\.txt$')" -eq 64000 ] ||
  { echo "lhasa does not list 64000 entries" >&2; exit 1; }

hyperfine -N --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n arclha "$arclha l $archive" -n lhasa "lhasa l $archive" >&2
python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
a, l = results["arclha"], results["lhasa"]
print("entries: 64000")
print("arclha l median: %.1f ms" % (a * 1000))
print("lhasa l  median: %.1f ms" % (l * 1000))
print("ratio arclha/lhasa: %.2f (target <= 2.00)" % (a / l))
PY
