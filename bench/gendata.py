#!/usr/bin/env python3
"""Make the benchmark's data sets in a folder, the same bytes on every run.

    gendata.py DIR [--small]

--small makes every set 1/16 of its size, for a quick trial of the script.
"""
import os
import random
import sys

MiB = 1 << 20


def write_random(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 16 * MiB)
            f.write(rng.randbytes(n))
            left -= n


def write_repeated(path, unit, size):
    block = unit * (16 * MiB // len(unit) + 1)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 16 * MiB)
            # whole units only, so the period runs on across blocks
            n -= n % len(unit) if n == 16 * MiB else 0
            f.write(block[:n])
            left -= n


def main():
    root = sys.argv[1]
    scale = 16 if "--small" in sys.argv else 1
    big = 1024 * MiB // scale
    rng = random.Random(20261222)
    os.makedirs(root, exist_ok=True)

    write_random(os.path.join(root, "random.bin"), big, rng)
    with open(os.path.join(root, "zeros.bin"), "wb") as f:
        for _ in range(big // (16 * MiB) or 1):
            f.write(bytes(min(big, 16 * MiB)))

    # the 8-byte pattern 0123456789ABCDEF with its fourth byte changed,
    # over and over: every eighth offset nearly matches
    pattern = bytes.fromhex("0123456789ABCDEF")
    near = bytearray(pattern)
    near[3] ^= 0xFF
    write_repeated(os.path.join(root, "near8.bin"), bytes(near), big)

    # 62 printable bytes then CR LF: 4 Mi lines in 256 MiB
    lines = 256 * MiB // scale // 64
    letters = bytes(range(0x21, 0x7F))
    with open(os.path.join(root, "crlf.bin"), "wb") as f:
        chunk = []
        for i in range(lines):
            chunk.append(bytes(rng.choices(letters, k=62)) + b"\r\n") if i < 4096 else None
        unit = b"".join(chunk)
        left = lines * 64
        while left:
            n = min(left, len(unit))
            f.write(unit[:n])
            left -= n

    # 100 folders of 100 files of 100 KiB
    tree = os.path.join(root, "tree")
    for d in range(100):
        sub = os.path.join(tree, "d%02d" % d)
        os.makedirs(sub, exist_ok=True)
        for i in range(100):
            with open(os.path.join(sub, "f%03d.bin" % i), "wb") as f:
                f.write(rng.randbytes(100 * 1024 // scale))


if __name__ == "__main__":
    main()
