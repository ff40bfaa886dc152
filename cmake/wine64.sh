#!/bin/sh
# Runs a 64-bit Windows program under Wine in a 64-bit prefix. The default prefix is made by
# Wine's 32-bit loader and runs 32-bit programs only, so the 64-bit one stands beside it:
# $ARCLHA_WINEPREFIX64, else the Wine prefix's path with "64" appended (~/.wine64).
# "wine64.sh -c COMMAND ARGS..." runs COMMAND (wineserver, a script) in that prefix, with
# "wine" there the 64-bit loader (wine64-path/wine).
set -e
prefix=${ARCLHA_WINEPREFIX64:-${WINEPREFIX:-$HOME/.wine}64}
export WINEPREFIX="$prefix" ARCLHA_WINEPREFIX64="$prefix" WINEARCH=win64
if [ "${1:-}" = -c ]; then
  shift
  PATH=$(cd "$(dirname "$0")" && pwd)/wine64-path:$PATH
  export PATH
  exec "$@"
fi
for loader in "${ARCLHA_WINE64:-}" /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64; do
  if [ -n "$loader" ] && [ -x "$loader" ]; then
    export WINELOADER="$loader"
    exec "$loader" "$@"
  fi
done
if command -v wine64 >/dev/null 2>&1; then exec wine64 "$@"; fi
echo "wine64.sh: no 64-bit Wine loader (install the package wine64)" >&2
exit 127
