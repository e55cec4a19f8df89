#!/usr/bin/env python3
"""Folders swapped under the walk: a folder exchanged with a link to an
outside folder while the scan runs (renameat2 RENAME_EXCHANGE, in a loop
beside the runs), a link to a folder holding a device swapped in, and a
mount point below the tree.

usage: swaps.py PATH-TO-hexpry32 [FAULT-NAME...]

Runs like the main fault suite (faults.py), whose helpers it uses.
"""

import ctypes
import os
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults  # noqa: E402
from faults import Failed, Skip, report, run, write  # noqa: E402

RENAME_EXCHANGE = 2
IN_OPEN = 0x20
IN_NONBLOCK = os.O_NONBLOCK

LIBC = ctypes.CDLL(None, use_errno=True)


def cpu_sets():
    """One CPU and four (or as many as there are)."""
    usable = sorted(os.sched_getaffinity(0))
    return [usable[:1], usable[:4]] if len(usable) > 1 else [usable[:1]]


def on_cpus(cpus):
    return ("taskset", "-c", ",".join(str(c) for c in cpus))


class Exchanger:
    """Exchanges two names over and over on a thread of its own, counting
    the exchanges made, until stopped."""

    def __init__(self, a, b):
        self.a, self.b = os.fsencode(a), os.fsencode(b)
        self.count = 0
        self.stop = False
        self.error = None
        if LIBC.renameat2(-100, self.a, -100, self.b, RENAME_EXCHANGE) != 0:
            raise Skip("renameat2 RENAME_EXCHANGE: %s" % os.strerror(ctypes.get_errno()))
        LIBC.renameat2(-100, self.a, -100, self.b, RENAME_EXCHANGE)
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        swap = LIBC.renameat2
        while not self.stop:
            if swap(-100, self.a, -100, self.b, RENAME_EXCHANGE) != 0:
                self.error = os.strerror(ctypes.get_errno())
                return
            self.count += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join()
        # leave the folder where it was
        if self.count % 2:
            LIBC.renameat2(-100, self.a, -100, self.b, RENAME_EXCHANGE)
        if self.error:
            raise Failed("the exchange loop stopped: %s" % self.error)


def fault_folder_exchanged(tmp):
    """tree/victim/ (200 files, the string at offset 0) is exchanged over
    and over with tree/swap, a link to outside/ (the same names, the
    string at offset 7 only): in several hundred runs on 1 and on 4 CPUs,
    while swaps land during the scans, no offset 7 is ever reported, and
    every report is of an inside file (under either name).  1,000 files
    ahead of the victim keep the scanners busy when they reach it."""
    names = ["f%03d" % k for k in range(200)]
    # files ahead of the victim, so that on 4 CPUs the scanners (with their
    # own descriptor tables by then) open the victim's files
    for k in range(1000):
        write(os.path.join(tmp, "tree/ahead/%04d" % k), b"\0")
    for n in names:
        write(os.path.join(tmp, "tree/victim", n), b"AB" + b"\0" * 10)
        write(os.path.join(tmp, "outside", n), b"\0" * 7 + b"AB" + b"\0" * 3)
    os.symlink(os.path.join(tmp, "outside"), os.path.join(tmp, "tree/swap"))
    inside = {report("tree/%s/%s" % (d, n), 0) for d in ("victim", "swap") for n in names}
    how = []
    for cpus in cpu_sets():
        # runs that read the victim's files (under either name): the walk
        # entered its folder before the next swap in only some of them
        runs, landed, during, listed = 300, 0, 0, 0
        with Exchanger(os.path.join(tmp, "tree/victim"), os.path.join(tmp, "tree/swap")) as x:
            for _ in range(runs):
                before = x.count
                status, out, err, _ = run(["-s4142", "-d", "tree/*"], tmp, wrap=on_cpus(cpus))
                swaps = x.count - before
                landed += swaps
                during += swaps > 0
                if status != 0 or err:
                    raise Failed("%d CPU(s): status %d, stderr %r" % (len(cpus), status, err[:300]))
                if out and not out.startswith(b"\ntree/"):
                    raise Failed("%d CPU(s): stdout %r" % (len(cpus), out[:200]))
                blocks = [b"\ntree/" + b for b in out.split(b"\ntree/")[1:]]
                listed += bool(blocks)
                for block in blocks:
                    if block not in inside:
                        raise Failed("%d CPU(s): %r reported (outside bytes under an inside "
                                     "name)" % (len(cpus), block[:200]))
        if during < runs // 2:
            raise Skip("too few swaps landed during the scans (%d of %d runs)" % (during, runs))
        if listed < runs // 10:
            raise Failed("%d CPU(s): the victim's files read in only %d of %d runs"
                         % (len(cpus), listed, runs))
        how.append("%d CPU(s): %d runs, %d with swaps during the scan (%d swaps), %d read "
                   "inside files" % (len(cpus), runs, during, landed, listed))
    return "nothing outside read; " + ", ".join(how)


class OpenWatch:
    """Counts the opens of one file (inotify IN_OPEN)."""

    def __init__(self, path):
        self.fd = LIBC.inotify_init1(IN_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or LIBC.inotify_add_watch(self.fd, os.fsencode(path), IN_OPEN) < 0:
            raise Skip("inotify: %s" % os.strerror(ctypes.get_errno()))

    def opens(self):
        count = 0
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return count
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                count += bool(mask & IN_OPEN)
                at += 16 + length


def fault_device_swapped_in(tmp):
    """tree/victim/disk is a regular file; outside/disk is a device (a FIFO
    where no device can be made).  While tree/victim is exchanged with a
    link to outside/, 100 runs on 1 and on 4 CPUs never open the device."""
    write(os.path.join(tmp, "tree/victim/disk"), b"AB")
    os.makedirs(os.path.join(tmp, "outside"))
    node = os.path.join(tmp, "outside/disk")
    try:
        os.mknod(node, 0o600 | 0o020000, os.makedev(1, 3))  # as /dev/null
        kind = "a character device"
    except PermissionError:
        os.mkfifo(node, 0o600)
        kind = "a FIFO"
    os.symlink(os.path.join(tmp, "outside"), os.path.join(tmp, "tree/swap"))
    watch = OpenWatch(node)
    inside = {b"", report("tree/victim/disk", 0), report("tree/swap/disk", 0)}
    how = []
    for cpus in cpu_sets():
        during = 0
        with Exchanger(os.path.join(tmp, "tree/victim"), os.path.join(tmp, "tree/swap")) as x:
            for _ in range(100):
                before = x.count
                status, out, err, _ = run(["-s4142", "-d", "tree/*"], tmp, wrap=on_cpus(cpus))
                during += x.count > before
                if status != 0 or err or out not in inside:
                    raise Failed("%d CPU(s): status %d, stdout %r, stderr %r"
                                 % (len(cpus), status, out[:200], err[:200]))
        opened = watch.opens()
        if opened:
            raise Failed("%d CPU(s): %s outside the tree opened %d times" % (len(cpus), kind, opened))
        how.append("%d CPU(s): %d of 100 runs with swaps" % (len(cpus), during))
    return "%s never opened; %s" % (kind, ", ".join(how))


def fault_mount_below(tmp):
    """A folder bind-mounted below the tree is searched like any other (in
    a mount namespace of its own, as root or as a user namespace's)."""
    write(os.path.join(tmp, "tree/a.bin"), b"AB")
    os.makedirs(os.path.join(tmp, "tree/mnt"))
    write(os.path.join(tmp, "elsewhere/sub/b.bin"), b"xAB")
    write(os.path.join(tmp, "elsewhere/c.bin"), b"xxAB")
    want = report("tree/a.bin", 0) + report("tree/mnt/c.bin", 2) + report("tree/mnt/sub/b.bin", 1)
    script = 'mount --bind elsewhere tree/mnt && exec "$@"'
    tried = []
    for unshare in (["unshare", "-m"], ["unshare", "-rm"]):
        for cpus in cpu_sets():
            try:
                proc = subprocess.run(unshare + ["sh", "-c", script, "sh"] + list(on_cpus(cpus)) +
                                      [faults.PROGRAM, "-s4142", "-d", "tree/*"], cwd=tmp,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, timeout=faults.TIMEOUT)
            except FileNotFoundError:
                raise Skip("no unshare here")
            if proc.returncode != 0 and b"mount" in proc.stderr + proc.stdout[:0]:
                tried.append(proc.stderr.decode(errors="replace").strip()[:200])
                break
            if proc.returncode != 0 or proc.stdout != want or proc.stderr:
                raise Failed("%s on %d CPU(s): status %d, stdout %r, stderr %r" % (
                    " ".join(unshare), len(cpus), proc.returncode, proc.stdout[:300],
                    proc.stderr[:300]))
        else:
            return "searched below the mount point (%s) on %s CPU(s)" % (
                " ".join(unshare), " and ".join(str(len(c)) for c in cpu_sets()))
    raise Skip("no mount can be made here: %s" % "; ".join(tried))


FAULTS = [
    ("folder-exchanged", fault_folder_exchanged),
    ("device-swapped-in", fault_device_swapped_in),
    ("mount-below", fault_mount_below),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    faults.PROGRAM = os.path.abspath(sys.argv[1])
    return faults.run_faults(FAULTS, set(sys.argv[2:]))


if __name__ == "__main__":
    sys.exit(main())
