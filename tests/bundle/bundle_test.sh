#!/usr/bin/env bash
# Builds the Windows bundle as a host developer gets it, unpacks it, and uses only what it
# holds: a C host compiled against its header and import library, run under Wine beside its
# DLL; arclha.exe listing and testing a sample; the DLL's version resource.
# Usage: bundle_test.sh SOURCE_ROOT BUILD_ROOT SAMPLE
set -euo pipefail
root=$1 build_root=$2 sample=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all

zip=$(ARCLHA_BUILD_ROOT=$build_root ARCLHA_DIST_DIR=$work/dist "$root/scripts/build" bundle | tail -n1)
version=$(sed -nE 's/^project\(arclha VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
[ "$(basename "$zip")" = "arclha-$version-win32.zip" ] || { echo "bundle named $zip" >&2; exit 1; }
unzip -q "$zip" -d "$work/unpacked"
kit=$work/unpacked/arclha-$version-win32
for f in arclha.dll arclha.exe arclha.h arclha.def libarclha_host.a docs/reference.md \
         bindings/pascal/arclha.pas bindings/csharp/Arclha.cs bindings/python/arclha/__init__.py; do
  [ -e "$kit/$f" ] || { echo "missing from the bundle: $f" >&2; exit 1; }
done
# The shipped DLL exports its own names only (no test controls).
if i686-w64-mingw32-objdump -p "$kit/arclha.dll" | grep -q testing; then
  echo "the bundled DLL exports test controls" >&2; exit 1
fi

i686-w64-mingw32-gcc -std=c99 -Wall -Werror -I"$kit" -o "$kit/c_host.exe" \
  "$root/tests/host/c_host.c" "$kit/libarclha_host.a"
wine "$kit/c_host.exe" "$sample"

wine "$kit/arclha.exe" l "$sample" | tr -d '\r' > "$work/list"
grep -q . "$work/list"
wine "$kit/arclha.exe" t "$sample" >/dev/null

i686-w64-mingw32-gcc -Wall -Werror -o "$work/version_check.exe" "$here/version_check.c" -lversion
wine "$work/version_check.exe" "$kit/arclha.dll" | tr -d '\r' > "$work/version"
cat "$work/version"
grep -qx "ProductName=arclha" "$work/version"
grep -qx "ProductVersion=$version" "$work/version"
grep -q "^FileDescription=." "$work/version"
echo "bundle $(basename "$zip") serves a host under Wine"
