#!/usr/bin/env bash
# Compression against the peers: 20 MB of text (the system's Python sources) and 20 MB of
# binaries (the system's programs and libraries), each added to a new archive at each method
# of METHODS (default "5 6 7": -lh5-, -lh6-, -lh7-) by `arclha a -lhN` and by `jlha aoN`,
# and compressed by `gzip -6`. Whole processes, median of
# RUNS runs (default 3), the tools alternated within each round; prints times, output sizes,
# peak resident memory and the ratios (peer time / arclha time: above 1 means arclha is
# faster).
#
#   bench/encode_bench.sh            builds the release flavour (scripts/build release)
#   ARCLHA_BIN=path/to/arclha bench/encode_bench.sh   uses that binary instead
#   METHODS=7 bench/encode_bench.sh                    -lh7- only
#
# Targets: -lh6- and -lh7- at most half of jlha's time with output no larger than jlha's;
# -lh5- at most 0.8x jlha's time on text and 0.6x on binaries, its output unchanged; peak
# resident memory under 8 MB at every method. gzip -6 is there for scale.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
size=$((20 * 1024 * 1024))
methods=${METHODS:-5 6 7}

for tool in jlha gzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "encode_bench: $tool is not installed" >&2; exit 1; }
done
if [[ -z "${ARCLHA_BIN:-}" ]]; then
  build=$("$root/scripts/build" release | tail -n 1)
  ARCLHA_BIN=$build/bin/arclha
fi
arclha=$(cd "$(dirname "$ARCLHA_BIN")" && pwd)/$(basename "$ARCLHA_BIN")

work=$(mktemp -d "${TMPDIR:-/tmp}/arclha-encode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$root/bench/make_inputs.py" "$size"

# One run of a command: its wall time in seconds and peak resident memory in KiB.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" >/dev/null 2>&1
  cat "$work/time.out"
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for method in $methods; do
for input in text binary; do
  : > "a.$input"; : > "j.$input"; : > "g.$input"
  for ((i = 0; i < runs; i++)); do
    rm -f a.lzh j.lzh "$input.bin.gz"
    measure "$arclha" a a.lzh "$input.bin" "-lh$method" >> "a.$input"
    measure jlha "ao$method" j.lzh "$input.bin" >> "j.$input"
    measure gzip -6 -k -f "$input.bin" >> "g.$input"
  done
  ta=$(cut -d' ' -f1 "a.$input" | median); ma=$(cut -d' ' -f2 "a.$input" | median)
  tj=$(cut -d' ' -f1 "j.$input" | median); mj=$(cut -d' ' -f2 "j.$input" | median)
  tg=$(cut -d' ' -f1 "g.$input" | median); mg=$(cut -d' ' -f2 "g.$input" | median)
  sa=$(stat -c %s a.lzh); sj=$(stat -c %s j.lzh); sg=$(stat -c %s "$input.bin.gz")
  printf '%-7s -lh%s- arclha %6.2f s %9d B %6d KiB | jlha %6.2f s %9d B %6d KiB | gzip -6 %6.2f s %9d B %6d KiB\n' \
    "$input" "$method" "$ta" "$sa" "$ma" "$tj" "$sj" "$mj" "$tg" "$sg" "$mg"
  awk -v a="$ta" -v j="$tj" -v g="$tg" -v sa="$sa" -v sj="$sj" \
    'BEGIN {printf "        ratios: jlha/arclha %.2f, gzip/arclha %.2f, size arclha/jlha %.3f\n", j / a, g / a, sa / sj}'
done
done
