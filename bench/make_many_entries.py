#!/usr/bin/env python3
"""Writes an LHA archive of COUNT tiny stored entries (default 64000, the most an archive
may hold), alternating level-1 and level-2 headers (LEVELS "12", the default) or all of one
level ("1" or "2"), each in one of 100 directories.

usage: make_many_entries.py OUTPUT [COUNT] [LEVELS]
"""
import struct
import sys


def crc16(data, crc=0):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def common(packed, original, level):
    # -lh0-, sizes, DOS time 12:00:00 and date 2021-03-04, attributes, level
    return b"-lh0-" + struct.pack("<IIHHBB", packed, original, 0x6000, 0x5264, 0x20, level)


def chain(headers):
    out = b""
    for i, (kind, data) in enumerate(headers):
        following = 3 + len(headers[i + 1][1]) if i + 1 < len(headers) else 0
        out += bytes([kind]) + data + struct.pack("<H", following)
    return out


def level1(name, directory, data):
    ext = chain([(2, directory)])
    body = (common(len(data) + len(ext), len(data), 1) + bytes([len(name)]) + name +
            struct.pack("<H", crc16(data)) + b"M" + struct.pack("<H", 3 + len(directory)))
    return bytes([len(body), sum(body) & 0xFF]) + body + ext + data


def level2(name, directory, data):
    ext = chain([(1, name), (2, directory)])
    rest = common(len(data), len(data), 2) + struct.pack("<H", crc16(data)) + b"M"
    rest += struct.pack("<H", 3 + len(name)) + ext
    return struct.pack("<H", 2 + len(rest)) + rest + data


def main():
    output = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 64000
    levels = [{"1": level1, "2": level2}[c] for c in (sys.argv[3] if len(sys.argv) > 3 else "12")]
    parts = []
    for i in range(count):
        name = b"file%05d.txt" % i
        directory = b"dir%02d\xff" % (i % 100)
        data = bytes([48 + i % 10])
        parts.append(levels[i % len(levels)](name, directory, data))
    parts.append(b"\0")
    with open(output, "wb") as f:
        f.write(b"".join(parts))


if __name__ == "__main__":
    main()
