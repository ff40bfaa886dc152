# shellcheck shell=bash
# shellcheck disable=SC2034  # kit_* variables are for the scripts that source this file
# Sourced by the kit tests, after `set -euo pipefail`. Call kit_setup LIB TOOL SAMPLE SOURCE_DIR:
# it makes a private work folder, lets programs that are not sanitized load the library, and
# has the C host extract the reference entry. kit_check OUTPUT_FILE OUT_DIR compares what a
# sample printed and extracted with what the C host gives.

kit_entry='docs\numbers.txt'  # "-lh5-" data: the decoder's path, not only the store's
kit_entry_file=numbers.txt

kit_setup() {
  kit_lib=$1 kit_tool=$2 kit_sample=$3 kit_source=$4
  kit_work=$(mktemp -d)
  trap 'rm -rf "$kit_work"' EXIT
  LD_LIBRARY_PATH=$(dirname "$kit_lib")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  export LD_LIBRARY_PATH
  export ARCLHA_LIBRARY=$kit_lib
  # A library built with AddressSanitizer needs its runtime loaded before anything else in a
  # host that is not built with it; mono and Python keep memory to the end by design.
  kit_preload=$(ldd "$kit_lib" | awk '/libasan/ {print $3}')
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

  mkdir "$kit_work/ref"
  "$kit_tool" e "$kit_sample" "$kit_entry" -w "$kit_work/ref" >/dev/null
  # The listing as the C host shows it: name, original and packed size, method.
  {
    "$kit_tool" l "$kit_sample" | awk '/^-----/ {rule++; next} rule == 1 {n++} END {print "entries: " n}'
    # The host prints '/' between a name's parts on POSIX; the bindings give names as stored.
    "$kit_tool" l "$kit_sample" |
      awk '/^-----/ {rule++; next} rule == 1 {name = $NF; gsub("/", "\\", name); print name, $1, $2, $4}'
    echo "extracted $kit_entry"
    echo "missing entry: 2 ARCLHA_ENTRY_NOT_FOUND"
  } >"$kit_work/expected.txt"
}

# The Python to use: ARCLHA_PYTHON, else the system's, else the first python3 on the path.
kit_python() {
  local candidate
  for candidate in ${ARCLHA_PYTHON:-} /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null; then command -v "$candidate"; return 0; fi
  done
  return 1
}

# Runs a program that loads the library.
kit_run() {
  if [ -n "$kit_preload" ]; then
    LD_PRELOAD=$kit_preload${LD_PRELOAD:+:$LD_PRELOAD} "$@"
  else
    "$@"
  fi
}

kit_check() {
  local output=$1 out_dir=$2
  diff -u "$kit_work/expected.txt" "$output" || { echo "sample output differs" >&2; return 1; }
  cmp "$kit_work/ref/$kit_entry_file" "$out_dir/$kit_entry_file" ||
    { echo "extracted bytes differ from the C host's" >&2; return 1; }
}

# Runs an error-path program of a binding's Archive class: ERRORS_PROGRAM... SAMPLE_COPY
# NOT_AN_ARCHIVE SOURCE, on a copy of the sample, and compares its lines with
# errors_expected.txt; the archive it wrote must read back the same through lhasa.
kit_check_errors() {
  local dir=$kit_work/errors
  mkdir "$dir"
  cp "$kit_sample" "$dir/copy.lzh"
  printf 'not an archive at all, just some text\n%.0s' 1 2 3 4 >"$dir/plain.txt"
  printf 'notes %.0s' $(seq 300) >"$dir/notes.txt"
  kit_run "$@" "$dir/copy.lzh" "$dir/plain.txt" "$dir/notes.txt" >"$dir/output.txt"
  diff -u "$(dirname "${BASH_SOURCE[0]}")/errors_expected.txt" "$dir/output.txt" ||
    { echo "error paths differ" >&2; return 1; }
  command -v lhasa >/dev/null || { echo "lhasa is not installed" >&2; return 1; }
  lhasa t "$dir/copy.lzh" >/dev/null || { echo "lhasa rejects the written archive" >&2; return 1; }
  [ "$(lhasa l "$dir/copy.lzh" | awk '/^-----/ {rule++; next} rule == 1 {print $NF}' | tr '\n' ' ')" = \
    "docs/numbers.txt docs/random.bin docs/notes.txt " ] || { echo "lhasa lists other names" >&2; return 1; }
}
