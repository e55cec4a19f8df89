#!/usr/bin/env python3
"""Time hexpry32 against the program of the commit before a change to the
engine's structure (its modules, its threads, its knobs), on this system's
own trees and on the heavy-output file, in alternating runs, and check
that both print the same bytes.  Called by bench/run:

    structure.py NEW OLD DATADIR

DATADIR holds heavy.bin from gendata.py.  A ratio above 1 is a slowdown.
"""
import os
import shlex
import subprocess
import sys

from timing import alternate, cpu_label, machine, pinned, ratio, say

NEW, OLD, DATA = sys.argv[1:4]
q = shlex.quote

# the rows of the real-tree section at every CPU count it measures, and
# its heavy output
TREES = [
    ("/usr/share, Hello", "-d -s48656C6C6F %s" % q("/usr/share/*")),
    ("/usr/include, absent zq8Xv3Kw", "-d -s7A71385876334B77 %s" % q("/usr/include/*")),
    ("/usr, 7F 45 4C 46 02", "-d -s7F454C4602 %s" % q("/usr/*")),
]
ROWS = [(name, args, n) for name, args in TREES for n in (None, 1, 2, 4, 8)]
ROWS.append(("heavy output, 55 M offsets", "-s00 %s" % q(os.path.join(DATA, "heavy.bin")), None))


def same_output(args, n):
    outs = []
    for exe in (NEW, OLD):
        run = subprocess.run(pinned("%s %s" % (q(exe), args), n), shell=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        outs.append(run.stdout)
    return outs[0] == outs[1]


def main():
    print(machine())
    print()
    print("Median wall time of alternating runs in ms; the wall ratio is the median "
          "of each round's new / old; CPU is user + system time, its ratio that of "
          "the medians (less moved by other work on the machine).")
    print()
    print("| tree, string | CPUs | new ms | old ms | wall ratio | new CPU ms "
          "| old CPU ms | CPU ratio | same bytes |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, args, n in ROWS:
        say("structure: %s, %s CPUs" % (name, cpu_label(n)))
        heavy = name.startswith("heavy")
        same = "not compared" if heavy else ("yes" if same_output(args, n) else "NO")
        cmds = {"new": pinned("%s %s" % (q(NEW), args), n),
                "old": pinned("%s %s" % (q(OLD), args), n)}
        got = alternate(cmds, rounds=7, output="null" if heavy else "pipe", slow=3.0)
        new, old = got["new"], got["old"]
        print("| %s | %s | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f | %s |" % (
            name, cpu_label(n), new.wall * 1000, old.wall * 1000, ratio(got, "new", "old"),
            new.cpu * 1000, old.cpu * 1000, new.cpu / old.cpu, same))


if __name__ == "__main__":
    main()
