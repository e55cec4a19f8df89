"""Long runs: how soon the first offset of a huge input reaches a
redirected output file, how soon a run ends after its reader has left,
and what streaming costs where the output is heavy.

usage: longruns.py HEXPRY32 DATADIR

DATADIR holds heavy.bin from gendata.py; a 1 TiB sparse file is made
there (no blocks of the disk are used) and removed at the end.
"""
import os
import shlex
import signal
import statistics
import subprocess
import sys
import time

from timing import alternate, cpu_label, machine, pinned, say, targets

HEXPRY, DATA = sys.argv[1], sys.argv[2]
PATTERN = b"HEXPRY"
FIRST = b"\nbig.bin\n00000000\n"
ROUNDS = 5
q = shlex.quote


def cpus_text(n):
    return "1 CPU" if n == 1 else "%s CPUs" % cpu_label(n)


def sparse():
    path = os.path.join(DATA, "big.bin")
    with open(path, "wb") as f:
        f.truncate(1 << 40)
        for o in (0, 1 << 20):
            f.seek(o)
            f.write(PATTERN)
    return path


def first_offset(n):
    """Seconds from the start until the first offset is in the output
    file (the run is then ended by SIGTERM), median of ROUNDS."""
    out = os.path.join(DATA, "big.out")
    took = []
    for _ in range(ROUNDS):
        with open(out, "wb") as f:
            start = time.monotonic()
            p = subprocess.Popen(shlex.split(pinned("%s -s%s big.bin" % (q(HEXPRY), PATTERN.hex()), n)),
                                 cwd=DATA, stdout=f, stderr=subprocess.DEVNULL)
        seen = None
        while time.monotonic() - start < 30:
            with open(out, "rb") as f:
                if f.read(len(FIRST)) == FIRST:
                    seen = time.monotonic() - start
                    break
            time.sleep(0.002)
        p.send_signal(signal.SIGTERM)
        p.wait()
        took.append(seen if seen is not None else float("inf"))
    return statistics.median(took)


def head_gone(n):
    """Seconds for `hexpry32 ... big.bin | head -3` to end, median."""
    cmd = "%s -s%s big.bin | head -3 > /dev/null" % (q(HEXPRY), PATTERN.hex())
    took = []
    for _ in range(ROUNDS):
        start = time.monotonic()
        subprocess.run(pinned("sh -c %s" % q(cmd), n), shell=True, cwd=DATA, timeout=600)
        took.append(time.monotonic() - start)
    return statistics.median(took)


def main():
    print(machine())
    print()
    big = sparse()
    try:
        counts = [1, 2, None]
        first = {n: first_offset(n) for n in counts}
        say("timing: | head -3")
        gone = {n: head_gone(n) for n in counts}
    finally:
        os.unlink(big)
    print("A 1 TiB sparse file with matches at 0 and 1 MiB: seconds from the start until "
          "`00000000` is in the redirected output file, and until `| head -3` has ended "
          "the run (medians of %d runs)." % ROUNDS)
    print()
    print("| CPUs | first offset in the file, s | `\\| head -3` ends, s |")
    print("|---|---|---|")
    for n in counts:
        print("| %s | %.3f | %.3f |" % (cpu_label(n), first[n], gone[n]))
    print()
    rows = [("first offset of a 1 TiB sparse file in a redirected file within 1.5 s, %s"
             % cpus_text(n), "%.3f s" % first[n], first[n] <= 1.5) for n in counts]
    heavy = "%s -s00 %s" % (q(HEXPRY), q(os.path.join(DATA, "heavy.bin")))
    say("timing: heavy output through a pipe")
    got = alternate({cpu_label(n): pinned(heavy, n) for n in (None, 1)}, rounds=ROUNDS)
    print("Heavy output (55 million offsets) through a pipe, median of %d alternating "
          "runs: %s." % (ROUNDS, ", ".join("%s CPUs %.1f ms" % (n, s.wall * 1000)
                                          for n, s in got.items())))
    print()
    targets(rows)


if __name__ == "__main__":
    main()
