#!/usr/bin/env bash
# Builds the Windows bundle as a host developer gets it, unpacks it, and uses only what it
# holds, for each DLL: its exports (the 29 names, decorated on x86, plain on x64, no test
# controls), a C host compiled against the header and its import library and run under the
# matching Wine beside the DLL, arclha.exe listing and testing a sample, the version resource.
# Usage: bundle_test.sh SOURCE_ROOT BUILD_ROOT SAMPLE
set -euo pipefail
root=$1 build_root=$2 sample=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
fail() { echo "bundle: $*" >&2; exit 1; }

zip=$(ARCLHA_BUILD_ROOT=$build_root ARCLHA_DIST_DIR=$work/dist "$root/scripts/build" bundle | tail -n1)
version=$(sed -nE 's/^project\(arclha VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
[ "$(basename "$zip")" = "arclha-$version-windows.zip" ] || fail "bundle named $zip"
unzip -q "$zip" -d "$work/unpacked"
kit=$work/unpacked/arclha-$version-windows
for f in README.md arclha.h docs/reference.md bindings/README.md bindings/pascal/arclha.pas \
         bindings/csharp/Arclha.cs bindings/python/arclha/__init__.py \
         x86/arclha.dll x86/arclha.exe x86/arclha.def x86/libarclha_host.a \
         x64/arclha.dll x64/arclha.exe x64/arclha.def x64/libarclha_host.a; do
  [ -e "$kit/$f" ] || fail "missing from the bundle: $f"
done
[ ! -e "$kit/docs/bundle-README.md" ] || fail "the README's source is in the bundle's docs"
grep -q "x64/arclha.dll" "$kit/README.md" || fail "the bundle's README is not the bundle's"

# The 29 names the x86 def exports, plain.
sed -nE 's/^ *_([A-Za-z_]+)@[0-9]+=.*/\1/p' "$root/src/arclha.def" | sort >"$work/names"
[ "$(wc -l <"$work/names")" -eq 29 ] || fail "src/arclha.def lists $(wc -l <"$work/names") exports"

for arch in x86 x64; do
  if [ "$arch" = x86 ]; then
    tools=i686-w64-mingw32 wine=(wine) format=pei-i386
  else
    tools=x86_64-w64-mingw32 wine=("$root/cmake/wine64.sh") format=pei-x86-64
  fi
  dir=$kit/$arch
  dump=$("$tools-objdump" -p "$dir/arclha.dll")
  grep -q "file format $format" <<<"$dump" || fail "$arch/arclha.dll is not $format"
  # The export table's names: "[ n] name" lines after "[Ordinal/Name Pointer] Table".
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -nE 's/^\s*\[ *[0-9]+\] +(.+)$/\1/p' | sort >"$work/exports-$arch"
  if [ "$arch" = x86 ]; then
    sed -E 's/^_([A-Za-z_]+)@[0-9]+$/\1/' "$work/exports-$arch" | sort >"$work/plain-$arch"
    grep -qvE '^_[A-Za-z_]+@[0-9]+$' "$work/exports-$arch" && fail "x86 exports an undecorated name"
  else
    cp "$work/exports-$arch" "$work/plain-$arch"
  fi
  cmp -s "$work/names" "$work/plain-$arch" ||
    fail "$arch/arclha.dll exports $(tr '\n' ' ' <"$work/exports-$arch")"

  "$tools-gcc" -std=c99 -Wall -Werror -I"$kit" -o "$dir/c_host.exe" \
    "$root/tests/host/c_host.c" "$dir/libarclha_host.a"
  "${wine[@]}" "$dir/c_host.exe" "$sample"

  "${wine[@]}" "$dir/arclha.exe" l "$sample" | tr -d '\r' >"$work/list-$arch"
  grep -q . "$work/list-$arch" || fail "$arch/arclha.exe listed nothing"
  "${wine[@]}" "$dir/arclha.exe" t "$sample" >/dev/null

  "$tools-gcc" -Wall -Werror -o "$work/version_check-$arch.exe" "$here/version_check.c" -lversion
  "${wine[@]}" "$work/version_check-$arch.exe" "$dir/arclha.dll" | tr -d '\r' >"$work/version"
  cat "$work/version"
  grep -qx "ProductName=arclha" "$work/version" || fail "$arch: no product name"
  grep -qx "ProductVersion=$version" "$work/version" || fail "$arch: version is not $version"
  grep -q "^FileDescription=." "$work/version" || fail "$arch: no description"
done
cmp -s "$work/list-x86" "$work/list-x64" || fail "the two arclha.exe list the sample differently"
"$root/cmake/wine64.sh" -c wineserver -w || true
echo "bundle $(basename "$zip") serves 32-bit and 64-bit hosts under Wine"
