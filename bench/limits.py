#!/usr/bin/env python3
"""Time hexpry32 under a small descriptor limit.  Called by bench/run:

    limits.py HEXPRY32

The descriptor limit (ulimit -n 8, 10, 12) on 2 CPUs over a generated
tree of 2,000 small files and over /usr/share, against one CPU without a
limit: the target is at most 3 times the one-CPU run.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from timing import alternate, cpus, cpu_label, pinned, ratio

HEXPRY = os.path.abspath(sys.argv[1])
q = shlex.quote


def on(n, cmd):
    return "taskset -c %s %s" % (",".join(str(c) for c in cpus()[:n]), cmd)


def limited(n, cmd):
    return "sh -c %s" % q("ulimit -n %d && exec %s" % (n, cmd))


def descriptor_table(tree):
    print("| tree | ulimit -n, 2 CPUs | ms | 1 CPU, no limit, ms | ratio | target |")
    print("|---|---|---|---|---|---|")
    for name, top in (("2,000 small files", tree), ("/usr/share", "/usr/share")):
        search = "%s -d -s0D0A %s" % (q(HEXPRY), q(top + "/*"))
        cmds = {"one": on(1, search)}
        for n in (8, 10, 12):
            cmds["n%d" % n] = on(2, limited(n, search))
        got = alternate(cmds, rounds=5)
        for n in (8, 10, 12):
            r = ratio(got, "n%d" % n, "one")
            print("| %s | %d | %.1f | %.1f | %.2f | %s |" % (
                name, n, got["n%d" % n].wall * 1000, got["one"].wall * 1000, r,
                "met" if r <= 3 else "NOT met"))
    print()


def main():
    tmp = tempfile.mkdtemp(prefix="hexpry-limits-")
    try:
        for d in range(20):
            os.makedirs(os.path.join(tmp, "d%02d" % d))
            for f in range(100):
                with open(os.path.join(tmp, "d%02d" % d, "f%03d.bin" % f), "wb") as out:
                    out.write(b"\r\n")
        descriptor_table(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
