#!/usr/bin/env bash
# Installs this build into a fresh prefix, then builds a tiny host against the installed tree
# twice, through pkg-config and through find_package(arclha), and runs both on a sample.
# Usage: install_test.sh BUILD_DIR SAMPLE [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 sample=$2 flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name arclha.pc)" | sed "s|^\./||; s|/pkgconfig$||")
for f in include/arclha.h bin/arclha share/doc/arclha/README.md \
         "$libdir"/pkgconfig/arclha.pc "$libdir"/cmake/arclha/arclhaConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
ls "$prefix/$libdir"/libarclha.so* >/dev/null

export LD_LIBRARY_PATH=$prefix/$libdir
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
cc $flags -o "$work/pc_consumer" "$here/consumer.c" $(pkg-config --cflags --libs arclha)
"$work/pc_consumer" "$sample"

cmake -S "$here/cmake_consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCONSUMER_SOURCE="$here/consumer.c" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cm" >/dev/null
"$work/cm/consumer" "$sample"

[ "$(pkg-config --modversion arclha)" = "$("$prefix/bin/arclha" --version | awk '{print $2}')" ] ||
  { echo "pkg-config and arclha --version disagree" >&2; exit 1; }
echo "installed tree serves both consumers"
