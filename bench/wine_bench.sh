#!/usr/bin/env bash
# The x64 DLL against the x86 one under Wine: arclha.exe of each build (linked to its own
# DLL) adding a 20 MB file to a new archive (encode, "-lh5-") and extracting it again
# (decode), for 20 MB of text (the system's Python sources) and 20 MB of binaries (the
# system's programs and libraries). Whole processes, median of RUNS runs (default 3), the two
# builds alternated within each round; also the time of `arclha.exe --version`, Wine's own
# start, which each figure includes. Ratios are x86 time / x64 time: above 1 means the x64
# DLL is faster.
#
#   bench/wine_bench.sh      builds both bundle flavours (scripts/build bundle: no test controls)
#   X86_EXE=... X64_EXE=... bench/wine_bench.sh      uses those arclha.exe instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
size=$((20 * 1024 * 1024))
export WINEDEBUG=-all

command -v python3 >/dev/null || { echo "wine_bench: python3 is not installed" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine_bench: wine is not installed" >&2; exit 1; }
if [[ -z "${X86_EXE:-}" || -z "${X64_EXE:-}" ]]; then
  ARCLHA_DIST_DIR=$(mktemp -d) "$root/scripts/build" bundle >/dev/null
  X86_EXE=${ARCLHA_BUILD_ROOT:-$root/build}/bundle-x86/bin/arclha.exe
  X64_EXE=${ARCLHA_BUILD_ROOT:-$root/build}/bundle-x64/bin/arclha.exe
fi
for exe in "$X86_EXE" "$X64_EXE"; do
  [ -f "$exe" ] || { echo "wine_bench: no $exe" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/arclha-wine-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# Each program beside its DLL, as hosts ship it.
for arch in x86 x64; do
  exe=$X86_EXE
  [ "$arch" = x64 ] && exe=$X64_EXE
  mkdir -p "$arch"
  cp "$exe" "$(dirname "$exe")/arclha.dll" "$arch/"
done

python3 "$root/bench/make_inputs.py" "$size"

run() {
  if [ "$1" = x86 ]; then shift; wine "$work/x86/arclha.exe" "$@"; else shift; "$root/cmake/wine64.sh" "$work/x64/arclha.exe" "$@"; fi
}
# Wall time in seconds of one run.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 </dev/null
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f\n", (e - s) / 1e9}'
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# A first run of each starts its Wine server and prefix; it is not counted.
for arch in x86 x64; do run "$arch" --version >/dev/null 2>&1 || true; done

: >start.x86; : >start.x64
for ((i = 0; i < runs; i++)); do
  for arch in x86 x64; do seconds run "$arch" --version >>"start.$arch"; done
done
printf 'wine start (arclha.exe --version): x86 %.3f s, x64 %.3f s\n' \
  "$(median <start.x86)" "$(median <start.x64)"

for input in text binary; do
  for arch in x86 x64; do : >"enc.$arch"; : >"dec.$arch"; done
  for ((i = 0; i < runs; i++)); do
    for arch in x86 x64; do
      rm -rf "$arch.lzh" "out.$arch"
      mkdir "out.$arch"
      seconds run "$arch" a -q "$arch.lzh" "$input.bin" >>"enc.$arch"
      seconds run "$arch" x -q "$arch.lzh" -w "out.$arch" >>"dec.$arch"
      cmp -s "$input.bin" "out.$arch/$input.bin" ||
        { echo "wine_bench: $arch did not extract $input.bin intact" >&2; exit 1; }
    done
  done
  cmp -s x86.lzh x64.lzh || echo "wine_bench: note: the two builds wrote different archives of $input.bin" >&2
  e86=$(median <enc.x86); e64=$(median <enc.x64); d86=$(median <dec.x86); d64=$(median <dec.x64)
  printf '%-7s encode x86 %6.2f s  x64 %6.2f s (x86/x64 %.2f) | decode x86 %6.2f s  x64 %6.2f s (x86/x64 %.2f) | %d B\n' \
    "$input" "$e86" "$e64" "$(awk -v a="$e86" -v b="$e64" 'BEGIN {print a / b}')" \
    "$d86" "$d64" "$(awk -v a="$d86" -v b="$d64" 'BEGIN {print a / b}')" "$(stat -c %s x64.lzh)"
done
