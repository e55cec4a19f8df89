#!/usr/bin/env python3
"""Time the hardened release build of hexpry32 (PIE, full RELRO,
_FORTIFY_SOURCE, stack protector: the default) against the same source
built with -DHEXPRY_HARDEN=OFF, on this system's own trees and on the
heavy-output file, in alternating runs.  Called by bench/run:

    hardening.py HARDENED UNHARDENED DATADIR

DATADIR holds heavy.bin from gendata.py.  A ratio above 1 is the cost of
the hardening.  With valgrind installed it also counts the instructions
each build executes on two of the rows (cachegrind, one CPU): a measure
that other work on the machine does not move.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

from timing import alternate, cpu_label, cpus, machine, pinned, ratio, say

HARDENED, PLAIN, DATA = sys.argv[1:4]
q = shlex.quote

# the main rows of the real-tree section, and its heavy output
ROWS = [
    ("/usr/share, Hello", "-d -s48656C6C6F %s" % q("/usr/share/*"), None),
    ("/usr/share, Hello", "-d -s48656C6C6F %s" % q("/usr/share/*"), 1),
    ("/usr/include, absent zq8Xv3Kw", "-d -s7A71385876334B77 %s" % q("/usr/include/*"), None),
    ("/usr/include, absent zq8Xv3Kw", "-d -s7A71385876334B77 %s" % q("/usr/include/*"), 1),
    ("/usr, 7F 45 4C 46 02", "-d -s7F454C4602 %s" % q("/usr/*"), None),
    ("/usr, 7F 45 4C 46 02", "-d -s7F454C4602 %s" % q("/usr/*"), 1),
    ("heavy output, 55 M offsets", "-s00 %s" % q(os.path.join(DATA, "heavy.bin")), None),
]


def main():
    print(machine())
    print()
    print("Median wall time of alternating runs in ms; the wall ratio is the median "
          "of each round's hardened / unhardened; CPU is user + system time, its "
          "ratio that of the medians (less moved by other work on the machine).")
    print()
    print("| tree, string | CPUs | hardened ms | unhardened ms | wall ratio "
          "| hardened CPU ms | unhardened CPU ms | CPU ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for name, args, n in ROWS:
        say("hardening: %s, %s CPUs" % (name, cpu_label(n)))
        output = "null" if name.startswith("heavy") else "pipe"
        cmds = {"hardened": pinned("%s %s" % (q(HARDENED), args), n),
                "plain": pinned("%s %s" % (q(PLAIN), args), n)}
        got = alternate(cmds, rounds=9, output=output, slow=3.0)
        hard, plain = got["hardened"], got["plain"]
        print("| %s | %s | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f |" % (
            name, cpu_label(n), hard.wall * 1000, plain.wall * 1000,
            ratio(got, "hardened", "plain"), hard.cpu * 1000, plain.cpu * 1000,
            hard.cpu / plain.cpu))


def instructions(program, args):
    """Instructions executed by one run under cachegrind, or None."""
    run = subprocess.run(["taskset", "-c", str(cpus()[0]),
                          "valgrind", "--tool=cachegrind", "--cache-sim=no",
                          "--cachegrind-out-file=/dev/null"] + [program] + shlex.split(args),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"I\s+refs:\s+([\d,]+)", run.stderr)
    return int(m.group(1).replace(b",", b"")) if m else None


def count_instructions():
    if shutil.which("valgrind") is None:
        print("Instructions: skipped (valgrind is not installed)")
        return
    slice_path = os.path.join(DATA, "heavy-5mb.bin")
    with open(os.path.join(DATA, "heavy.bin"), "rb") as src, open(slice_path, "wb") as out:
        out.write(src.read(5000000))
    rows = [("/usr/include, absent zq8Xv3Kw, 1 CPU", ROWS[3][1]),
            ("5,000,000 zero bytes, 5 M offsets", "-s00 %s" % q(slice_path))]
    print()
    print("Instructions executed (valgrind --tool=cachegrind), in millions:")
    print()
    print("| run | hardened | unhardened | hardened / unhardened |")
    print("|---|---|---|---|")
    for name, args in rows:
        say("hardening: instructions, %s" % name)
        hard, plain = instructions(HARDENED, args), instructions(PLAIN, args)
        if hard and plain:
            print("| %s | %.1f | %.1f | %.3f |" % (name, hard / 1e6, plain / 1e6, hard / plain))
    os.unlink(slice_path)


if __name__ == "__main__":
    main()
    count_instructions()
