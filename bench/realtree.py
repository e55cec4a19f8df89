#!/usr/bin/env python3
"""Time hexpry32 against ripgrep on this system's own trees, at every CPU
count, with heavy output, with a cold page cache, and measure its peak
memory.  Called by bench/run:

    realtree.py HEXPRY32 DATADIR [FLOOR]

DATADIR holds heavy.bin from gendata.py (55,000,000 zero bytes: that
many offsets for the string 00).  FLOOR is bench/floor.c built: a reader
of each tree's files that does nothing else, timed at one CPU and at
every CPU to show what the machine itself costs as the CPUs grow.
"""
import os
import shlex
import subprocess
import sys

from timing import (alternate, can_drop_caches, cpu_label, cpus, machine, peak_kib, pinned,
                    ratio, say, targets, version)

HEXPRY = sys.argv[1]
DATA = sys.argv[2]
FLOOR = sys.argv[3] if len(sys.argv) > 3 and os.access(sys.argv[3], os.X_OK) else None
READ_BLOCK = 128 << 10  # as hexpry32 reads
q = shlex.quote

# tree, the string searched for, how the table names it
TREES = [
    ("/usr/share", b"Hello", "Hello"),
    ("/usr/include", b"zq8Xv3Kw", "absent zq8Xv3Kw"),
    ("/usr", bytes.fromhex("7F454C4602"), "7F 45 4C 46 02"),
]
COUNTS = [None, 1, 2, 4, 8]


def hexpry_cmd(tree, pat):
    return "%s -d -s%s %s" % (q(HEXPRY), pat.hex().upper(), q(tree + "/*"))


def rg_cmd(tree, pat):
    # every byte of these strings is ASCII, so -F takes them as they are
    return "rg --no-ignore -a -c -F %s %s" % (q(pat.decode("ascii")), q(tree))


def hexpry_files(cmd):
    """The files that a hexpry32 run reports: each is the line after a
    blank one."""
    lines = subprocess.run(shlex.split(cmd), capture_output=True).stdout.split(b"\n")
    return {lines[i + 1] for i in range(len(lines) - 1) if lines[i] == b""}


def rg_files(cmd):
    out = subprocess.run(shlex.split(cmd), capture_output=True).stdout
    return {line.rsplit(b":", 1)[0] for line in out.split(b"\n") if line}


def check_same_files(tree, pat):
    """Say where hexpry32 and rg disagree on which files hold the string."""
    ours, theirs = hexpry_files(hexpry_cmd(tree, pat)), rg_files(rg_cmd(tree, pat))
    if ours != theirs:
        only_ours, only_rg = sorted(ours - theirs), sorted(theirs - ours)
        say("  %s: %d files only hexpry32 reports, %d only rg (%s)" % (
            tree, len(only_ours), len(only_rg),
            b", ".join((only_ours + only_rg)[:4]).decode("utf-8", "replace")))
    return len(ours)


def file_list(tree):
    """A file naming every regular file below TREE that a search with -d
    reads (links are not followed), for the floor reader."""
    path = os.path.join(DATA, "files" + tree.replace("/", "-") + ".list")
    with open(path, "wb") as out:
        for top, dirs, files in os.walk(tree.encode()):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(top, name)
                if not os.path.islink(full):
                    out.write(full + b"\n")
    return path


def counts():
    """The CPU counts to run at: every CPU, then 1, 2, 4, 8 where there
    are that many."""
    n = len(cpus())
    return [c for c in COUNTS if c is None or c < n]


def trees():
    """Warm-cache times per tree and CPU count; returns tree -> count -> samples."""
    got = {}
    for tree, pat, _ in TREES:
        if not os.path.isdir(tree):
            say("no %s: skipped" % tree)
            continue
        found = check_same_files(tree, pat)
        say("timing: %s (%d files hold the string)" % (tree, found))
        got[tree] = {}
        listed = file_list(tree) if FLOOR else None
        for n in counts():
            say("  %s CPUs" % cpu_label(n))
            cmds = {"hexpry32": pinned(hexpry_cmd(tree, pat), n),
                    "rg": pinned(rg_cmd(tree, pat), n)}
            if listed and n in (None, 1):
                cmds["read only"] = pinned("%s %s %d" % (q(FLOOR), q(listed), READ_BLOCK), n)
            got[tree][n] = alternate(cmds, slow=2.0)
    return got


def heavy():
    """55 million offsets to /dev/null, every CPU and one, against cat | cat
    of the same output."""
    src = os.path.join(DATA, "heavy.bin")
    out = os.path.join(DATA, "heavy.out")
    cmd = "%s -s00 %s" % (q(HEXPRY), q(src))
    with open(out, "wb") as f:
        subprocess.run(shlex.split(cmd), stdout=f)
    say("timing: heavy output (%d MB)" % (os.path.getsize(out) // 1000000))
    cat = "sh -c %s" % q("cat %s | cat > /dev/null" % q(out))
    return alternate({"all CPUs": cmd, "1 CPU": pinned(cmd, 1), "cat | cat": cat},
                     output="null")


DROP = "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'"


def cold():
    """/usr/share with the page cache dropped before every run, or None
    where this machine does not allow it."""
    tree, pat, _ = TREES[0]
    if not can_drop_caches():
        return None
    say("timing: %s, cold page cache" % tree)
    return alternate({"hexpry32": hexpry_cmd(tree, pat), "rg": rg_cmd(tree, pat)},
                     rounds=3, warmup=0, prepare=DROP)


def main():
    got = trees()
    hv = heavy()
    cd = cold()
    say("measuring peak memory")
    mem = {}
    for tree, pat, _ in TREES:
        if tree == "/usr" and tree in got:
            for n in counts():
                mem["hexpry32 over /usr, %s CPUs" % cpu_label(n)] = peak_kib(
                    pinned(hexpry_cmd(tree, pat), n))
            mem["rg over /usr"] = peak_kib(rg_cmd(tree, pat))
    heavy_cmd = "%s -s00 %s" % (q(HEXPRY), q(os.path.join(DATA, "heavy.bin")))
    mem["hexpry32 over heavy.bin"] = peak_kib(heavy_cmd)
    mem["hexpry32 over heavy.bin, 1 CPU"] = peak_kib(pinned(heavy_cmd, 1))

    print(machine())
    print("  " + version(["rg", "--version"]) + ", " + version(["hyperfine", "--version"]))
    print()
    print("Real trees, page cache warm: median wall time of alternating runs;"
          " the ratio is the median of each round's hexpry32 / rg.")
    print()
    print("| tree, string | CPUs | hexpry32 ms | rg ms | hexpry32 / rg | target |")
    print("|---|---|---|---|---|---|")
    rows = []
    for tree, _, label in TREES:
        if tree not in got:
            continue
        for n, s in got[tree].items():
            r = ratio(s, "hexpry32", "rg")
            limit = 0.8 if n is None else 1.0
            print("| %s, %s | %s | %.1f | %.1f | %.2f | %.1f |" % (
                tree, label, cpu_label(n), s["hexpry32"].wall * 1000, s["rg"].wall * 1000, r, limit))
            rows.append(("`%s` on %s CPU%s: at most %.1f of rg" % (
                tree, cpu_label(n), "" if n == 1 else "s", limit), "%.3f" % r, r <= limit))
    print()
    print("Scaling: median wall time in ms at each CPU count; 2 vs 1 is the 2-CPU"
          " time over the 1-CPU time; CPU time is user + system with every CPU"
          " over that with one.  \"read only\" opens, reads (%d KiB at a time)"
          " and closes the same files with a thread per CPU and does nothing else"
          " (bench/floor.c): what reading alone costs as the CPUs grow." % (READ_BLOCK >> 10))
    print()
    labels = [cpu_label(n) for n in sorted(counts(), key=lambda c: c or 1 << 30)]
    print("| tree | tool | " + " | ".join(l + (" CPU" if l == "1" else " CPUs") for l in labels) + " | 2 vs 1 | CPU time all / 1 |")
    print("|---" * (len(labels) + 4) + "|")
    for tree, _, _ in TREES:
        if tree not in got:
            continue
        g = got[tree]
        order = sorted(g, key=lambda c: c or 1 << 30)
        for tool in ("hexpry32", "rg", "read only"):
            if tool not in g[None]:
                continue
            two = g[2][tool].wall / g[1][tool].wall if 2 in g and tool in g[2] else float("nan")
            cpu = g[None][tool].cpu / g[1][tool].cpu if 1 in g else float("nan")
            print("| %s | %s | %s | %s | %.2f |" % (
                tree, tool, " | ".join("%.1f" % (g[c][tool].wall * 1000) if tool in g[c] else "n/a"
                                       for c in order), "n/a" if two != two else "%.2f" % two, cpu))
            if tool == "hexpry32":
                rows.append(("`%s`: 2 CPUs no slower than 1" % tree, "%.3f" % two, two <= 1.0))
                floor = ""
                if "read only" in g[None] and 1 in g:
                    floor = " (read only %.3f)" % (g[None]["read only"].cpu / g[1]["read only"].cpu)
                rows.append(("`%s`: CPU time with every CPU at most 1.5 of one CPU's" % tree,
                             "%.3f%s" % (cpu, floor), cpu <= 1.5))
    print()
    all_one = ratio(hv, "all CPUs", "1 CPU")
    all_cat = ratio(hv, "all CPUs", "cat | cat")
    one_cat = ratio(hv, "1 CPU", "cat | cat")
    print("Heavy output, 55 million offsets to /dev/null (ms): every CPU %.1f, one CPU %.1f,"
          " `cat | cat` of the same output %.1f; every CPU / one %.2f, every CPU / cat %.2f,"
          " one CPU / cat %.2f" % (hv["all CPUs"].wall * 1000, hv["1 CPU"].wall * 1000,
                                   hv["cat | cat"].wall * 1000, all_one, all_cat, one_cat))
    rows.append(("heavy output: every CPU no slower than one", "%.3f" % all_one, all_one <= 1.0))
    rows.append(("heavy output with every CPU: at most 1.5 of `cat \\| cat`",
                 "%.3f (1 CPU %.3f)" % (all_cat, one_cat), all_cat <= 1.5))
    print()
    if cd is None:
        print("Cold page cache: skipped (this machine does not let /proc/sys/vm/drop_caches be written)")
    else:
        r = ratio(cd, "hexpry32", "rg")
        print("Cold page cache, /usr/share, every CPU (ms): hexpry32 %.1f, rg %.1f, ratio %.2f" % (
            cd["hexpry32"].wall * 1000, cd["rg"].wall * 1000, r))
        rows.append(("`/usr/share`, cold page cache: at most 1.0 of rg", "%.3f" % r, r <= 1.0))
    print()
    print("Peak memory (MiB): " + ", ".join("%s %.1f" % (k, v / 1024) for k, v in mem.items()))
    worst = max(v for k, v in mem.items() if k.startswith("hexpry32")) / 1024
    rows.append(("peak memory over /usr at every CPU count and the heavy-output file at most 32 MiB",
                 "%.1f MiB" % worst, worst <= 32))
    print()
    targets(rows)


if __name__ == "__main__":
    main()
