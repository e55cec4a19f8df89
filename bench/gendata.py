#!/usr/bin/env python3
"""Make the benchmark's data sets in a folder, the same bytes on every run.

    gendata.py DIR [--small] [SET...]

SET names the sets to make (all of them when none is named): random,
zeros, near8, crlf, tree, heavy, lines.  A set already made in DIR is
left as it is, so a kept folder serves later runs.  --small makes every
set but heavy and lines 1/16 of its size, for a quick trial of the script.
"""
import os
import random
import sys

MiB = 1 << 20
SEED = 20261222


def rng_for(name):
    """Each set has its own generator, so that making one set alone gives
    the bytes it has when all are made."""
    return random.Random("%d-%s" % (SEED, name))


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


def make_random(path, big):
    write_random(path, big, rng_for("random"))


def make_zeros(path, big):
    write_repeated(path, b"\0", big)


def make_near8(path, big):
    # the 8-byte pattern 0123456789ABCDEF with its fourth byte changed,
    # over and over: every eighth offset nearly matches
    near = bytearray(bytes.fromhex("0123456789ABCDEF"))
    near[3] ^= 0xFF
    write_repeated(path, bytes(near), big)


def make_crlf(path, big):
    # 62 printable bytes then CR LF: 4 Mi lines in 256 MiB
    rng = rng_for("crlf")
    letters = bytes(range(0x21, 0x7F))
    unit = b"".join(bytes(rng.choices(letters, k=62)) + b"\r\n" for _ in range(4096))
    write_repeated(path, unit, big // 4)


def make_tree(path, big):
    # 100 folders of 100 files of 100 KiB
    rng = rng_for("tree")
    for d in range(100):
        sub = os.path.join(path, "d%02d" % d)
        os.makedirs(sub, exist_ok=True)
        for i in range(100):
            with open(os.path.join(sub, "f%03d.bin" % i), "wb") as f:
                f.write(rng.randbytes(100 * 1024 * big // (1024 * MiB)))


def make_heavy(path, big):
    # 55,000,000 zero bytes: as many offsets for the string 00
    write_repeated(path, b"\0", 55000000)


def make_lines(path, big):
    # 10,000 zero bytes: 10,000 offset lines for the string 00
    write_repeated(path, b"\0", 10000)


SETS = {
    "random": ("random.bin", make_random),
    "zeros": ("zeros.bin", make_zeros),
    "near8": ("near8.bin", make_near8),
    "crlf": ("crlf.bin", make_crlf),
    "tree": ("tree", make_tree),
    "heavy": ("heavy.bin", make_heavy),
    "lines": ("lines.bin", make_lines),
}


def main():
    root = sys.argv[1]
    args = sys.argv[2:]
    big = 1024 * MiB // (16 if "--small" in args else 1)
    wanted = [a for a in args if not a.startswith("--")] or list(SETS)
    os.makedirs(root, exist_ok=True)
    for name in wanted:
        fname, make = SETS[name]
        path = os.path.join(root, fname)
        done = path + ".done"
        if os.path.exists(done):
            continue
        sys.stderr.write("making %s\n" % fname)
        make(path, big)
        open(done, "w").close()


if __name__ == "__main__":
    main()
