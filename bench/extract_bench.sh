#!/usr/bin/env bash
# Extraction speed against the peers: 20 MB entries of text and of binary data, each in an
# archive made by jlha with "-lh5-", "-lh6-" and "-lh7-", and the 2 MB "-lh1-" entry of the
# corpus, extracted by `arclha e`, `7zz e` and `lhasa x`. Whole processes, median of 5 runs
# each, all in one run on the same inputs; prints the times, the ratios (peer time / arclha
# time: above 1 means arclha is faster; "n/a" where a peer lacks the method) and arclha's
# peak resident memory.
#
#   bench/extract_bench.sh            builds the release flavour (scripts/build release)
#   ARCLHA_BIN=path/to/arclha bench/extract_bench.sh   uses that binary instead
#
# Targets: twice as fast as 7zz where it has the method and twice as fast as lhasa
# (ratios >= 2), peak RSS under 8 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
size=$((20 * 1024 * 1024))
corpus=${ARCLHA_CORPUS:-$root/../shared/corpus}

for tool in jlha 7zz lhasa python3 /usr/bin/time; do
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

# Each case: an archive and the file its one entry holds.
cases=()
for method in 5 6 7; do
  for input in text binary; do
    ext=txt; [[ $input == binary ]] && ext=bin
    jlha "ao$method" "$input-lh$method.lzh" "$input.$ext" >/dev/null
    lhasa v "$input-lh$method.lzh" | grep -q -- "-lh$method-" ||
      { echo "extract_bench: $input-lh$method.lzh holds no -lh$method- entry" >&2; exit 1; }
    cases+=("$input-lh$method.lzh:$input.$ext")
  done
done
lh1=$corpus/lha/lengths/lh1-2m.lzh
[[ -f $lh1 ]] || { echo "extract_bench: no corpus archive $lh1" >&2; exit 1; }
cp "$lh1" lh1.lzh
rm -rf ref && mkdir ref && (cd ref && lhasa x ../lh1.lzh >/dev/null) && mv ref/2m.bin 2m.bin
cases+=("lh1.lzh:2m.bin")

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

# The outputs are checked once: arclha and lhasa must write the input back; a 7zz that
# cannot is left out of that case.
printf '%-18s %9s %9s %9s %11s %12s %9s\n' archive arclha 7zz lhasa "7zz/arclha" "lhasa/arclha" "peak RSS"
for case in "${cases[@]}"; do
  archive=${case%%:*}
  file=${case#*:}
  tools=()
  for tool in arclha 7zz lhasa; do
    rm -rf out && mkdir out
    "run_$tool" "$archive" >/dev/null 2>&1 || true
    # (lhasa writes MS-DOS names in lower case.)
    written=$(find out -maxdepth 1 -iname "$file" | head -n1)
    if [[ -n $written ]] && cmp -s "$written" "$file"; then
      tools+=("$tool")
    elif [[ $tool != 7zz ]]; then
      echo "extract_bench: $tool wrote a wrong $file from $archive" >&2; exit 1
    fi
  done
  declare -A times=()
  for tool in "${tools[@]}"; do times[$tool]=""; done
  for ((i = 0; i < runs; ++i)); do
    # Interleaved, so that a slow moment of the machine hits every tool alike.
    for tool in "${tools[@]}"; do
      times[$tool]+=" $(time_run "run_$tool" "$archive")"
    done
  done
  rm -rf out && mkdir out
  rss=$(/usr/bin/time -f %M "$arclha" e "$archive" -w out 2>&1 >/dev/null | tail -n1)
  a=$(median ${times[arclha]})
  l=$(median ${times[lhasa]})
  if [[ -n ${times[7zz]:-} ]]; then
    s=$(median ${times[7zz]})
    s_text=$(printf '%8.3fs' "$s")
    s_ratio=$(printf '%10.2fx' "$(echo "$s / $a" | bc -l)")
  else
    s_text=$(printf '%9s' n/a)
    s_ratio=$(printf '%11s' n/a)
  fi
  bytes=$(stat -c %s "$file")
  printf '%-18s %8.3fs %s %8.3fs %s %11.2fx %7.1f MB   (arclha %.0f MB/s)\n' "$archive" "$a" "$s_text" \
    "$l" "$s_ratio" "$(echo "$l / $a" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$bytes / 1048576 / $a" | bc -l)"
  unset times
done
