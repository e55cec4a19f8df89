#!/usr/bin/env python3
"""Whether hexpry32 prints byte for byte what the program of an older
commit prints over this system's trees, at 1, 2, 4 and every CPU.  Called by bench/run:

    same.py NEW OLD NAME

NAME is how OLD is shown.  Each pair is run one after the other; a pair
that differs is run once more, as a tree that changed between the two
runs (a package installed meanwhile) differs too, and only a difference
seen twice counts.  Nothing is timed.
"""
import hashlib
import shlex
import subprocess
import sys

from timing import cpu_label, cpus, pinned, say

NEW, OLD, NAME = sys.argv[1:4]
COUNTS = [1, 2, 4, None]
q = shlex.quote

# tree, string (hex), what it is: a common string, a rare one, an absent
# one, and the folders' order at every depth
CASES = [
    ("/usr/include", "23696E636C756465", "#include"),
    ("/usr/include", "7A71385876334B77", "absent zq8Xv3Kw"),
    ("/usr/share", "48656C6C6F", "Hello"),
    ("/usr", "7F454C4602", "7F 45 4C 46 02"),
]


def digest(exe, tree, pat, n):
    """SHA-256 and length of the standard output, and the exit status."""
    h, size = hashlib.sha256(), 0
    cmd = pinned("%s -d -s%s %s" % (q(exe), pat, q(tree + "/*")), n)
    p = subprocess.Popen(shlex.split(cmd), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        h.update(chunk)
        size += len(chunk)
    return h.hexdigest(), size, p.wait()


def main():
    counts = [n for n in COUNTS if n is None or n < len(cpus())]
    print("Standard output of `hexpry32 -d -sHEX 'TREE/*'` against %s's, byte for byte "
          "(SHA-256), with the exit status." % NAME)
    print()
    print("| tree | string | CPUs | bytes | same bytes and status |")
    print("|---|---|---|---|---|")
    bad = 0
    for tree, pat, label in CASES:
        for n in counts:
            say("same: %s, %s, %s CPUs" % (tree, label, cpu_label(n)))
            a, b = digest(NEW, tree, pat, n), digest(OLD, tree, pat, n)
            if a != b:
                a, b = digest(NEW, tree, pat, n), digest(OLD, tree, pat, n)
            verdict = "yes" if a == b else "**NO** (%s: %d bytes, status %d)" % (
                NAME, b[1], b[2])
            bad += a != b
            print("| %s | %s | %s | %d | %s |" % (tree, label, cpu_label(n), a[1], verdict))
    print()
    print("%d of %d runs print other bytes or end otherwise than %s's." % (
        bad, len(CASES) * len(counts), NAME))


if __name__ == "__main__":
    main()
