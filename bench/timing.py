"""Timing helpers shared by the benchmark sections.

Every comparison is made of alternating runs: the commands take turns
(A B A B ...) in one hyperfine invocation, so that a change in the load
of the machine falls on both sides of a pair alike.  A time is the median
over the rounds; a ratio is the median of the ratios of each round's pair.
"""
import json
import os
import platform
import shlex
import statistics
import subprocess
import sys
import tempfile


class Sample:
    """Median wall, user and system time of one command over the rounds,
    with every round's wall time kept for the pair ratios."""

    def __init__(self, walls, users, systems):
        self.walls = walls
        self.wall = statistics.median(walls)
        self.user = statistics.median(users)
        self.sys = statistics.median(systems)

    @property
    def cpu(self):
        return self.user + self.sys


def hyperfine_once(entries, output="pipe", prepare=None):
    """Run each (name, command) of ENTRIES once, in the order given; return
    a list of (name, wall, user, system)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "-i", "--style", "none", "--runs", "1",
                "--output", output, "--export-json", out.name]
        if prepare:
            args += ["--prepare", prepare]
        for name, cmd in entries:
            args += ["-n", name, cmd]
        # stderr is kept for a failure only: hyperfine warns of every
        # non-zero exit, and a search that finds nothing exits with 1
        run = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if run.returncode:
            sys.stderr.buffer.write(run.stderr)
            raise SystemExit("hyperfine failed")
        res = json.load(open(out.name))["results"]
    return [(name, r["times"][0], r["user"], r["system"])
            for (name, _), r in zip(entries, res)]


def alternate(cmds, rounds=5, warmup=1, output="pipe", prepare=None, slow=None):
    """Time the commands of the dict CMDS (name -> command line) in ROUNDS
    alternating rounds after WARMUP untimed ones; return name -> Sample.
    When SLOW (seconds) is given and a warm-up round took longer than
    that, three rounds are timed instead of ROUNDS."""
    names = list(cmds)
    if warmup:
        first = hyperfine_once([(n, cmds[n]) for _ in range(warmup) for n in names],
                               output, prepare)
        if slow is not None and sum(w for _, w, _, _ in first) / warmup > slow:
            rounds = min(rounds, 3)
    runs = hyperfine_once([(n, cmds[n]) for _ in range(rounds) for n in names],
                          output, prepare)
    got = {n: ([], [], []) for n in names}
    for name, wall, user, system in runs:
        w, u, s = got[name]
        w.append(wall)
        u.append(user)
        s.append(system)
    return {n: Sample(*got[n]) for n in names}


def ratio(samples, a, b, less_a=0.0, less_b=0.0):
    """Median over the rounds of A's wall time over B's in the same round,
    each less the fixed cost given for it."""
    return statistics.median((x - less_a) / (y - less_b)
                             for x, y in zip(samples[a].walls, samples[b].walls))


def peak_kib(cmd):
    """Peak resident size of one run, in KiB, as GNU time reports it (the
    rusage of a child of this script would count the script's own pages
    from before the exec).  The output goes through a pipe, read and
    thrown away, as in the timed runs."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        p = subprocess.Popen(["/usr/bin/time", "-o", out.name, "-f", "%M"] + shlex.split(cmd),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        while p.stdout.read(1 << 20):
            pass
        p.wait()
        return int(open(out.name).read().split()[-1])


def cpus():
    """The CPUs this process may run on, in order."""
    return sorted(os.sched_getaffinity(0))


def pinned(cmd, n):
    """CMD limited to the first N CPUs this process may use (all of them
    when N is None)."""
    mine = cpus()
    if n is None or n >= len(mine):
        return cmd
    return "taskset -c %s %s" % (",".join(str(c) for c in mine[:n]), cmd)


def cpu_label(n):
    return "all %d" % len(cpus()) if n is None else str(n)


def version(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        return out.splitlines()[0].strip()
    except (OSError, IndexError):
        return "?"


def machine():
    """One line on the machine: architecture, CPUs usable, kernel, and the
    load average now (other work running beside the benchmark shows there)."""
    return "machine: %s, %d CPUs usable, Linux %s; load average %.1f %.1f %.1f" % (
        platform.machine(), len(cpus()), platform.release(), *os.getloadavg())


def can_drop_caches():
    """Whether this process may drop the page cache (it does so once)."""
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def say(text):
    """Progress, on standard error so that the tables stay clean."""
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def targets(rows):
    """Print a table of (target, measured, met) rows."""
    print("| target | measured | met |")
    print("|---|---|---|")
    for target, measured, met in rows:
        print("| %s | %s | %s |" % (target, measured, "yes" if met else "**no**"))
