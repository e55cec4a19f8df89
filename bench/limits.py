#!/usr/bin/env python3
"""Time hexpry32 under a small descriptor limit, and against the program
built from BASE over the real trees.  Called by bench/run:

    limits.py HEXPRY32 [BASE]

The first table is the descriptor limit (ulimit -n 8, 10, 12) on 2 CPUs
over a generated tree of 2,000 small files and over /usr/share, against
one CPU without a limit: the target is at most 3 times the one-CPU run.
The second is today's program against BASE (the commit before the work
on the process's limits: the descriptor count, the folder check and the
link-proof opens on every file and folder) over /usr/share and
/usr/include on 1 and on every CPU, each pair checked for the same bytes.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from timing import alternate, cpus, cpu_label, pinned, ratio

HEXPRY = os.path.abspath(sys.argv[1])
BASE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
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


def same_bytes(a, b):
    return subprocess.run(a, shell=True, capture_output=True).stdout == \
        subprocess.run(b, shell=True, capture_output=True).stdout


def base_table():
    print("| tree, string | CPUs | today ms | base ms | today / base (wall) | "
          "today / base (CPU time) | same bytes |")
    print("|---|---|---|---|---|---|---|")
    for top, hexs, label in (("/usr/share", "48656C6C6F", "Hello"),
                             ("/usr/include", "7A71385876334B77", "absent zq8Xv3Kw")):
        for n in (1, None):
            args = " -d -s%s %s" % (hexs, q(top + "/*"))
            cmds = {"today": pinned(q(HEXPRY) + args, n), "base": pinned(q(BASE) + args, n)}
            got = alternate(cmds, rounds=11)
            print("| %s, %s | %s | %.1f | %.1f | %.3f | %.3f | %s |" % (
                top, label, cpu_label(n), got["today"].wall * 1000, got["base"].wall * 1000,
                ratio(got, "today", "base"), got["today"].cpu / got["base"].cpu,
                "yes" if same_bytes(cmds["today"], cmds["base"]) else "NO"))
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
    if BASE:
        base_table()


if __name__ == "__main__":
    main()
