#!/usr/bin/env bash
# Builds the C# sample with mcs and runs it under mono on the sample archive.
# Usage: csharp_sample.sh LIB TOOL SAMPLE SOURCE_DIR
set -euo pipefail
for program in mcs mono; do
  command -v $program >/dev/null || { echo "$program is not installed" >&2; exit 1; }
done
. "$(dirname "$0")/kit_env.sh"
kit_setup "$@"
src=$kit_source/bindings/csharp

mkdir "$kit_work/out"
mcs -warnaserror+ -out:"$kit_work/sample.exe" "$src/Sample.cs" "$src/Arclha.cs"
kit_run mono "$kit_work/sample.exe" "$kit_sample" "$kit_entry" "$kit_work/out" >"$kit_work/output.txt"
kit_check "$kit_work/output.txt" "$kit_work/out"
mcs -warnaserror+ -out:"$kit_work/errors.exe" "$(dirname "$0")/csharp_errors.cs" "$src/Arclha.cs"
kit_check_errors mono "$kit_work/errors.exe"
echo "c# sample: listing, extraction and error code as the C host gives them; Archive's errors"
