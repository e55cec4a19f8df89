#!/usr/bin/env python3
"""Compares the program's offsets with Python's own search over real binaries.

usage: real_files.py PATH-TO-hexpry32

Takes the shared libraries of the system's library folder, searches each for
patterns that occur in it (taken from the file itself at fixed places) and
for a few common ones, and checks that every overlapping occurrence, and
nothing else, is reported.
"""

import glob
import os
import random
import subprocess
import sys

LIBDIRS = ["/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"]


def occurrences(data, pat):
    found = []
    at = data.find(pat)
    while at >= 0:
        found.append(at)
        at = data.find(pat, at + 1)
    return found


def report(program, pattern, path):
    out = subprocess.run([program, "-s" + pattern.hex().upper(), path],
                         stdout=subprocess.PIPE, check=True, timeout=120).stdout
    lines = out.decode("latin-1").split("\n")
    if not out:
        return []
    assert lines[0] == "" and lines[1] == path and lines[-1] == "", out[:200]
    return [int(x, 16) for x in lines[2:-1]]


def main():
    program = os.path.abspath(sys.argv[1])
    files = []
    for d in LIBDIRS:
        files += sorted(p for p in glob.glob(os.path.join(d, "*.so*"))
                        if os.path.isfile(p) and not os.path.islink(p))
        if len(files) >= 200:
            break
    # files of a few MiB: many block boundaries, a short run
    files = [p for p in files if 1 << 20 <= os.path.getsize(p) <= 8 << 20][:6]
    if not files:
        print("no shared libraries found; nothing compared")
        return 0
    rng = random.Random(1222)
    failed = 0
    checked = 0
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        pats = [b"\x7fELF", b"\x00\x00", b"\xff\x25", b"\x0d\x0a", b"\x48\x89"]
        for _ in range(6):
            n = rng.choice([1, 2, 3, 4, 8, 16, 100])
            at = rng.randrange(max(1, len(data) - n))
            pats.append(data[at:at + n])
        for pat in pats:
            want = occurrences(data, pat)
            got = report(program, pat, path)
            checked += 1
            if got != want:
                failed += 1
                print("FAIL %s -s%s: %d offsets, expected %d" % (path, pat.hex(), len(got), len(want)))
    print("%d searches over %d files, %d failed" % (checked, len(files), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
