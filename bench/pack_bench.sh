#!/usr/bin/env bash
# Packing after deleting every second entry, for archives of 2000, 10000 and 50000 stored
# entries (level-1 headers, data of 100 to 3000 bytes): the time of ZipPack alone, per entry
# and per megabyte moved, which must stay flat as N grows (linear cost). The peer jlha, when
# installed, deletes the same entries from the same archives (`jlha d`, whole process).
#
# usage: bench/pack_bench.sh [BUILD_DIR]    (default: builds scripts/build release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  build=$1
else
  build=$("$root/scripts/build" release | tail -n1)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The host: opens the archive, deletes every second entry, packs, and reports the times.
cat > "$work/pack_host.cpp" <<'CPP'
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "arclha.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    ARCLHA_HANDLE handle = nullptr;
    const auto t0 = Clock::now();
    if (ZipOpen(argv[1], &handle, ARCLHA_OPEN_READ_WRITE, nullptr) != 0) return 1;
    uint8_t value[4] = {};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, value, 2, nullptr);
    const unsigned count = value[0] | (value[1] << 8);
    const auto t1 = Clock::now();
    // From the end, so that the indexes still to delete do not move.
    for (unsigned i = count - (count % 2 == 0 ? 1 : 2);; i -= 2) {
        if (ZipDeleteFile(handle, nullptr, uint16_t(i)) != 0) return 1;
        if (i < 2) break;
    }
    ZipGetInfo(handle, ARCLHA_ARCHIVE_PACKED_TOTAL, value, 4, nullptr);
    const uint32_t kept = value[0] | (value[1] << 8) | (value[2] << 16) | (uint32_t(value[3]) << 24);
    const auto t2 = Clock::now();
    if (ZipPack(handle) != 0) return 1;
    const auto t3 = Clock::now();
    if (ZipClose(handle) != 0) return 1;
    std::printf("%u %u %.2f %.2f %.2f\n", count, kept, ms(t1 - t0), ms(t2 - t1), ms(t3 - t2));
    return 0;
}
CPP
c++ -O2 -std=c++20 -I"$root/include" "$work/pack_host.cpp" -o "$work/pack_host" \
  -L"$build/lib" -larclha -Wl,-rpath,"$build/lib"

# An archive of COUNT stored entries with level-1 headers, names e000000.bin ...
cat > "$work/make.py" <<'PY'
import random, struct, sys

TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    TABLE.append(c)

def crc16(data):
    crc = 0
    for byte in data:
        crc = TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc

out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(count)
chunk = bytes(rng.getrandbits(8) for _ in range(4096))
parts = []
for i in range(count):
    name = b"e%06d.bin" % i
    size = rng.randint(100, 3000)
    start = rng.randint(0, 4096 - 3000)
    data = chunk[start:start + size]
    body = (b"-lh0-" + struct.pack("<IIHHBB", size, size, 0x6000, 0x5264, 0x20, 1) +
            bytes([len(name)]) + name + struct.pack("<H", crc16(data)) + b"M" + b"\0\0")
    parts.append(bytes([len(body), sum(body) & 0xFF]) + body + data)
parts.append(b"\0")
open(out, "wb").write(b"".join(parts))
PY

runs=3
printf '%8s %10s %10s %10s %12s %12s %12s\n' entries "MB moved" "open ms" "delete ms" "pack ms" \
  "pack us/ent" "pack ms/MB"
results=()
for n in 2000 10000 50000; do
  python3 "$work/make.py" "$work/base$n.lzh" "$n"
  best=""
  for run in $(seq $runs); do
    cp "$work/base$n.lzh" "$work/a.lzh"
    line=$("$work/pack_host" "$work/a.lzh")
    pack=$(echo "$line" | awk '{print $5}')
    if [ -z "$best" ] || awk -v a="$pack" -v b="$(echo "$best" | awk '{print $5}')" 'BEGIN{exit !(a<b)}'; then
      best=$line
    fi
  done
  # The packed archive must hold the kept half, and the peers must find it sound.
  [ "$("$build/bin/arclha" l "$work/a.lzh" | grep -c 'e[0-9]*\.bin$')" -eq $((n / 2)) ] ||
    { echo "the packed archive does not hold $((n / 2)) entries" >&2; exit 1; }
  if command -v lhasa >/dev/null; then
    lhasa t "$work/a.lzh" >/dev/null || { echo "lhasa finds the packed archive broken" >&2; exit 1; }
  fi
  echo "$best" | awk '{ mb = $2 / 1048576; printf "%8d %10.1f %10.1f %10.1f %12.1f %12.2f %12.1f\n",
    $1, mb, $3, $4, $5, $5 * 1000 / $1, $5 / mb }'
  results+=("$n $(echo "$best" | awk '{print $3 + $4 + $5}')")
done

if command -v jlha >/dev/null; then
  echo
  # Whole operations: arclha opens, deletes and packs; jlha d runs as a process.
  printf '%8s %16s %14s %8s\n' entries "arclha total ms" "jlha d ms" ratio
  for entry in "${results[@]}"; do
    n=${entry%% *}
    pack=${entry##* }
    cp "$work/base$n.lzh" "$work/j.lzh"
    names=$(seq 1 2 $((n - 1)) | awk '{printf "e%06d.bin\n", $1}')
    start=$(date +%s%N)
    (cd "$work" && echo "$names" | xargs -s 1900000 jlha dq j.lzh >/dev/null 2>&1) || true
    end=$(date +%s%N)
    awk -v n="$n" -v a="$pack" -v j="$(( (end - start) / 1000000 ))" \
      'BEGIN { printf "%8d %16.1f %14d %8.2f\n", n, a, j, j / a }'
  done
fi
