#!/usr/bin/env python3
"""What a small run costs the system, as strace sees it: a named file is
looked up without reading its folder, and a run over a few small files
starts no pool of threads and copies no descriptor table, while a file
large enough to share out does start the pool, with the same report.

usage: startup.py PATH-TO-hexpry32

Exits 77 (skipped) where strace is missing or may not trace.
"""

import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
TIMEOUT = 60
THREADS = ("clone", "clone3")


def sanitized():
    """A checked build: its run-time makes threads of its own (the leak
    check at exit), so threads are not counted there."""
    with open(PROGRAM, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def untraced_leaks():
    """The environment for a traced run: LeakSanitizer cannot work under
    ptrace and ends the run with an error, so an ASan build skips its leak
    check here (the other suites run it)."""
    env = dict(os.environ)
    opts = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (opts + ":" if opts else "") + "detect_leaks=0"
    return env


def traced(args, cwd):
    """Run the program under strace -f; (stdout, {syscall: count})."""
    with tempfile.NamedTemporaryFile(suffix=".trace") as log:
        proc = subprocess.run(
            ["strace", "-f", "-qq", "-o", log.name,
             "-e", "trace=clone,clone3,unshare,getdents64", PROGRAM] + args,
            cwd=cwd, env=untraced_leaks(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=TIMEOUT)
        if proc.returncode != 0:
            raise SystemExit("run failed: %r\n%s" % (args, proc.stderr.decode()))
        counts = {}
        for line in open(log.name, errors="replace"):
            for name in THREADS + ("unshare", "getdents64"):
                if (" " + name + "(") in line or line.startswith(name + "("):
                    counts[name] = counts.get(name, 0) + 1
        return proc.stdout, counts


def main():
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return 77
    tmp = tempfile.mkdtemp(prefix="hexpry-startup-")
    try:
        probe = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: strace may not trace here")
            return 77
        for i in range(2000):
            with open(os.path.join(tmp, "f%04d.bin" % i), "wb") as f:
                f.write(b"x" * 100 + b"AB")
        with open(os.path.join(tmp, "big.bin"), "wb") as f:
            f.write(b"\0" * (4 << 20) + b"AB")
        failures = []
        count_threads = not sanitized()

        def check(what, args, out, most_threads, unshares=0, listings=0):
            # The pool also starts once the walker's thread has scanned
            # alone for a while, and a traced run on a busy machine can
            # take that long: the fewest threads of a few runs counts.
            for _ in range(5):
                got, counts = traced(args, tmp)
                threads = sum(counts.get(n, 0) for n in THREADS)
                if not count_threads or most_threads is None or threads <= most_threads:
                    break
            problems = []
            if got != out:
                problems.append("output %r" % got[:200])
            if count_threads and most_threads is not None and threads > most_threads:
                problems.append("%d threads made" % threads)
            if count_threads and most_threads is None and threads <= 1:
                problems.append("no pool started")
            if counts.get("unshare", 0) > unshares:
                problems.append("%d unshare calls" % counts["unshare"])
            if counts.get("getdents64", 0) > listings:
                problems.append("%d getdents64 calls" % counts["getdents64"])
            print("%s %s%s" % ("FAIL" if problems else "ok  ", what,
                               ": " + ", ".join(problems) if problems else ""))
            if problems:
                failures.append(what)

        # the entry's own thread for the walk's stack is the one made
        check("one named file in a 2,000-file folder", ["-s4142", "f0007.bin"],
              b"\nf0007.bin\n00000064\n", 1)
        check("a missing file", ["-s4142", "none.bin"], b"", 1)
        check("three named files", ["-s4142", "f0001.bin", "f0002.bin", "f0003.bin"],
              b"".join(b"\nf%04d.bin\n00000064\n" % i for i in (1, 2, 3)), 1)
        # with one usable CPU there is no pool to start: the walker's
        # thread scans every file itself, and the output is what counts
        pool = None if len(os.sched_getaffinity(0)) > 1 else 1
        check("a file large enough to share out starts the pool", ["-s4142", "big.bin"],
              b"\nbig.bin\n00400000\n", pool, unshares=1 << 20)
        return 1 if failures else 0
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
