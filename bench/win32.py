#!/usr/bin/env python3
"""Time hexpry32.exe under Wine against the native program, and on its
own over a tree and to a console.  Called by bench/run:

    win32.py HEXPRY32 EXE DATADIR

DATADIR holds random.bin, tree and lines.bin from gendata.py.  Wine runs in a
prefix of its own under the bench cache, with its server kept running for
the whole section so that no run pays for starting it.
"""
import os
import shlex
import shutil
import subprocess
import sys

from timing import alternate, machine, ratio, say, targets, version

NATIVE, EXE, DATA = sys.argv[1:4]
q = shlex.quote
P8 = "-s0123456789ABCDEF"


def winpath(path):
    """The Wine name of a POSIX path: the drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(exe, *args):
    return " ".join(["wine", q(exe)] + [q(a) for a in args])


def console(exe, *args):
    """A run whose standard output is a terminal: script gives Wine a pty."""
    return "script -qec %s /dev/null" % q(wine(exe, *args))


def main():
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                         "hexpry-bench")
    os.environ.update({"WINEPREFIX": os.path.join(cache, "wine"), "WINEARCH": "win32",
                       "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(var, None)
    os.makedirs(cache, exist_ok=True)
    say("starting Wine (the first time, it makes its prefix)")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "wineboot", "--init"], **quiet)
    subprocess.run(["wineserver", "-w"])
    # a persistent server spares every run the server's start-up; the first
    # program run starts the system's services, once
    subprocess.run(["wineserver", "-p"], check=True)
    try:
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
        report(run())
    finally:
        subprocess.run(["wineserver", "-k"])


def run():
    rnd = os.path.join(DATA, "random.bin")
    tree = os.path.join(DATA, "tree")
    lines = os.path.join(DATA, "lines.bin")
    got = {}
    empty = os.path.join(DATA, "empty.bin")
    open(empty, "wb").close()
    say("timing: Wine's start-up (the exe over an empty file)")
    got["start"] = alternate({"exe": wine(EXE, P8, winpath(empty))}, rounds=10)
    say("timing: 1 GiB random, absent 8-byte string, every CPU")
    got["random"] = alternate({"exe": wine(EXE, P8, winpath(rnd)),
                               "native": "%s %s %s" % (q(NATIVE), P8, q(rnd))})
    say("timing: 4 Mi offsets to a file")
    out = os.path.join(DATA, "win32-offsets.out")
    got["offsets"] = alternate({"exe": wine(EXE, "-sE9", winpath(rnd)),
                                "native": "%s -sE9 %s" % (q(NATIVE), q(rnd))}, output=out)
    say("timing: 10,000-file tree with -d")
    got["tree"] = alternate({"exe": wine(EXE, "-d", P8, winpath(tree) + "\\*")}, rounds=3)
    say("timing: 10,000 report lines to a console")
    # a console shows the progress line, so two runs' bytes differ
    got["console"] = alternate({"exe": console(EXE, "-s00", winpath(lines))},
                               rounds=3, warmup=0, same=False)
    return got


# section, the work, the peer's name in got, how the peer is called,
# the target as text, and whether a ratio (hexpry32.exe / peer) meets it
WORK = [
    ("random", "1 GiB random, absent 8-byte, every CPU", "native", "native hexpry32",
     "at most 1.5", lambda x: x <= 1.5),
    ("offsets", "4 Mi offsets to a file", "native", "native hexpry32",
     "at most 2", lambda x: x <= 2),
]
LINES = 10002  # the console run prints a blank line, the path, 10,000 offsets


def report(got):
    print(machine())
    cxx = "i686-w64-mingw32-g++-posix" if shutil.which("i686-w64-mingw32-g++-posix") else "i686-w64-mingw32-g++"
    print("  " + version(["wine", "--version"]) + "; " + version([cxx, "--version"]))
    print()
    print("Under Wine, median wall time of alternating runs in ms; a ratio is the"
          " median of each round's hexpry32.exe / peer.")
    print()
    start = got["start"]["exe"].wall
    print("Wine's start-up, the exe over an empty file: %.1f ms; the last column leaves it out"
          " of the exe's time (for orientation: the targets count it)." % (start * 1000))
    print()
    print("| work | hexpry32.exe ms | peer | peer ms | ratio | target | ratio less start-up |")
    print("|---|---|---|---|---|---|---|")
    rows = []
    for key, work, peer, called, target, met in WORK:
        if key not in got:
            continue
        r = got[key]
        x = ratio(r, "exe", peer)
        print("| %s | %.1f | %s | %.1f | %.3f | %s | %.3f |" % (
            work, r["exe"].wall * 1000, called, r[peer].wall * 1000, x, target,
            ratio(r, "exe", peer, start)))
        rows.append(("%s: %s of the %s" % (work, target, called), "%.3f" % x, met(x)))
    print()
    print("The exe alone: the 10,000-file tree with `-d` %.1f ms; 10,000 report lines to a "
          "console (a pty) %.0f lines/s." % (got["tree"]["exe"].wall * 1000,
                                            LINES / got["console"]["exe"].wall))
    print()
    targets(rows)


if __name__ == "__main__":
    main()
