#!/usr/bin/env python3
"""Faults of the process's limits: address space, descriptors, stack and
threads, and a link swapped in after the walk listed a folder.

usage: limits.py PATH-TO-hexpry32 [--nothreads PATH-TO-nothreads] [FAULT-NAME...]

Runs like the main fault suite (faults.py), whose helpers it uses: each
fault builds its own tree, runs the program under a time limit, and
checks what it printed and how it ended.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults  # noqa: E402
from faults import (Failed, Skip, expect, limited, make_chain, report, run,  # noqa: E402
                    run_held, write)

NOTHREADS = None       # the wrapper under which no thread can be made
NO_MEMORY = b"Unable to allocate memory\n"


def cpu_counts():
    """One CPU and several: up to five, as many as the machine lets us have."""
    usable = sorted(os.sched_getaffinity(0))
    many = usable[:5]
    return [usable[:1], many] if len(many) > 1 else [usable[:1]]


def on_cpus(cpus, wrap):
    return ("taskset", "-c", ",".join(str(c) for c in cpus)) + tuple(wrap)


def sanitized():
    with open(faults.PROGRAM, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def fault_address_space(tmp):
    """ulimit -v from 3 MB to 60 MB, on 1, 2, 5 and every CPU: each run
    reports every file, or what it reported before is followed by the
    memory message and status 1; never fewer files with status 0.  Where
    one CPU completes at a limit, several complete there too."""
    if sanitized():
        raise Skip("a sanitizer build cannot start under a small address space")
    # one tiny file, a tree of 2,000 small files with a subfolder, and a
    # few files full of matches whose reports must wait for their turn
    write(os.path.join(tmp, "one/x.bin"), b"ab\r\n")
    for d in range(20):
        for f in range(100):
            write(os.path.join(tmp, "tree/d%02d/f%03d.bin" % (d, f)), b"xx\r\n" * 3)
    write(os.path.join(tmp, "tree/d05/sub/s.bin"))
    for k in range(24):
        write(os.path.join(tmp, "heavy/h%02d.bin" % k), b"\r\n" * 20000)
    write(os.path.join(tmp, "heavy/big.bin"), b"\r\n" * (1 << 20))
    # one CPU first, then 2, 5 and every CPU, as far as the machine has them
    usable = sorted(os.sched_getaffinity(0))
    counts = [usable[:n] for n in sorted({1, 2, 5, len(usable)}) if n <= len(usable)]
    note = "" if len(counts) > 1 else " (one CPU only on this machine)"
    rows = []
    for top in ("one", "tree", "heavy"):
        _, full, _, _ = run(["-s0D0A", "-d", top + "/*"], tmp)
        for mb in (3, 5, 8, 12, 16, 20, 30, 45, 60):
            ends = []
            for cpus in counts:
                wrap = on_cpus(cpus, limited("-v %d" % (mb * 1000)))
                status, out, err, _ = run(["-s0D0A", "-d", top + "/*"], tmp, wrap=wrap)
                what = "%s at %d MB on %d CPU(s)" % (top, mb, len(cpus))
                if err:
                    raise Failed("%s: stderr %r" % (what, err[:300]))
                if status == 0 and out == full:
                    ends.append("all")
                elif status == 1 and out.endswith(NO_MEMORY) and \
                        full.startswith(out[:-len(NO_MEMORY)]):
                    ends.append("message")
                else:
                    raise Failed("%s: status %d, %d of %d bytes, ends %r" % (
                        what, status, len(out), len(full), out[-80:]))
            if ends[0] == "all" and "message" in ends:
                raise Failed("%s at %d MB: one CPU reports all, several end short of memory"
                             % (top, mb))
            rows.append("%s/%d:%s" % (top, mb, "/".join(e[0] for e in ends)))
    return "a=all, m=message, per CPU count %s%s: %s" % (
        "/".join(str(len(c)) for c in counts), note, " ".join(rows))


def fault_few_descriptors_fast(tmp):
    """ulimit -n 8, 10 and 12 over 2,000 files on 2 CPUs: every file, and
    not much slower than one CPU without a limit (the descriptors go to
    the files in the order they are written, not to whoever a timer wakes).
    The bound is a generous one that catches waits by the millisecond."""
    paths = []
    for d in range(20):
        for f in range(100):
            paths.append("d%02d/f%03d.bin" % (d, f))
            write(os.path.join(tmp, paths[-1]))
    out = b"".join(report(p, 0) for p in paths)
    usable = sorted(os.sched_getaffinity(0))
    two = usable[:2]
    note = "" if len(two) == 2 else " (one CPU only on this machine)"
    base = min(run(["-s0D0A", "-d", "*"], tmp, wrap=on_cpus(usable[:1], ()))[3]
               for _ in range(3))
    how = []
    for n in (8, 10, 12):
        start = time.monotonic()
        expect(["-s0D0A", "-d", "*"], tmp, out, wrap=on_cpus(two, limited("-n %d" % n)))
        took = time.monotonic() - start
        # three times one CPU, with room for a loaded machine
        if took > 3 * base + 0.5:
            raise Failed("ulimit -n %d: %.2f s against %.2f s on one CPU" % (n, took, base))
        how.append("-n %d: %.2f s" % (n, took))
    # fewer still, with every CPU: the walk's listings and the engine's
    # files wait for each other's descriptors, never a folder read empty
    # or a file unopenable
    for n in (5, 6):
        how.append("-n %d on %d CPUs: %s" % (n, len(usable), expect(
            ["-s0D0A", "-d", "*"], tmp, out, wrap=limited("-n %d" % n))))
    return "2,000 files on %d CPUs%s, one CPU without a limit %.2f s; %s" % (
        len(two), note, base, ", ".join(how))


def fault_descriptors_exact(tmp):
    """ulimit -n 4, 5 and 6 over 20,000 small files in 200 folders, on 1, 2
    and 4 CPUs and on every CPU, byte for byte the unlimited run; at -n 4
    (one descriptor free, taken in turn by the walker, the read-ahead and
    the scanners) 20 runs each on 4 CPUs and on every CPU, since a lost
    file there came from a race between a give-back and the look at the
    count."""
    for d in range(200):
        folder = os.path.join(tmp, "t/d%03d" % d)
        os.makedirs(folder)
        for f in range(100):
            with open(os.path.join(folder, "f%02d" % f), "wb") as fh:
                fh.write(b"x" * ((d + f) % 5) + b"\r\n")
    args = ["-s0D0A", "-d", "t/*"]
    _, full, _, _ = run(args, tmp)
    usable = sorted(os.sched_getaffinity(0))
    counts = sorted({1, min(2, len(usable)), min(4, len(usable)), len(usable)})
    # A checked build's run time tests whether memory can be read through
    # a pipe of its own, which needs two free descriptors: at -n 4 it finds
    # none and reports a type fault of its own making, so it starts at 5.
    lowest = 5 if sanitized() else 4
    plan = [(n, c, 1) for n in (4, 5, 6) if n >= lowest for c in counts]
    plan += [(lowest, c, 20) for c in sorted({min(4, len(usable)), len(usable)})]
    how = []
    for n, c, times in plan:
        worst = 0.0
        for _ in range(times):
            status, out, err, took = run(args, tmp, wrap=on_cpus(usable[:c], limited("-n %d" % n)))
            if status != 0 or err or out != full:
                lost = len(set(full.split(b"\n")) - set(out.split(b"\n")))
                raise Failed("-n %d on %d CPU(s): status %d, stderr %r, %d lines lost"
                             % (n, c, status, err[:200], lost))
            worst = max(worst, took)
        how.append("-n %d/%d CPU(s) x%d %.2f s" % (n, c, times, worst))
    return "20,000 files as unlimited: " + ", ".join(how)


def fault_deep_no_threads(tmp):
    """2,000 levels with a 256 KiB stack limit where no thread can be made:
    the walk still has the stack it needs, on every CPU count."""
    if NOTHREADS is None:
        raise Skip("no nothreads wrapper given")
    if sanitized():
        raise Skip("a sanitizer build needs threads of its own")
    probe = subprocess.run([NOTHREADS, "256", "/bin/true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=30)
    if probe.returncode == 77:
        raise Skip("seccomp is not allowed here: %s" % probe.stderr.decode().strip())
    if probe.returncode != 0:
        raise Failed("the nothreads wrapper failed: %r" % probe.stderr)
    os.close(make_chain(tmp, "d", 2000))
    out = b"".join(report(b"d/" * k + b"f.bin", 0) for k in range(2001))
    how = []
    for cpus in cpu_counts():
        how.append("%d CPU(s) %s" % (len(cpus), expect(
            ["-s0D0A", "-d", "*"], tmp, out, wrap=on_cpus(cpus, (NOTHREADS, "256")))))
    return "all 2001 files, no thread, 256 KiB stack: " + ", ".join(how)


def fault_link_swapped_in(tmp):
    """A file and a folder that the walk listed are swapped for links to a
    file and a folder outside the tree while the program is held on an
    earlier file (by a full output pipe): neither link is followed, so
    nothing outside the tree is reported under the tree's names.  On one
    CPU the walker is held before it opens either, so both are passed over
    as links; on several, the file may have been read before the swap (and
    the walker may have entered the folder, so only the file is swapped)."""
    top = os.path.join(tmp, "top")
    outside = os.path.join(tmp, "outside")
    write(os.path.join(top, "a.bin"), bytes(1 << 20))
    fillers = ["f%04d.bin" % k for k in range(1000)]
    for n in fillers + ["x.bin", "z.bin"]:
        write(os.path.join(top, n), b"\0")
    write(os.path.join(top, "sub/s.bin"), b"\0")
    write(os.path.join(outside, "secret.bin"), b"\0\0\0")
    write(os.path.join(outside, "dir/s.bin"), b"\0\0\0")

    def swap(folder):
        # in one step, as an attacker would: a name that is missing for a
        # moment is a file that cannot be opened, and is said to be
        os.symlink(os.path.join(outside, "secret.bin"), os.path.join(top, ".x.new"))
        os.rename(os.path.join(top, ".x.new"), os.path.join(top, "x.bin"))
        if folder:
            os.rename(os.path.join(top, "sub"), os.path.join(top, "sub-gone"))
            os.symlink(os.path.join(outside, "dir"), os.path.join(top, "sub"))

    def undo(folder):
        write(os.path.join(top, ".x.new"), b"\0")
        os.rename(os.path.join(top, ".x.new"), os.path.join(top, "x.bin"))
        if folder:
            os.unlink(os.path.join(top, "sub"))
            os.rename(os.path.join(top, "sub-gone"), os.path.join(top, "sub"))

    head = report("top/a.bin", *range(1 << 20)) + \
        b"".join(report("top/" + n, 0) for n in fillers)
    how = []
    for cpus in cpu_counts():
        one = len(cpus) == 1
        # on one CPU, -d over top: its files, then sub, a link by then
        args = ["-s00", "-d", "top/*.bin"] if one else ["-s00", "top/*.bin"]
        out = run_held(args, tmp, lambda: swap(one), faults.TIMEOUT, "did not end (hang)",
                       wrap=on_cpus(cpus, ()))
        undo(one)
        if not out.startswith(head):
            raise Failed("%d CPU(s): stdout before x.bin: %r" % (len(cpus), out[:200]))
        rest = out[len(head):]
        what = "x.bin passed over"
        if not one and rest.startswith(report("top/x.bin", 0)):
            rest = rest[len(report("top/x.bin", 0)):]
            what = "x.bin read before the swap"
        if rest != report("top/z.bin", 0):
            raise Failed("%d CPU(s): after the fillers %r" % (len(cpus), rest[:300]))
        how.append("%d CPU(s): %s%s" % (len(cpus), what, ", sub passed over" if one else ""))
    # a folder above the one to enter swapped for a link, on one CPU: the
    # walker is in mid/ on its first file; mid/ then leads outside.
    # mid/deeper/ is either entered in the folder that was listed (renamed
    # since), so that its file is the inside one (one byte), or, opened
    # from the typed folder through no link (openat2), passed over; never
    # is the outside's file (three bytes) read
    write(os.path.join(tmp, "t2/mid/a.bin"), bytes(1 << 20))
    write(os.path.join(tmp, "t2/mid/deeper/s.bin"), b"\0")
    write(os.path.join(outside, "mid/deeper/s.bin"), b"\0\0\0")

    def swap_above():
        os.rename(os.path.join(tmp, "t2/mid"), os.path.join(tmp, "t2/mid-gone"))
        os.symlink(os.path.join(outside, "mid"), os.path.join(tmp, "t2/mid"))
    out = run_held(["-s00", "-d", "t2/*.bin"], tmp, swap_above, faults.TIMEOUT,
                   "did not end (hang)", wrap=on_cpus(cpu_counts()[0], ()))
    first = report("t2/mid/a.bin", *range(1 << 20))
    if out == first + report("t2/mid/deeper/s.bin", 0):
        how.append("below a folder swapped for a link, the folder listed is entered")
    elif out == first:
        how.append("below a folder swapped for a link, the folder is passed over")
    else:
        raise Failed("a folder below one swapped for a link: %r" % out[-300:])
    return "; ".join(how)


FAULTS = [
    ("address-space", fault_address_space),
    ("descriptors-2cpu", fault_few_descriptors_fast),
    ("descriptors-exact", fault_descriptors_exact),
    ("deep-no-threads", fault_deep_no_threads),
    ("link-swapped-in", fault_link_swapped_in),
]


def main():
    global NOTHREADS
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    faults.PROGRAM = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest[:1] == ["--nothreads"]:
        NOTHREADS = os.path.abspath(rest[1])
        rest = rest[2:]
    return faults.run_faults(FAULTS, set(rest))


if __name__ == "__main__":
    sys.exit(main())
