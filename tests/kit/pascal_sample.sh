#!/usr/bin/env bash
# Builds the Pascal sample with Free Pascal in Delphi mode and runs it on the sample archive.
# Usage: pascal_sample.sh LIB TOOL SAMPLE SOURCE_DIR
set -euo pipefail
command -v fpc >/dev/null || { echo "fpc is not installed" >&2; exit 1; }
. "$(dirname "$0")/kit_env.sh"
kit_setup "$@"
src=$kit_source/bindings/pascal

mkdir "$kit_work/pas" "$kit_work/win" "$kit_work/out"
# -Sew: warnings fail the build, as they do for the library.
fpc -Mdelphi -vw -Sew -FE"$kit_work/pas" -Fl"$(dirname "$kit_lib")" "$src/sample.dpr" >"$kit_work/fpc.log" ||
  { cat "$kit_work/fpc.log" >&2; exit 1; }
# The Windows declarations (stdcall, decorated names) compile as well; only a Win32 compiler
# could link them.
fpc -Mdelphi -vw -Sew -dMSWINDOWS -FU"$kit_work/win" "$src/arclha.pas" >"$kit_work/fpc.log" ||
  { cat "$kit_work/fpc.log" >&2; exit 1; }

# The build line of bindings/README.md, as a host developer types it, in a copy of the folder.
cp -r "$src" "$kit_work/asdoc"
(cd "$kit_work/asdoc" && fpc -Mdelphi -Fl"$(dirname "$kit_lib")" sample.dpr >"$kit_work/fpc.log") ||
  { cat "$kit_work/fpc.log" >&2; exit 1; }
kit_run "$kit_work/asdoc/sample" "$kit_sample" "$kit_entry" "$kit_work/asdoc" >/dev/null
# The 64-bit Windows declarations (plain names) as well.
mkdir "$kit_work/win64"
fpc -Mdelphi -vw -Sew -dMSWINDOWS -dWIN64 -FU"$kit_work/win64" "$src/arclha.pas" >"$kit_work/fpc.log" ||
  { cat "$kit_work/fpc.log" >&2; exit 1; }
fpc -Mdelphi -vw -Sew -FE"$kit_work/pas" -Fu"$src" -Fl"$(dirname "$kit_lib")" \
  "$(dirname "$0")/pascal_errors.dpr" >"$kit_work/fpc.log" || { cat "$kit_work/fpc.log" >&2; exit 1; }

kit_run "$kit_work/pas/sample" "$kit_sample" "$kit_entry" "$kit_work/out" >"$kit_work/output.txt"
kit_check "$kit_work/output.txt" "$kit_work/out"
kit_check_errors "$kit_work/pas/pascal_errors"
echo "pascal sample: listing, extraction and error code as the C host gives them; the class's errors"
