#!/usr/bin/env python3
"""Time hexpry32 against the program of an older commit and against
ripgrep over this system's trees with the page cache dropped before every
run, with the device's reads in flight sampled through each run.  Called
by bench/run:

    cold.py NEW OLD [--trees DIR,...] [--cpus N,...] [--rounds N]

NEW and OLD are two hexpry32 programs (OLD may be empty: its column is
left out).  --cpus takes counts and "all" (default 1,4,all), --trees
the trees (default /usr/share,/usr), --rounds the alternating rounds
(default 7).  Needs root: the cache is dropped with
`sync; echo 3 > /proc/sys/vm/drop_caches`.

Every run is checked cold by the sectors its device read (from
/proc/diskstats): a run that read less than 90 % of the bytes its tree
holds on disk was partly served from the cache and is left out of the
ratios.  Reads in flight are sampled from the device's
/sys/dev/block/M:m/inflight every 2 ms, with no tracer.  A ratio is the
median of each round's ratio, the commands taking turns (NEW OLD rg, NEW
OLD rg, ...) so that other work on the disk falls on all of them alike.
"""
import argparse
import hashlib
import json
import os
import shlex
import statistics
import subprocess
import sys
import threading
import time

from timing import cpu_label, cpus, machine, pinned, say, targets, version

q = shlex.quote
PATTERNS = {"/usr/share": b"Hello", "/usr": bytes.fromhex("7F454C4602"),
            "/usr/include": b"zq8Xv3Kw"}
SAMPLE_S = 0.002
COLD_SHARE = 0.90
TENTHS = 10


def hexpry_cmd(exe, tree):
    pat = PATTERNS.get(tree, b"Hello")
    return "%s -d -s%s %s" % (q(exe), pat.hex().upper(), q(tree + "/*"))


def rg_cmd(tree):
    # rg's own defaults otherwise: hidden files are left out, links not
    # followed; -c keeps its output as small as hexpry32's
    pat = PATTERNS.get(tree, b"Hello")
    return "rg --no-ignore -a -c -F %s %s" % (q(pat.decode("latin-1")), q(tree))


class Device:
    """The block device a tree lives on: its sectors read so far and its
    reads in flight now."""

    def __init__(self, tree):
        st = os.stat(tree)
        self.major, self.minor = os.major(st.st_dev), os.minor(st.st_dev)
        sysdir = "/sys/dev/block/%d:%d" % (self.major, self.minor)
        if not os.path.exists(sysdir):
            raise SystemExit("cold.py: %s is on no block device (%d:%d)" % (
                tree, self.major, self.minor))
        self.name = os.path.basename(os.path.realpath(sysdir))
        # a partition's own figures are kept; fio reads the whole disk
        disk = os.path.realpath(sysdir)
        if os.path.exists(os.path.join(disk, "partition")):
            disk = os.path.dirname(disk)
        self.disk = "/dev/" + os.path.basename(disk)
        self.inflight_fd = os.open(os.path.join(sysdir, "inflight"), os.O_RDONLY)
        rot = os.path.join(disk, "queue", "rotational")
        self.rotational = open(rot).read().strip() == "1" if os.path.exists(rot) else None

    def sectors_read(self):
        return self.reads_done()[1]

    def reads_done(self):
        """Reads completed and sectors read so far."""
        with open("/proc/diskstats") as f:
            for line in f:
                v = line.split()
                if int(v[0]) == self.major and int(v[1]) == self.minor:
                    return int(v[3]), int(v[5])
        raise SystemExit("cold.py: %s is not in /proc/diskstats" % self.name)

    def reads_in_flight(self):
        return int(os.pread(self.inflight_fd, 64, 0).split()[0])


def tree_bytes(tree):
    """Files and the bytes they hold on disk below TREE (links not
    followed; a sparse file counts what it has allocated, a small one
    its size): what a cold search must read, at the least."""
    files = total = 0
    for top, dirs, names in os.walk(tree):
        for name in names:
            try:
                st = os.lstat(os.path.join(top, name))
            except OSError:
                continue
            if (st.st_mode & 0o170000) == 0o100000:
                files += 1
                total += min(st.st_size, st.st_blocks * 512)
    return files, total


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


class Run:
    def __init__(self, wall, cpu, read, reads, samples, digest, status):
        self.wall, self.cpu, self.read, self.samples = wall, cpu, read, samples
        self.reads = reads  # the device's reads completed: merged requests
        self.digest, self.status = digest, status

    def read_size(self):
        """The average read the device was sent, in KiB."""
        return self.read / 1024 / self.reads if self.reads else 0.0

    def inflight(self):
        return statistics.mean(self.samples) if self.samples else 0.0

    def tenths(self):
        """The average reads in flight in each tenth of the run."""
        n = len(self.samples)
        if n < TENTHS:
            return [self.inflight()] * TENTHS
        return [statistics.mean(self.samples[i * n // TENTHS:(i + 1) * n // TENTHS])
                for i in range(TENTHS)]


def cold_run(cmd, dev):
    """One run of CMD from a dropped cache, its output read from a pipe."""
    drop_caches()
    time.sleep(0.2)  # the drop's own write-back settles before the clock starts
    samples, stop = [], threading.Event()

    def sample():
        while not stop.is_set():
            samples.append(dev.reads_in_flight())
            time.sleep(SAMPLE_S)

    reads_before, before = dev.reads_done()
    sampler = threading.Thread(target=sample)
    start = time.monotonic()
    p = subprocess.Popen(shlex.split(cmd), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sampler.start()
    digest = hashlib.sha256()
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        digest.update(chunk)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    stop.set()
    sampler.join()
    reads_after, after = dev.reads_done()
    return Run(wall, usage.ru_utime + usage.ru_stime, (after - before) * 512,
               reads_after - reads_before, samples, digest.hexdigest(), p.returncode)


FIO_FILE = "/tmp/hexpry-bench/fio-4g.bin"


# (read size, depth): 4 KiB reads at depth 1, 16 and 64, and 32 KiB reads
# at 64, the average read of a cold walk once the device merges
# neighbouring files: where the device's queue holds fewer such reads than
# asked (a virtio ring of descriptors, one per page and two per read), its
# reads in flight show the most a walk can keep there
FIO_RUNS = ((4, 1), (4, 16), (4, 64), (32, 64))


def fio_figures(dev):
    """The device's random reads a second for each of FIO_RUNS, read-only
    and past the cache (O_DIRECT), 5 s each, with its reads in flight
    sampled as a cold run's are: over the whole disk where it may be
    opened, else over a 4 GiB file on the same file system (made once and
    kept, as laying it out takes a while)."""
    disk = dev.disk
    target = ["--filename=" + disk, "--readonly"]
    if not os.access(disk, os.R_OK) or subprocess.run(
            ["sh", "-c", "exec 3<" + q(disk)], capture_output=True).returncode:
        os.makedirs(os.path.dirname(FIO_FILE), exist_ok=True)
        target = ["--filename=" + FIO_FILE, "--size=4g"]
    rows = []
    for kib, depth in FIO_RUNS:
        say("fio: %s, %d KiB, depth %d" % (target[0].split("=", 1)[1], kib, depth))
        samples, stop = [], threading.Event()

        def sample():
            time.sleep(1)  # past fio's start
            while not stop.is_set():
                samples.append(dev.reads_in_flight())
                time.sleep(SAMPLE_S)

        sampler = threading.Thread(target=sample)
        sampler.start()
        out = subprocess.run(
            ["fio", "--name=cold", "--direct=1", "--rw=randread", "--bs=%dk" % kib,
             "--ioengine=libaio", "--iodepth=%d" % depth, "--runtime=5", "--time_based",
             "--output-format=json"] + target, capture_output=True, text=True)
        stop.set()
        sampler.join()
        flight = (statistics.mean(samples), max(samples)) if samples else (0.0, 0)
        try:
            job = json.loads(out.stdout[out.stdout.index("{"):])["jobs"][0]
        except (ValueError, KeyError, IndexError):
            job = {"error": 1}
        if out.returncode or job.get("error"):
            rows.append((kib, depth, None, None, flight))
            continue
        rows.append((kib, depth, job["read"]["iops"], job["read"]["clat_ns"]["mean"] / 1000,
                     flight))
    return target[0].split("=", 1)[1], rows


def median_ratio(runs, a, b):
    """The median over the rounds where both runs were cold of A's wall
    time over B's, and how many rounds that is."""
    pairs = [(x[a].wall / x[b].wall) for x in runs if x[a].cold and x[b].cold]
    return (statistics.median(pairs) if pairs else float("nan")), len(pairs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("new")
    ap.add_argument("old")
    ap.add_argument("--trees", default="/usr/share,/usr")
    ap.add_argument("--cpus", default="1,4,all")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--old-name", default="old")
    ap.add_argument("--new-name", default="new")
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("cold.py: dropping the page cache needs root")
    counts = [None if c == "all" else int(c) for c in args.cpus.split(",")]
    counts = [c for c in counts if c is None or c < len(cpus())] or [None]
    trees = [t for t in args.trees.split(",") if os.path.isdir(t)]
    new = args.new_name
    tools = {new: lambda t: hexpry_cmd(args.new, t)}
    if args.old:
        tools[args.old_name] = lambda t: hexpry_cmd(args.old, t)
    if subprocess.run(["sh", "-c", "command -v rg"], capture_output=True).returncode == 0:
        tools["rg"] = rg_cmd
    oldname = args.old_name if args.old else None

    fio_on, fio = (fio_figures(Device(trees[0])) if trees and subprocess.run(
        ["sh", "-c", "command -v fio"], capture_output=True).returncode == 0 else (None, []))

    print(machine())
    print("  " + version(["rg", "--version"]) + "; CPUs measured: "
          + ",".join(str(c) for c in cpus()))
    print()
    if fio:
        print("The device's own figures (fio over %s: random reads, O_DIRECT, 5 s each; "
              "reads in flight sampled from the device as in the cold runs):" % fio_on)
        print()
        print("| read KiB | depth asked | reads/s | mean latency µs | reads in flight |")
        print("|---|---|---|---|---|")
        for kib, depth, iops, lat, (mean, most) in fio:
            print("| %d | %d | %s | %s | %.1f (at most %d) |" % (
                kib, depth, "failed" if iops is None else "%.0f" % iops,
                "-" if lat is None else "%.0f" % lat, mean, most))
        print()

    others = [o for o in (oldname, "rg") if o in tools]
    found = {}
    for tree in trees:
        dev = Device(tree)
        files, need = tree_bytes(tree)
        say("cold: %s, %d files, %.2f GB on disk (%s%s)" % (
            tree, files, need / 1e9, dev.name,
            ", rotational" if dev.rotational else ""))
        print("#### %s cold: %d files, %.2f GB on disk, device %s%s" % (
            tree, files, need / 1e9, dev.name, " (rotational)" if dev.rotational else ""))
        print()
        print("Median wall and CPU time of %d alternating cold rounds; a run counts as cold "
              "when its device read at least %d %% of those bytes. Reads in flight: the "
              "average of samples every %d ms through the run (the median run's), then "
              "the average in each tenth of that run; KiB a read: the bytes its device "
              "read over the reads it completed (neighbouring files merged into one)." % (
                  args.rounds, COLD_SHARE * 100, SAMPLE_S * 1000))
        print()
        print("| CPUs | tool | wall s | CPU s | GB read | KiB a read | cold runs | reads in flight "
              "| in flight by tenths |")
        print("|---|---|---|---|---|---|---|---|---|")
        ratios = []
        for n in counts:
            rounds = []
            for r in range(args.rounds):
                got = {}
                for name, make in tools.items():
                    say("  %s CPUs, round %d, %s" % (cpu_label(n), r + 1, name))
                    run = cold_run(pinned(make(tree), n), dev)
                    run.cold = run.read >= COLD_SHARE * need
                    got[name] = run
                rounds.append(got)
            for name in tools:
                runs = sorted((x[name] for x in rounds), key=lambda x: x.wall)
                mid = runs[len(runs) // 2]
                print("| %s | %s | %.3f | %.3f | %.2f | %.1f | %d of %d | %.1f (at most %d) | %s |" % (
                    cpu_label(n), name, mid.wall, statistics.median(x.cpu for x in runs),
                    statistics.median(x.read for x in runs) / 1e9, mid.read_size(),
                    sum(x.cold for x in runs), len(runs), mid.inflight(),
                    max(mid.samples or [0]), " ".join("%.0f" % v for v in mid.tenths())))
            cells = []
            for other in others:
                r, k = median_ratio(rounds, new, other)
                cells.append("%.3f (%d)" % (r, k))
                found[(tree, n, other)] = r
            same = "-"
            if oldname:
                same = "yes" if all(x[new].digest == x[oldname].digest for x in rounds) else "NO"
            found[(tree, n, "inflight")] = statistics.median(x[new].inflight() for x in rounds)
            ratios.append("| %s | %s | %s |" % (cpu_label(n), " | ".join(cells), same))
        print()
        print("Medians of each round's ratio of wall times (the pairs where both runs were "
              "cold); same bytes: %s's output equal to %s's in every round." % (
                  new, oldname or "-"))
        print()
        print("| CPUs | " + " | ".join("%s / %s (pairs)" % (new, o) for o in others)
              + " | same bytes |")
        print("|---" * (len(others) + 2) + "|")
        print("\n".join(ratios))
        print()

    goals = []
    for tree, n, what, limit, text in (
            ("/usr/share", 4, oldname, 0.55, "`/usr/share` on 4 CPUs: at most 0.55 of %s's"),
            ("/usr/share", 4, "rg", 0.55, "`/usr/share` on 4 CPUs: at most 0.55 of %s's"),
            ("/usr/share", None, oldname, 0.85, "`/usr/share` on every CPU: at most 0.85 of %s's"),
            ("/usr", 4, oldname, 0.80, "`/usr` on 4 CPUs: at most 0.8 of %s's")):
        r = found.get((tree, n, what))
        if r is not None:
            goals.append((text % what, "%.3f" % r, r <= limit))
    r = found.get(("/usr/share", 4, "inflight"))
    if r is not None:
        goals.append(("cold `/usr/share` on 4 CPUs: at least 32 reads in flight on average",
                      "%.1f" % r, r >= 32))
    print("Load average at the end: %.1f %.1f %.1f" % os.getloadavg())
    print()
    if goals:
        targets(goals)


if __name__ == "__main__":
    main()
