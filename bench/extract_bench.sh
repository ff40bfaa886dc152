#!/usr/bin/env bash
# Extraction speed against the peers: a 20 MB "-lh5-" entry of text and one of binary data,
# each in an archive made by jlha, extracted by `arclha e`, `7zz e` and `lhasa x`. Whole
# processes, median of 5 runs each, all in one run on the same inputs; prints the times and
# the ratios (peer time / arclha time: above 1 means arclha is faster).
#
#   bench/extract_bench.sh            builds the release flavour (scripts/build release)
#   ARCLHA_BIN=path/to/arclha bench/extract_bench.sh   uses that binary instead
#
# Targets: at least as fast as 7zz (ratio >= 1) and twice as fast as lhasa (ratio >= 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
size=$((20 * 1024 * 1024))
jlha_options=${JLHA_OPTIONS:-ao5}

for tool in jlha 7zz lhasa python3; do
  command -v "$tool" >/dev/null || { echo "extract_bench: $tool is not installed" >&2; exit 1; }
done
if [[ -z "${ARCLHA_BIN:-}" ]]; then
  build=$("$root/scripts/build" release | tail -n 1)
  ARCLHA_BIN=$build/bin/arclha
fi
arclha=$(cd "$(dirname "$ARCLHA_BIN")" && pwd)/$(basename "$ARCLHA_BIN")

work=$(mktemp -d "${TMPDIR:-/tmp}/arclha-extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Text: words of the system's licence texts and our README drawn with falling frequencies,
# in lines; binary: the system's programs and libraries. Both are made afresh, the same way
# every time.
python3 - "$size" /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0 \
  "$root/README.md" <<'EOF'
import random, sys
size, words = int(sys.argv[1]), []
for source in sys.argv[2:]:
    try:
        words += open(source, encoding="utf-8", errors="replace").read().split()
    except OSError:
        pass
if not words:
    words = "the quick brown fox jumps over the lazy dog and runs away again".split()
order = list(dict.fromkeys(words))
weights = [1.0 / (i + 1) for i in range(len(order))]
rng = random.Random(42)
out, total = [], 0
while total < size:
    line = " ".join(rng.choices(order, weights, k=12)) + "\n"
    out.append(line)
    total += len(line)
open("text.txt", "wb").write("".join(out).encode("utf-8")[:size])
EOF
find /usr/lib /usr/bin -type f -size +200k 2>/dev/null | LC_ALL=C sort | while read -r f; do
  cat "$f"
done 2>/dev/null | head -c "$size" > binary.bin || true
[[ $(stat -c %s binary.bin) -eq $size ]] || { echo "extract_bench: not enough binary data" >&2; exit 1; }

for input in text binary; do
  ext=txt; [[ $input == binary ]] && ext=bin
  jlha "$jlha_options" "$input.lzh" "$input.$ext" >/dev/null
  lhasa v "$input.lzh" | grep -q -- '-lh5-' || { echo "extract_bench: $input.lzh holds no -lh5- entry" >&2; exit 1; }
done

# Seconds of one run of a command in a fresh, empty output folder.
time_run() {
  rm -rf out && mkdir out
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() {
  printf '%s\n' "$@" | LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

run_arclha() { "$arclha" e "$1" -w out; }
run_7zz() { 7zz e "$1" -oout -y -bso0 -bsp0; }
run_lhasa() { (cd out && lhasa x "../$1"); }

# The outputs are checked once: every tool must write the input back.
for input in text binary; do
  ext=txt; [[ $input == binary ]] && ext=bin
  for tool in arclha 7zz lhasa; do
    rm -rf out && mkdir out
    "run_$tool" "$input.lzh" >/dev/null 2>&1
    cmp -s "out/$input.$ext" "$input.$ext" || { echo "extract_bench: $tool wrote a wrong $input" >&2; exit 1; }
  done
done

printf '%-7s %9s %9s %9s %12s %12s\n' input arclha 7zz lhasa "7zz/arclha" "lhasa/arclha"
for input in text binary; do
  declare -A times=()
  for tool in arclha 7zz lhasa; do times[$tool]=""; done
  for ((i = 0; i < runs; ++i)); do
    # Interleaved, so that a slow moment of the machine hits every tool alike.
    for tool in arclha 7zz lhasa; do
      times[$tool]+=" $(time_run "run_$tool" "$input.lzh")"
    done
  done
  a=$(median ${times[arclha]})
  s=$(median ${times[7zz]})
  l=$(median ${times[lhasa]})
  mb=$(echo "$size / 1048576 / $a" | bc -l)
  printf '%-7s %8.3fs %8.3fs %8.3fs %11.2fx %11.2fx   (arclha %.0f MB/s)\n' "$input" "$a" "$s" "$l" \
    "$(echo "$s / $a" | bc -l)" "$(echo "$l / $a" | bc -l)" "$mb"
  unset times
done
