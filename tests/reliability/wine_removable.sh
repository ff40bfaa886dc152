#!/usr/bin/env bash
# Maps a folder as drive R: of the Wine prefix and marks it a floppy drive, so that the
# Win32 tests meet a removable drive (drive type 2). A tmpfs of 4 MB when the machine lets
# us mount one, else a plain folder.
set -euo pipefail
prefix=${WINEPREFIX:-$HOME/.wine}
folder=${ARCLHA_REMOVABLE_FOLDER:-/tmp/arclha-removable}
mkdir -p "$folder"
if ! mountpoint -q "$folder"; then
  mount -t tmpfs -o size=4m tmpfs "$folder" 2>/dev/null || true
fi
mkdir -p "$prefix/dosdevices"
ln -sfn "$folder" "$prefix/dosdevices/r:"
WINEDEBUG=-all wine reg add 'HKLM\Software\Wine\Drives' /v 'r:' /t REG_SZ /d floppy /f >/dev/null 2>&1
wineserver -w || true
