#!/usr/bin/env python3
"""The long-run cases for hexpry32.exe under Wine, with standard error on
a pseudo-terminal (Wine gives the program a console there): the progress
line shows while a 1 TiB sparse file is searched with the output in a
file, and not with the output a pipe; an interrupt (SIGINT to Wine, which
the program sees as Ctrl-C) leaves the first offsets in the file and ends
the run as an interrupted console program ends (STATUS_CONTROL_C_EXIT,
whose low byte Wine hands on as the status: 58); behind a reader taking
200 KB/s of a pipe, an interrupt writes at most 256 KiB more (its lines
with their carriage returns), a prefix of the full output, and the run
ends promptly, on one CPU and on four.

usage: longruns_wine.py [--one-cpu] --work DIR PATH-TO-hexpry32.exe
       longruns_wine.py --skip REASON

--one-cpu runs Wine and the program on the first usable CPU alone.

Exits 77 ("skipped: ...") when Wine is missing or --skip is given.
"""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
import run_wine  # noqa: E402
from faults import Failed  # noqa: E402
from longruns import ALLOWANCE, PROMPT, one_cpu, read_slowly  # noqa: E402

PATTERN = b"HEXPRY"
LINE = re.compile(rb"[0-9.]+ [KMGT]?i?B scanned, 0 files, [0-9.]+ [KMGT]?i?B/s, [0-9]+%, [0-9:]+ left")
INTERRUPTED = 0xC000013A & 0xFF
HANG = 60


def on_terminal(wine, exe, tmp, stdout, seconds):
    """Run exe on the sparse file with standard error on a pseudo-terminal,
    send SIGINT after seconds; returns (status, terminal bytes)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(wine.launcher + [exe, "-s" + PATTERN.hex(), "big"], cwd=tmp,
                            env=dict(wine.env, TERM="xterm"), stdin=slave, stdout=stdout,
                            stderr=slave)
    os.close(slave)
    got = bytearray()
    start = time.monotonic()
    signalled = False
    try:
        while proc.poll() is None or select.select([master], [], [], 0)[0]:
            if not signalled and time.monotonic() - start > seconds:
                proc.send_signal(signal.SIGINT)
                signalled = True
            if time.monotonic() - start > seconds + HANG:
                raise AssertionError("did not end %d s after SIGINT (hang)" % HANG)
            if select.select([master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                got += chunk
        proc.wait(timeout=HANG)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return proc.returncode, bytes(got)


def interrupted_slowly(wine, exe, tmp, cpus):
    """Ctrl-C (SIGINT to Wine) a search of 16 MiB of zeros for 00 whose
    output pipe is read at 200 KB/s; returns what failed, or an account."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(["taskset", "-c", cpus] + wine.launcher + [exe, "-s00", "z.bin"],
                            cwd=tmp, env=dict(wine.env, TERM="xterm"), stdin=slave,
                            stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    try:
        got, before, took = read_slowly(proc, signal.SIGINT, 3.0)
        proc.wait(timeout=HANG)
    except (Failed, subprocess.TimeoutExpired) as e:
        return "CPUs %s: %s" % (cpus, e), None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    lines = got.split(b"\r\n")
    count = len(lines) - 3
    after = len(got) - before
    if proc.returncode != INTERRUPTED:
        return "CPUs %s: status %d" % (cpus, proc.returncode), None
    if (lines[:2] != [b"", b"z.bin"] or lines[-1] != b"" or count < 1
            or b"".join(b"%08X\r\n" % i for i in range(count)) != b"\r\n".join(lines[2:])):
        return "CPUs %s: not a prefix cut at a line end: %r" % (cpus, got[-40:]), None
    # each line of 9 bytes gains its carriage return on the way out
    if after > ALLOWANCE * 10 // 9 or took > PROMPT:
        return "CPUs %s: %d bytes and %.1f s after Ctrl-C" % (cpus, after, took), None
    return None, "CPUs %s: %d KiB, %.2f s" % (cpus, after >> 10, took)


def main(argv):
    if argv[:1] == ["--skip"]:
        print("skipped: " + " ".join(argv[1:]))
        return run_wine.SKIPPED
    argv = one_cpu(argv)
    if len(argv) != 3 or argv[0] != "--work":
        print(__doc__.strip())
        return 2
    why = run_wine.missing_wine()
    if why:
        print("skipped: " + why)
        return run_wine.SKIPPED
    work, exe = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tmp = os.path.join(work, "files")
    os.makedirs(tmp)
    with open(os.path.join(tmp, "big"), "wb") as f:
        f.truncate(1 << 40)
        for o in (0, 1 << 20):
            f.seek(o)
            f.write(PATTERN)
    wine = run_wine.Wine(work)
    wine.start()
    failed = []
    try:
        out_path = os.path.join(tmp, "out")
        with open(out_path, "wb") as out:
            status, tty = on_terminal(wine, exe, tmp, out, 3.0)
        with open(out_path, "rb") as f:
            got = f.read()
        first = b"\r\nbig\r\n00000000\r\n00100000\r\n"
        if status != INTERRUPTED:
            failed.append("interrupted: status %d, expected %d" % (status, INTERRUPTED))
        if got != first:
            failed.append("interrupted: the output file holds %r, expected %r" % (got, first))
        if not LINE.search(tty):
            failed.append("no progress line on the terminal: %r" % tty[:400])
        print("progress line and interrupt with the output in a file: %s"
              % ("ok" if not failed else "FAILED"))
        status, tty = on_terminal(wine, exe, tmp, subprocess.PIPE, 2.0)
        if LINE.search(tty) or b"scanned" in tty:
            failed.append("a progress line with the output a pipe: %r" % tty[:400])
        print("nothing on the terminal with the output a pipe: %s"
              % ("ok" if not any("pipe" in f for f in failed) else "FAILED"))
        with open(os.path.join(tmp, "z.bin"), "wb") as f:
            f.truncate(16 << 20)
        cpus = sorted(os.sched_getaffinity(0))
        accounts = []
        for which in sorted({str(cpus[0]), ",".join(map(str, cpus[:4]))}, key=len):
            failure, account = interrupted_slowly(wine, exe, tmp, which)
            if failure:
                failed.append("interrupted behind a slow reader: " + failure)
            else:
                accounts.append(account)
        print("interrupted behind a slow reader: %s"
              % ("; ".join(accounts) if not any("slow" in f for f in failed) else "FAILED"))
    finally:
        wine.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failed:
        print("FAIL " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
