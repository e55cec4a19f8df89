#!/usr/bin/env python3
"""Time hexpry32 over files named one by one, as scripts and `xargs` name
them, against GNU grep and ripgrep; `-d` over 8,000 exact names of one
folder, as the shell expands `-d folder/*`, with and without subfolders;
the Win32 exe under Wine with every CPU against one.  Called by bench/run:

    named.py HEXPRY32 DATADIR [EXE]

EXE is hexpry32.exe (empty: the Wine row is left out), run over
DATADIR/tree from gendata.py.  Every run
is on at most 10 CPUs, the output going to a pipe.
"""
import os
import random
import shlex
import subprocess
import sys

from timing import alternate, cpus, machine, peak_kib, ratio, say, targets, version

HEXPRY = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
EXE = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
q = shlex.quote

NEEDLE = b"NEEDLE42"
HEX = "-s" + NEEDLE.hex().upper()
MOST_CPUS = 10
WORDS = [b"alpha", b"beta", b"gamma", b"delta", b"log", b"entry", b"value", b"12345",
         b"error", b"ok"]


def on(n, cmd):
    """CMD on the first N CPUs this process may use."""
    mine = cpus()[:n]
    return "taskset -c %s %s" % (",".join(str(c) for c in mine), cmd)


def small_text(rng):
    """200 bytes to 4 KB of words and line ends; every 97th file holds the
    needle once."""
    size = rng.randint(200, 4000)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
        if rng.random() < 0.1:
            out += b"\n"
    return out


def make_folder(path, count):
    done = os.path.join(path, ".made")
    if os.path.exists(done):
        return
    say("making %s (%d files)" % (path, count))
    os.makedirs(path, exist_ok=True)
    rng = random.Random(count)
    for i in range(count):
        data = small_text(rng)
        if i % 97 == 0:
            data += NEEDLE + b"\n"
        with open(os.path.join(path, "file%06d.txt" % i), "wb") as f:
            f.write(data)
    open(done, "w").close()


def make_subfolders(path, count, files):
    """COUNT subfolders of PATH (made by make_folder) holding FILES files
    each, named as files of PATH are, so that the names typed are found
    below too."""
    done = os.path.join(path, ".made-dirs")
    if os.path.exists(done):
        return
    say("making %d subfolders of %s" % (count, path))
    rng = random.Random(count)
    tops = sorted(n for n in os.listdir(path) if not n.startswith("."))
    for d in range(count):
        sub = os.path.join(path, "dir%03d" % d)
        os.makedirs(sub, exist_ok=True)
        for i in range(files):
            with open(os.path.join(sub, rng.choice(tops)), "wb") as f:
                f.write(small_text(rng))
    open(done, "w").close()


def make_data():
    root = os.path.join(DATA, "named")
    os.makedirs(root, exist_ok=True)
    one = os.path.join(root, "one4k.bin")
    if not os.path.exists(one):
        with open(one, "wb") as f:
            f.write(random.Random(4).randbytes(4096))
    make_folder(os.path.join(root, "small100"), 100)
    make_folder(os.path.join(root, "f20k"), 20000)
    make_folder(os.path.join(root, "f100k"), 100000)
    make_folder(os.path.join(root, "f20kdirs"), 20000)
    make_subfolders(os.path.join(root, "f20kdirs"), 300, 20)
    return root


def run_small(root):
    """One-shot runs, hyperfine -N, 150 alternating rounds, in ROOT: the
    names are short, so that every round of the 100 files fits one
    hyperfine command line."""
    os.chdir(root)
    hundred = " ".join("small100/" + n for n in sorted(os.listdir("small100"))
                       if not n.startswith("."))
    works = [
        ("one 4 KiB file", "one4k.bin"),
        ("a missing file", "missing.bin"),
        ("100 small named files", hundred),
        ("one name in a 20,000-file folder", "f20k/file010000.txt"),
    ]
    got = []
    for work, files in works:
        say("timing: %s" % work)
        cmds = {"hexpry32": on(MOST_CPUS, "%s %s %s" % (q(HEXPRY), HEX, files)),
                "grep": on(MOST_CPUS, "grep -c -F %s %s" % (NEEDLE.decode(), files))}
        got.append((work, alternate(cmds, rounds=150, warmup=5)))
    return got


def xargs(folder, cmd):
    return on(MOST_CPUS, "sh -c %s" % q("cd %s && ls | xargs %s" % (q(folder), cmd)))


def run_xargs(root):
    f20k, f100k = os.path.join(root, "f20k"), os.path.join(root, "f100k")
    ours = "%s %s" % (q(HEXPRY), HEX)
    say("timing: ls | xargs over 20,000 files")
    twenty = alternate({"hexpry32": xargs(f20k, ours),
                        "rg": xargs(f20k, "rg -c -F %s" % NEEDLE.decode()),
                        "grep": xargs(f20k, "grep -c -F %s" % NEEDLE.decode())}, rounds=15)
    say("timing: ls | xargs over 100,000 files against 20,000")
    hundred = alternate({"100k": xargs(f100k, ours), "20k": xargs(f20k, ours),
                         "rg 100k": xargs(f100k, "rg -c -F %s" % NEEDLE.decode())}, rounds=7)
    return twenty, hundred


EXACT_NAMES = 8000


def run_exact(root):
    """-d over the first 8,000 names of a 20,000-file folder, flat and with
    300 subfolders of 20 files below it (each name looked for in all of
    them), one process each; grep -c over the same names as a floor.  The
    names are read from a file by the shell, as a command line that long
    cannot be one word."""
    os.chdir(root)
    cmds = {}
    for folder in ("f20k", "f20kdirs"):
        names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
        names = [folder + "/" + n for n in names if os.path.isfile(os.path.join(folder, n))]
        listed = os.path.join(root, "%s.names" % folder)
        with open(listed, "w") as f:
            f.write("\n".join(names[:EXACT_NAMES]) + "\n")
        shell = "cd %s && exec %%s $(cat %s)" % (q(root), q(listed))
        cmds[folder] = on(MOST_CPUS, "sh -c %s" % q(shell % ("%s %s -d" % (q(HEXPRY), HEX))))
        if folder == "f20k":
            cmds["grep"] = on(MOST_CPUS, "sh -c %s" % q(shell % ("grep -c -F %s" % NEEDLE.decode())))
    say("timing: -d over {:,} exact names, flat and with subfolders".format(EXACT_NAMES))
    got = alternate(cmds, rounds=5, warmup=1)
    return got, peak_kib(cmds["f20kdirs"])


def run_wine():
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                         "hexpry-bench")
    os.environ.update({"WINEPREFIX": os.path.join(cache, "wine"), "WINEARCH": "win32",
                       "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(var, None)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.makedirs(cache, exist_ok=True)
    subprocess.run(["wine", "wineboot", "--init"], **quiet)
    subprocess.run(["wineserver", "-w"])
    subprocess.run(["wineserver", "-p"], check=True)
    try:
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
        tree = "Z:" + os.path.abspath(os.path.join(DATA, "tree")).replace("/", "\\") + "\\*"
        cmd = "wine %s -d -s0123456789ABCDEF %s" % (q(EXE), q(tree))
        say("timing: Wine, 10,000-file tree, every CPU and one")
        return alternate({"every": on(MOST_CPUS, cmd), "one": on(1, cmd)}, rounds=7)
    finally:
        subprocess.run(["wineserver", "-k"])


def main():
    root = make_data()
    small = run_small(root)
    twenty, hundred = run_xargs(root)
    exact, exact_rss = run_exact(root)
    wine = run_wine() if EXE else None

    print(machine())
    print("  " + version(["grep", "--version"]) + "; " + version(["rg", "--version"]))
    print()
    print("On the first %d CPUs (taskset), output to a pipe; median wall time of"
          " alternating runs in ms, a ratio the median of each round's pair." % MOST_CPUS)
    print()
    rows = []
    print("| work (hyperfine -N, 150 rounds) | hexpry32 ms | grep -c -F ms | hexpry32 / grep |")
    print("|---|---|---|---|")
    for work, r in small:
        x = ratio(r, "hexpry32", "grep")
        print("| %s | %.2f | %.2f | %.3f |" % (
            work, r["hexpry32"].wall * 1000, r["grep"].wall * 1000, x))
        rows.append(("%s: at most 1.0 of grep -c -F" % work, "%.3f" % x, x <= 1.0))
    print()
    print("| `ls \\| xargs ...` | ms | hexpry32 / it |")
    print("|---|---|---|")
    for name in ("hexpry32", "rg", "grep"):
        print("| %s, 20,000 files | %.1f | %.3f |" % (
            {"hexpry32": "hexpry32 -s...", "rg": "rg -c -F", "grep": "grep -c -F"}[name],
            twenty[name].wall * 1000, ratio(twenty, "hexpry32", name)))
    print("| hexpry32 -s..., 100,000 files | %.1f | |" % (hundred["100k"].wall * 1000))
    print("| rg -c -F, 100,000 files | %.1f | %.3f |" % (
        hundred["rg 100k"].wall * 1000, ratio(hundred, "100k", "rg 100k")))
    for peer in ("rg", "grep"):
        x = ratio(twenty, "hexpry32", peer)
        rows.append(("`ls | xargs` over 20,000 files: at most 1.0 of xargs %s -c -F" % peer,
                     "%.3f" % x, x <= 1.0))
    x = ratio(hundred, "100k", "20k")
    rows.append(("`ls | xargs` over 100,000 files: at most 6 times the 20,000 files' time",
                 "%.2f" % x, x <= 6))
    print()
    print("| `-d` over {:,} exact names, one process | ms | hexpry32 / grep -c |".format(EXACT_NAMES))
    print("|---|---|---|")
    print("| hexpry32, flat 20,000-file folder | %.1f | %.1f |" % (
        exact["f20k"].wall * 1000, ratio(exact, "f20k", "grep")))
    print("| hexpry32, the same with 300 subfolders of 20 files | %.1f | %.1f |" % (
        exact["f20kdirs"].wall * 1000, ratio(exact, "f20kdirs", "grep")))
    print("| grep -c -F, the names alone (no descent) | %.1f | |" % (exact["grep"].wall * 1000))
    print()
    print("Peak RSS of `-d` over the names with subfolders: %.1f MiB." % (exact_rss / 1024))
    x = exact["f20k"].wall
    rows.append(("-d over {:,} exact names of a flat 20,000-file folder: at most 0.2 s".format(
                 EXACT_NAMES), "%.3f s" % x, x <= 0.2))
    rows.append(("-d over the names with subfolders: peak RSS at most 32 MiB",
                 "%.1f MiB" % (exact_rss / 1024), exact_rss <= 32 * 1024))
    if wine:
        print()
        x = ratio(wine, "every", "one")
        print("Wine, `hexpry32.exe -d` over the 10,000-file tree: %.1f ms on %d CPUs, %.1f ms"
              " on one, ratio %.3f." % (wine["every"].wall * 1000, MOST_CPUS,
                                       wine["one"].wall * 1000, x))
        rows.append(("Wine, 10,000-file tree: %d CPUs at most 1.0 of one" % MOST_CPUS,
                     "%.3f" % x, x <= 1.0))
    print()
    targets(rows)


main()
