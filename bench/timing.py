"""Timing helpers shared by the benchmark sections.

Every comparison is made of alternating runs: the commands take turns
(A B A B ...) in one hyperfine invocation, so that a change in the load
of the machine falls on both sides of a pair alike.  A time is the median
over the rounds; a ratio is the median of the ratios of each round's pair.
"""
import hashlib
import json
import os
import platform
import re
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


# Set by `bench/run --against COMMIT`: each program of this tree (its path)
# and the same program built from COMMIT.  Every command timed or measured
# here that runs one of them is then also run with the other in its place,
# in the same alternation, and the pair is logged for bench/against.py.
AGAINST = json.loads(os.environ.get("HEXPRY_AGAINST") or "{}")
AGAINST_NAME = os.environ.get("HEXPRY_AGAINST_NAME", "old")
AGAINST_LOG = os.environ.get("HEXPRY_AGAINST_LOG")
TWIN = " @against"
# the fewest rounds a pair is timed in, and the ratio above which a pair
# is timed again: a slowdown counts only if it shows twice
PAIR_ROUNDS = 5
PAIR_LIMIT = 1.10


def twin(cmd):
    """CMD with this tree's programs replaced by those of the commit
    compared against, or None when it runs none of them."""
    out = cmd
    for new in sorted(AGAINST, key=len, reverse=True):
        out = out.replace(new, AGAINST[new])
    return out if out != cmd else None


def row_label(name, cmd):
    """A short name for a logged row: the command with the programs'
    folders and the benchmark's data folder left out."""
    for new in AGAINST:
        cmd = cmd.replace(new, os.path.basename(new))
    cmd = re.sub(r"taskset -c ([0-9,]+) ", lambda m: "[%d CPU%s] " % (
        len(m.group(1).split(",")), "" if "," not in m.group(1) else "s"), cmd)
    cmd = cmd.replace("'\"'\"'", "'")
    words = cmd.split(" ")
    if len(cmd) > 110 and len(words) > 8:
        # a long list of named files: its first ones and how many
        cmd = " ".join(words[:5]) + " ... (%d words)" % len(words)
    cmd = re.sub(r"\S*/hexpry-bench\.[^/]+/", "", cmd)
    return "%s: %s" % (name, cmd)


def log_pair(record):
    if AGAINST_LOG:
        record["section"] = os.environ.get("HEXPRY_SECTION", "?")
        with open(AGAINST_LOG, "a") as f:
            f.write(json.dumps(record) + "\n")


def output_digest(cmd):
    """The SHA-256 of CMD's standard output."""
    h = hashlib.sha256()
    p = subprocess.Popen(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL)
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        h.update(chunk)
    p.wait()
    return h.hexdigest()


def timed(cmds, rounds, warmup, output, prepare, slow):
    names = list(cmds)
    if warmup:
        first = hyperfine_once([(n, cmds[n]) for _ in range(warmup) for n in names],
                               output, prepare)
        if slow is not None and sum(w for _, w, _, _ in first) / warmup > slow:
            rounds = min(rounds, 3)
    if AGAINST:
        rounds = max(rounds, PAIR_ROUNDS)
    runs = hyperfine_once([(n, cmds[n]) for _ in range(rounds) for n in names],
                          output, prepare)
    got = {n: ([], [], []) for n in names}
    for name, wall, user, system in runs:
        w, u, s = got[name]
        w.append(wall)
        u.append(user)
        s.append(system)
    return {n: Sample(*got[n]) for n in names}


def alternate(cmds, rounds=5, warmup=1, output="pipe", prepare=None, slow=None, same=True):
    """Time the commands of the dict CMDS (name -> command line) in ROUNDS
    alternating rounds after WARMUP untimed ones; return name -> Sample.
    When SLOW (seconds) is given and a warm-up round took longer than
    that, three rounds are timed instead of ROUNDS.

    Under --against, each command that runs this tree's program is timed
    beside its twin (at least PAIR_ROUNDS rounds), a pair whose ratio
    passes PAIR_LIMIT is timed again on its own in twice the rounds, and, unless SAME is
    false (output to a terminal, which draws progress), the two outputs
    are compared byte for byte."""
    twins = {n: twin(c) for n, c in cmds.items()}
    twins = {n: c for n, c in twins.items() if c}
    full = dict(cmds)
    full.update({n + TWIN: c for n, c in twins.items()})
    got = timed(full, rounds, warmup, output, prepare, slow)
    for n in twins:
        r = ratio(got, n, n + TWIN)
        record = {"row": row_label(n, cmds[n]), "new": got[n].wall, "old": got[n + TWIN].wall,
                  "new_cpu": got[n].cpu, "old_cpu": got[n + TWIN].cpu, "ratio": r,
                  "rounds": len(got[n].walls)}
        if r > PAIR_LIMIT:
            say("  %s: %.3f of %s; timing the pair again" % (n, r, AGAINST_NAME))
            again = timed({"a": cmds[n], "b": twins[n]}, 2 * max(rounds, PAIR_ROUNDS), 1,
                          output, prepare, None)
            record["again"] = ratio(again, "a", "b")
        if same:
            record["same"] = output_digest(cmds[n]) == output_digest(twins[n])
        log_pair(record)
    return {n: got[n] for n in cmds}


def ratio(samples, a, b, less_a=0.0, less_b=0.0):
    """Median over the rounds of A's wall time over B's in the same round,
    each less the fixed cost given for it."""
    return statistics.median((x - less_a) / (y - less_b)
                             for x, y in zip(samples[a].walls, samples[b].walls))


def peak_kib(cmd):
    """Peak resident size of one run, in KiB, as GNU time reports it (the
    rusage of a child of this script would count the script's own pages
    from before the exec).  The output goes through a pipe, read and
    thrown away, as in the timed runs.  Under --against the twin is
    measured and logged too."""
    kib = peak_once(cmd)
    other = twin(cmd)
    if other:
        log_pair({"row": row_label("peak RSS", cmd), "rss_new": kib,
                  "rss_old": peak_once(other)})
    return kib


def peak_once(cmd):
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
