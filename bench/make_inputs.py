#!/usr/bin/env python3
"""Writes the benches' two inputs into the current folder: text.bin (the system's Python
sources) and binary.bin (the system's programs and libraries), SIZE bytes each.

    bench/make_inputs.py SIZE
"""
import glob
import os
import sys


def gather(patterns, out, size):
    data = bytearray()
    for pattern in patterns:
        for path in sorted(glob.glob(pattern, recursive=True)):
            if len(data) >= size:
                break
            try:
                if os.path.isfile(path) and not os.path.islink(path):
                    data += open(path, "rb").read()
            except OSError:
                pass
    with open(out, "wb") as f:
        f.write(bytes(data[:size]))


size = int(sys.argv[1])
gather(["/usr/lib/python3*/**/*.py"], "text.bin", size)
gather(["/usr/bin/*", "/usr/lib/x86_64-linux-gnu/*.so*"], "binary.bin", size)
