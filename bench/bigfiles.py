#!/usr/bin/env python3
"""Time hexpry32 over the inputs of long searches: a block device, a large
file with a cold page cache, a large cached file on one CPU and on five
(with the cache holding it in large pages, and in small ones), and the
100-byte string whose bytes are everywhere in the data; print the table
and the targets.  Called by bench/run:

    bigfiles.py HEXPRY32 DATADIR

Makes in DATADIR (kept between runs when bench/run is given --data) a
2 GiB and a 1 GiB file of random blocks and 256 MiB of the letter A, and
for each run a copy of the 2 GiB file, written afresh: the cache holds a
file written a page at a time mostly in small pages, and one read from
the disk mostly in large ones (2 MiB here), which the mapped scans
depend on; how much of each it holds so varies with the memory free.  The warm rows
read their file right before their batch, and say how much of it the
cache held in large pages.
The device is a loop device over the 1 GiB file, made for the run and
removed after it; the device and the cold rows need root (losetup, and
/proc/sys/vm/drop_caches) and are skipped without it.  A cold row drops
the whole page cache before every run, which slows everyone else on the
machine for a moment: those rows are few and short.
"""
import mmap
import os
import shlex
import subprocess
import sys

from timing import alternate, can_drop_caches, cpus, machine, pinned, ratio, say, targets, version

HEXPRY = sys.argv[1]
DATA = sys.argv[2]
q = shlex.quote
DROP = "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'"
# absent from the random data (checked below) and plain text for rg -F
ABSENT = b"zq8Xv3Kw"
PATHOLOGICAL = b"A" * 99 + b"B"


def make(name, size, block):
    """DATADIR/name of SIZE bytes: BLOCK repeated."""
    path = os.path.join(DATA, name)
    if not os.path.exists(path) or os.path.getsize(path) != size:
        say("making %s (%d MiB)" % (path, size >> 20))
        with open(path + ".tmp", "wb") as f:
            for _ in range(size // len(block)):
                f.write(block)
        os.rename(path + ".tmp", path)
    return path


def hexpry(pat, path, n=None):
    return pinned("%s -s%s %s" % (q(HEXPRY), pat.hex().upper(), q(path)), n)


def rg(pat, path, n=None):
    return pinned("rg -c -a -F -e %s %s" % (q(pat.decode()), q(path)), n)


def dd(path):
    return "dd if=%s of=/dev/null bs=1M" % q(path)


def large_share(path):
    """The share of PATH's cached pages held in large pages: those mapped
    whole when the file is mapped and brought in."""
    with open(path, "rb") as f:
        m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
        try:
            m.madvise(22)  # MADV_POPULATE_READ
        except OSError:
            pass
        held = 0
        for line in open("/proc/self/smaps_rollup"):
            if line.startswith("FilePmdMapped:"):
                held = int(line.split()[1]) << 10
        m.close()
    return held / os.path.getsize(path)


def read_through(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def loop_device(path):
    """A read-only loop device over PATH, or None."""
    if os.geteuid() != 0:
        return None
    run = subprocess.run(["losetup", "-f", "-r", "--show", path], capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 and run.stdout.strip() else None


def warm_few(big, rows, goals):
    """The 2 GiB file BIG on five CPUs against one, warm: as read again
    from the disk (mostly in large pages) and a copy just written (mostly
    in small ones, though what the cache makes of either varies with the
    machine's memory); the rows and targets are added to ROWS and GOALS."""
    few = min(5, len(cpus()))
    written = os.path.join(DATA, "long-2g-written.bin")
    # written a page at a time: larger writes may be cached in large pages
    with open(big, "rb") as src, open(written, "wb", buffering=0) as dst:
        while True:
            block = src.read(1 << 24)
            if not block:
                break
            for at in range(0, len(block), 4096):
                dst.write(block[at:at + 4096])
    try:
        for label, path in (("read from the disk", big), ("just written", written)):
            if path == big:
                # this file's pages only, read again from the disk
                with open(path, "rb") as f:
                    os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
            read_through(path)
            share = large_share(path)
            say("timing: 2 GiB file, warm, 1 and %d CPUs, %.0f %% in large pages"
                % (few, 100 * share))
            read_through(path)
            t = alternate({"hexpry32 1 CPU": hexpry(ABSENT, path, 1),
                           "hexpry32 %d CPUs" % few: hexpry(ABSENT, path, few)},
                          rounds=15, warmup=3)
            name = "2 GiB warm, %s (%.0f %% in large pages)" % (label, 100 * share)
            rows.append((name, t))
            wall = ratio(t, "hexpry32 %d CPUs" % few, "hexpry32 1 CPU")
            cpu = t["hexpry32 %d CPUs" % few].cpu / t["hexpry32 1 CPU"].cpu
            goals += [("2 GiB warm, %.0f %% in large pages, %d CPUs: wall at most 0.5"
                       " of 1 CPU's" % (100 * share, few), "%.3f" % wall, wall <= 0.5),
                      ("... CPU time at most 1.3 of 1 CPU's", "%.2f" % cpu, cpu <= 1.3)]
    finally:
        os.unlink(written)


def main():
    many = min(10, len(cpus()))
    rnd = os.urandom(1 << 20)
    while ABSENT in rnd + rnd[:len(ABSENT)]:
        rnd = os.urandom(1 << 20)
    big = make("long-2g.bin", 2 << 30, rnd)
    img = make("long-1g.bin", 1 << 30, rnd[::-1])
    aaa = make("long-a256.bin", 256 << 20, b"A" * (1 << 20))
    rows, goals = [], []

    dev = loop_device(img)
    try:
        if dev:
            say("timing: %s, a loop device over 1 GiB" % dev)
            t = alternate({"hexpry32 %d CPUs" % many: hexpry(ABSENT, dev, many),
                           "hexpry32 1 CPU": hexpry(ABSENT, dev, 1),
                           "dd bs=1M": dd(dev)})
            many_one = ratio(t, "hexpry32 %d CPUs" % many, "hexpry32 1 CPU")
            many_dd = ratio(t, "hexpry32 %d CPUs" % many, "dd bs=1M")
            rows.append(("1 GiB loop device", t))
            goals += [("loop device, %d CPUs: no slower than 1 CPU" % many,
                       "%.3f" % many_one, many_one <= 1.0),
                      ("loop device, %d CPUs: at most 1.2 of `dd bs=1M`" % many,
                       "%.3f" % many_dd, many_dd <= 1.2)]
        else:
            print("Loop device: skipped (losetup needs root)")
    finally:
        if dev:
            subprocess.run(["losetup", "-d", dev])

    if can_drop_caches():
        say("timing: 2 GiB file, page cache dropped before each run")
        t = alternate({"hexpry32 %d CPUs" % many: hexpry(ABSENT, big, many),
                       "dd bs=1M": dd(big)}, rounds=3, warmup=0, prepare=DROP)
        wall = ratio(t, "hexpry32 %d CPUs" % many, "dd bs=1M")
        cpu = t["hexpry32 %d CPUs" % many].cpu / t["dd bs=1M"].cpu
        rows.append(("2 GiB file, cold", t))
        goals += [("2 GiB cold, %d CPUs: wall at most 1.1 of `dd bs=1M`" % many,
                   "%.3f" % wall, wall <= 1.1),
                  ("... CPU time at most 3 of dd's", "%.2f" % cpu, cpu <= 3.0)]
    else:
        print("Cold page cache: skipped (/proc/sys/vm/drop_caches cannot be written)")

    say("timing: 2 GiB file, warm, 1 CPU")
    t = alternate({"hexpry32 1 CPU": hexpry(ABSENT, big, 1), "rg 1 CPU": rg(ABSENT, big, 1)})
    warm = ratio(t, "hexpry32 1 CPU", "rg 1 CPU")
    rows.append(("2 GiB file, warm", t))
    goals.append(("2 GiB warm, 1 CPU: at most 1.0 of `rg -c -a -F`", "%.3f" % warm, warm <= 1.0))

    warm_few(big, rows, goals)

    say("timing: 256 MiB of A, 99 A and a B, 1 CPU")
    t = alternate({"hexpry32 1 CPU": hexpry(PATHOLOGICAL, aaa, 1),
                   "rg 1 CPU": rg(PATHOLOGICAL, aaa, 1)}, rounds=9)
    patho = ratio(t, "hexpry32 1 CPU", "rg 1 CPU")
    rows.append(("256 MiB of A, 99 A + B", t))
    goals.append(("256 MiB of A / 99 A + B, 1 CPU: at most 1.0 of rg", "%.3f" % patho,
                  patho <= 1.0))

    print(machine())
    for line in (["rg", "--version"], ["dd", "--version"]):
        print("  " + version(line))
    print()
    print("Median wall and CPU (user + system) time of alternating runs in ms;"
          " the cold row drops the page cache before every run.")
    print()
    print("| input | command | wall ms | CPU ms |")
    print("|---|---|---|---|")
    for name, t in rows:
        for cmd, s in t.items():
            print("| %s | %s | %.1f | %.1f |" % (name, cmd, s.wall * 1000, s.cpu * 1000))
    print()
    targets(goals)


if __name__ == "__main__":
    main()
