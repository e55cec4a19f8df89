#!/usr/bin/env python3
"""Long runs over huge sparse files: offsets that reach the output while
the scan goes on, interrupts that keep a prefix of the output and end
promptly behind a slow reader, a reader that leaves early, and the
progress line on a terminal.

usage: longruns.py [--one-cpu] PATH-TO-hexpry32 [CASE-NAME...]

--one-cpu runs every case on the first usable CPU alone, as taskset -c 0
would: the walker's thread then scans and writes every file itself.

Runs beside the fault suite (faults.py), whose helpers it uses.  Every
case bounds its runs: a run that does not end in time is a hang.
"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults  # noqa: E402
from faults import Failed, Skip, report  # noqa: E402

PATTERN = b"HEXPRY"
HEX = "-s" + PATTERN.hex()
TIB = 1 << 40
HANG = 30  # seconds: far beyond what any case needs


def sparse(tmp, name, size, offsets):
    """A sparse file of size bytes holding PATTERN at each offset."""
    path = os.path.join(tmp, name)
    try:
        with open(path, "wb") as f:
            f.truncate(size)
            for o in offsets:
                f.seek(o)
                f.write(PATTERN)
    except OSError as e:
        raise Skip("no sparse file of %d bytes here: %s" % (size, e))
    return path


def cpu_sets():
    """The CPU counts worth running: one (the walker's thread scans and
    writes), two (one worker, which reads a file whole) and all."""
    cpus = sorted(os.sched_getaffinity(0))
    sets = [("1 CPU", cpus[:1])]
    if len(cpus) >= 2:
        sets.append(("2 CPUs", cpus[:2]))
    if len(cpus) > 2:
        sets.append(("all CPUs", cpus))
    return sets


def on_cpus(cpus):
    """Run a child on cpus, with the interrupt signals at their defaults:
    a harness started in the background by a shell ignores SIGINT, and a
    program keeps a signal its parent ignored, so the cases that interrupt
    it would see it go on."""
    def start():
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)
        os.sched_setaffinity(0, cpus)
    return start


def wait_for(path, want, proc, limit):
    """Wait until the file at path holds want (bytes) at its start."""
    deadline = time.monotonic() + limit
    while True:
        with open(path, "rb") as f:
            got = f.read(len(want))
        if got == want:
            return time.monotonic()
        if proc.poll() is not None:
            raise Failed("ended (status %d) before writing %r" % (proc.returncode, want))
        if time.monotonic() > deadline:
            raise Failed("%r not in the output after %.1f s (it holds %r)"
                         % (want, limit, got))
        time.sleep(0.005)


def ends_by(proc, sig, limit):
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failed("still running %.0f s after signal %d (hang)" % (limit, sig))
    if proc.returncode != -sig:
        raise Failed("status %d, expected death by signal %d" % (proc.returncode, sig))


def case_streamed_and_interrupted(tmp):
    """A 1 TiB file with matches near its start and then every 4 GiB,
    followed by a small file with a match: the first offsets are in the
    output file while the scan goes on; SIGINT or SIGTERM a little later
    leaves a prefix of the full output, cut at a line end, holding at least
    what was out before the signal, and the run ends by that signal."""
    early = [0, 1 << 20, (1 << 20) + 6] + [(k << 16) for k in range(32, 2048, 97)]
    later = [k << 32 for k in range(1, 256)]
    sparse(tmp, "big", TIB, early + later)
    faults.write(os.path.join(tmp, "small"), PATTERN)
    full = report("big", *sorted(set(early + later))) + report("small", 0)
    head = report("big", 0, 1 << 20, (1 << 20) + 6)
    accounts = []
    for sig in (signal.SIGINT, signal.SIGTERM):
        for what, cpus in cpu_sets():
            out = os.path.join(tmp, "out")
            with open(out, "wb") as f:
                start = time.monotonic()
                proc = subprocess.Popen([faults.PROGRAM, HEX, "big", "small"], cwd=tmp,
                                        stdout=f, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, preexec_fn=on_cpus(cpus))
            try:
                seen = wait_for(out, head, proc, 10) - start
                time.sleep(0.3)
                with open(out, "rb") as f:
                    before = f.read()
                proc.send_signal(sig)
                ends_by(proc, sig, HANG)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            with open(out, "rb") as f:
                got = f.read()
            label = "%s, %s" % (signal.Signals(sig).name, what)
            if proc.stderr.read():
                raise Failed("%s: something on stderr" % label)
            if not got.startswith(before):
                raise Failed("%s: the output lost what it held before the signal" % label)
            # the file names sit between blank lines; the rest are offsets
            if not full.startswith(got) or not got.endswith(b"\n"):
                raise Failed("%s: not a prefix of the full output cut at a line end:\n"
                             "        %r" % (label, got[-300:]))
            accounts.append("%s %.2f s" % (label, seen))
    return "first offsets after " + ", ".join(accounts)


def case_interrupted_ranges(tmp):
    """16 MiB of zeros searched for 00, the file shared out in ranges, the
    writer held by a full pipe: after SIGINT, the reader drains the pipe
    and gets every offset from 0 on with none missing, as far as what the
    interrupt lets out reaches, and the run ends by SIGINT."""
    path = os.path.join(tmp, "z.bin")
    with open(path, "wb") as f:
        f.write(bytes(16 << 20))
    accounts = []
    for what, cpus in cpu_sets():
        proc = subprocess.Popen([faults.PROGRAM, "-s00", "z.bin"], cwd=tmp,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, preexec_fn=on_cpus(cpus))
        try:
            faults.wait_for_full_pipe(proc)
            time.sleep(0.2)  # the workers fill what the reports may hold
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            raise Failed("%s: did not end after SIGINT with its pipe read (hang)" % what)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if proc.returncode != -signal.SIGINT or err:
            raise Failed("%s: status %d, stderr %r" % (what, proc.returncode, err[:200]))
        lines = out.split(b"\n")
        count = len(lines) - 3
        if lines[:2] != [b"", b"z.bin"] or lines[-1] != b"" or count < 1:
            raise Failed("%s: report shape %r ... %r" % (what, out[:60], out[-60:]))
        if b"".join(b"%08X\n" % i for i in range(count)) != b"\n".join(lines[2:]):
            raise Failed("%s: the offsets are not 0 to %d, each once" % (what, count - 1))
        if count >= 16 << 20:
            raise Failed("%s: the run was not cut short" % what)
        accounts.append("%s %d of %d" % (what, count, 16 << 20))
    return "offsets written: " + ", ".join(accounts)


def case_second_signal(tmp):
    """A run whose writer is held by a full pipe cannot write what it
    found; the first SIGTERM leaves it waiting for the reader, a second
    ends it at once."""
    path = os.path.join(tmp, "zeros")
    with open(path, "wb") as f:
        f.write(bytes(4 << 20))
    proc = subprocess.Popen([faults.PROGRAM, "-s00", "zeros"], cwd=tmp,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    try:
        faults.wait_for_full_pipe(proc)
        proc.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        if proc.poll() is not None:
            raise Failed("ended (status %d) with its output unread" % proc.returncode)
        proc.send_signal(signal.SIGTERM)
        start = time.monotonic()
        ends_by(proc, signal.SIGTERM, HANG)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return "ended %.2f s after the second" % (time.monotonic() - start)


# What an interrupt may still write, and how fast the slow reader reads.
ALLOWANCE = 256 << 10
SLOW_READER = 200_000  # bytes a second
PROMPT = 5  # seconds: the run ends well within this of the signal


def stop_until_stopped(proc):
    """SIGSTOP proc and wait until every one of its threads has stopped."""
    proc.send_signal(signal.SIGSTOP)
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline:
        try:
            states = []
            for tid in os.listdir("/proc/%d/task" % proc.pid):
                with open("/proc/%d/task/%s/stat" % (proc.pid, tid)) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            return  # it has ended
        if all(s in ("T", "t", "Z", "X") for s in states):
            return
        time.sleep(0.001)
    raise Failed("did not stop within %d s" % HANG)


def read_slowly(proc, sig, after):
    """Read proc's output at SLOW_READER bytes a second, sending sig after
    the given seconds; returns (everything read, the bytes written before
    the signal: those read and those waiting in the pipe, seconds from the
    signal to the output's end)."""
    fd = proc.stdout.fileno()
    got = bytearray()
    start = time.monotonic()
    sent = None
    before = 0
    while True:
        now = time.monotonic()
        if sent is None and now - start >= after:
            # stopped while the pipe is looked at and the signal sent, so
            # that nothing it writes in between is counted as after it
            stop_until_stopped(proc)
            queued = bytearray(4)
            fcntl.ioctl(fd, termios.FIONREAD, queued)
            before = len(got) + int.from_bytes(queued, sys.byteorder)
            proc.send_signal(sig)
            proc.send_signal(signal.SIGCONT)
            sent = now
        if sent is not None and now - sent > HANG:
            raise Failed("still writing %d s after the signal (hang)" % HANG)
        room = int(SLOW_READER * (now - start)) - len(got)
        if room <= 0 or not select.select([fd], [], [], 0.05)[0]:
            time.sleep(0.005)
            continue
        chunk = os.read(fd, min(room, 65536))
        if not chunk:
            if sent is None:
                raise Failed("the output ended before the signal")
            return bytes(got), before, time.monotonic() - sent
        got += chunk


def case_interrupt_bounded(tmp):
    """A file dense with matches (every byte of 16 MiB of zeros, searched
    for 00) read by a reader taking 200 KB/s: after SIGINT, SIGTERM or
    SIGHUP the run writes at most 256 KiB more, ends at a line end of the
    full output, and ends by that signal promptly, on one CPU (the
    walker's thread scans and writes) and on four (ranges and the writer
    thread)."""
    path = os.path.join(tmp, "z.bin")
    with open(path, "wb") as f:
        f.truncate(16 << 20)
    cpus = sorted(os.sched_getaffinity(0))
    sets = [("1 CPU", cpus[:1])] + ([("%d CPUs" % len(cpus[:4]), cpus[:4])] if len(cpus) > 1 else [])
    accounts = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        for what, cpus in sets:
            label = "%s, %s" % (signal.Signals(sig).name, what)
            proc = subprocess.Popen([faults.PROGRAM, "-s00", "z.bin"], cwd=tmp,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, preexec_fn=on_cpus(cpus))
            try:
                got, before, took = read_slowly(proc, sig, 0.8)
                ends_by(proc, sig, HANG)
                err = proc.stderr.read()
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            if err:
                raise Failed("%s: stderr %r" % (label, err[:200]))
            lines = got.split(b"\n")
            count = len(lines) - 3
            if (lines[:2] != [b"", b"z.bin"] or lines[-1] != b"" or count < 1
                    or b"".join(b"%08X\n" % i for i in range(count)) != b"\n".join(lines[2:])):
                raise Failed("%s: not a prefix of the full output cut at a line end: "
                             "%r ... %r" % (label, got[:40], got[-40:]))
            if len(got) - before > ALLOWANCE:
                raise Failed("%s: %d bytes written after the signal" % (label, len(got) - before))
            if took > PROMPT:
                raise Failed("%s: ended %.1f s after the signal" % (label, took))
            accounts.append("%s %d KiB %.2f s" % (label, (len(got) - before) >> 10, took))
    return "after the signal: " + ", ".join(accounts)


def case_reader_leaves(tmp):
    """`| head -3` over a 1 TiB file with one match at 0: the program ends
    soon after head has gone, though it writes nothing more."""
    sparse(tmp, "big", TIB, [0])
    accounts = []
    for what, cpus in cpu_sets():
        start = time.monotonic()
        try:
            proc = subprocess.run(["sh", "-c", '"$0" "$1" big | head -3', faults.PROGRAM, HEX],
                                  cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=HANG,
                                  preexec_fn=on_cpus(cpus))
        except subprocess.TimeoutExpired:
            raise Failed("%s: still running %d s after head left (hang)" % (what, HANG))
        if proc.stdout != report("big", 0) or proc.stderr:
            raise Failed("%s: got %r, stderr %r" % (what, proc.stdout, proc.stderr))
        accounts.append("%s %.2f s" % (what, time.monotonic() - start))
    return ", ".join(accounts)


STATUS = re.compile(rb"\r([^\r\n\x1b]*)\x1b\[K")


def on_terminal(args, tmp, stdout, seconds, sig=signal.SIGTERM, term="xterm"):
    """Run with standard error on a pseudo-terminal of the type term (and
    standard output there too when stdout is None), end it with sig after
    seconds unless it ends first; returns (status, what the terminal got)."""
    master, slave = pty.openpty()
    env = dict(os.environ, TERM=term)
    proc = subprocess.Popen([faults.PROGRAM] + args, cwd=tmp, stdin=subprocess.DEVNULL,
                            stdout=slave if stdout is None else stdout, stderr=slave, env=env)
    os.close(slave)
    got = bytearray()
    deadline = time.monotonic() + seconds
    signalled = False
    try:
        while True:
            wait = deadline - time.monotonic()
            if wait <= 0 and not signalled and proc.poll() is None:
                proc.send_signal(sig)
                signalled = True
            ready, _, _ = select.select([master], [], [], max(0.05, min(wait, 0.2)))
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal has no writer left
                    break
                if not chunk:
                    break
                got += chunk
            elif proc.poll() is not None:
                break
            if time.monotonic() > deadline + HANG:
                raise Failed("did not end %d s after the signal (hang)" % HANG)
        proc.wait(timeout=HANG)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return proc.returncode, bytes(got)


def case_progress_line(tmp):
    """With standard error on a terminal and the output in a file, a long
    run shows a progress line there (with the share done: one named file)
    and erases it; with standard error a file, or the output a pipe,
    nothing is shown, nor on a terminal that cannot clear a line; on the
    terminal that also takes the results, the results come through whole."""
    sparse(tmp, "big", TIB, [0, 5 << 30])
    out = open(os.path.join(tmp, "out"), "wb")
    status, tty = on_terminal([HEX, "big"], tmp, out, 2.5)
    out.close()
    lines = STATUS.findall(tty)
    if status != -signal.SIGTERM:
        raise Failed("status %d, expected death by SIGTERM" % status)
    if not any(re.match(rb"[0-9.]+ [KMGT]iB scanned, 0 files, [0-9.]+ [KMGT]?i?B/s, "
                        rb"[0-9]+%, [0-9:]+ left$", l) for l in lines):
        raise Failed("no progress line on the terminal: %r" % tty[:400])
    if not tty.endswith(b"\r\x1b[K"):
        raise Failed("the line was not erased at the end: %r" % tty[-200:])
    # the whole terminal: every draw and erase taken out, the results stay
    status, tty = on_terminal([HEX, "big", "big"], tmp, None, 2.5)
    rest = STATUS.sub(b"", tty)
    whole = (report("big", 0, 5 << 30) * 2).replace(b"\n", b"\r\n")
    if (not STATUS.search(tty) or not whole.startswith(rest) or not rest.endswith(b"\n")
            or not rest.startswith(report("big", 0).replace(b"\n", b"\r\n"))):
        raise Failed("results on the terminal of the line: %r" % tty[:600])
    # no terminal for the line, or a pipe that a pager may read
    with open(os.path.join(tmp, "err"), "wb") as err:
        proc = subprocess.Popen([faults.PROGRAM, HEX, "big"], cwd=tmp, stdout=subprocess.DEVNULL,
                                stderr=err, stdin=subprocess.DEVNULL)
        time.sleep(1.8)
        proc.send_signal(signal.SIGTERM)
        ends_by(proc, signal.SIGTERM, HANG)
    if os.path.getsize(os.path.join(tmp, "err")) != 0:
        raise Failed("something on stderr when it is a file")
    status, tty = on_terminal([HEX, "big"], tmp, subprocess.PIPE, 1.8)
    if tty:
        raise Failed("something on the terminal with the output a pipe: %r" % tty[:200])
    # a terminal that cannot clear a line
    out = open(os.path.join(tmp, "out"), "wb")
    status, tty = on_terminal([HEX, "big"], tmp, out, 1.8, term="dumb")
    out.close()
    if tty:
        raise Failed("something on a dumb terminal: %r" % tty[:200])
    # a short run shows nothing
    faults.write(os.path.join(tmp, "small"), PATTERN)
    out = open(os.path.join(tmp, "out"), "wb")
    status, tty = on_terminal([HEX, "small"], tmp, out, HANG)
    out.close()
    if status != 0 or tty:
        raise Failed("a short run: status %d, terminal %r" % (status, tty[:200]))
    return "%d draws seen" % len(lines)


CASES = [
    ("streamed", case_streamed_and_interrupted),
    ("interrupted-ranges", case_interrupted_ranges),
    ("second-signal", case_second_signal),
    ("interrupt-bounded", case_interrupt_bounded),
    ("reader-leaves", case_reader_leaves),
    ("progress-line", case_progress_line),
]


def one_cpu(argv):
    """Take a leading --one-cpu from argv and pin this process (and so
    every run it starts) to the first CPU it may use."""
    if argv[:1] != ["--one-cpu"]:
        return argv
    os.sched_setaffinity(0, [min(os.sched_getaffinity(0))])
    return argv[1:]


def main():
    sys.argv[1:] = one_cpu(sys.argv[1:])
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    faults.PROGRAM = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    passed = failed = 0
    for name, fn in CASES:
        if wanted and name not in wanted:
            continue
        tmp = tempfile.mkdtemp(prefix="hexpry-long-")
        try:
            print("ok   %-15s %s" % (name, fn(tmp)))
            passed += 1
        except Skip as e:
            print("skip %-15s %s" % (name, e))
        except Failed as e:
            failed += 1
            print("FAIL %-15s %s" % (name, str(e)[:2000]))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        sys.stdout.flush()
    print("long runs: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
