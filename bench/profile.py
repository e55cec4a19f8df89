#!/usr/bin/env python3
"""Where hexpry32's time goes over /usr/share: perf's flat profile (by
symbol and by thread) with every CPU and with 2 CPUs, and strace's count
of system calls beside ripgrep's.  Called by bench/run:

    profile.py HEXPRY32 [TREE [HEXSTRING]]
"""
import os
import shlex
import subprocess
import sys
import tempfile

from timing import pinned, say

HEXPRY = sys.argv[1]
TREE = sys.argv[2] if len(sys.argv) > 2 else "/usr/share"
HEX = sys.argv[3] if len(sys.argv) > 3 else "48656C6C6F"
TOP = 25


def perf(cmd, title):
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "perf.data")
        with open(os.devnull, "wb") as null:
            # one warm run, so that the profile is of a warm page cache
            subprocess.run(shlex.split(cmd), stdout=null, stderr=null)
            subprocess.run(["perf", "record", "-q", "-F", "4999", "-o", data, "--"] +
                           shlex.split(cmd), stdout=subprocess.PIPE, stderr=null)
        for sort, what in (("dso,sym", "by symbol"), ("pid", "by thread")):
            out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                  "--sort", sort], capture_output=True, text=True).stdout
            lines = [l for l in out.splitlines() if l.strip() and not l.startswith("#")]
            print("#### %s, %s" % (title, what))
            print()
            print("```")
            print("\n".join(lines[:TOP]))
            print("```")
            print()


def strace(cmd, title):
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        with open(os.devnull, "wb") as null:
            subprocess.run(["strace", "-c", "-f", "-o", out.name] + shlex.split(cmd),
                           stdout=subprocess.PIPE, stderr=null)
        lines = open(out.name).read().splitlines()
    print("#### strace -c -f, %s" % title)
    print()
    print("```")
    print("\n".join(lines[:TOP - 5] + ([lines[-2], lines[-1]] if len(lines) > TOP - 5 else [])))
    print("```")
    print()


def main():
    q = shlex.quote
    cmd = "%s -d -s%s %s" % (q(HEXPRY), HEX, q(TREE + "/*"))
    rg = "rg --no-ignore -a -c -F %s %s" % (q(bytes.fromhex(HEX).decode("latin-1")), q(TREE))
    say("profiling: %s" % cmd)
    print("### Profile of `hexpry32 -d -s%s '%s/*'`" % (HEX, TREE))
    print()
    perf(cmd, "every CPU")
    perf(pinned(cmd, 2), "2 CPUs")
    strace(cmd, "hexpry32, every CPU")
    strace(rg, "rg, every CPU")


if __name__ == "__main__":
    main()
