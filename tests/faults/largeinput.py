#!/usr/bin/env python3
"""Faults of large inputs read in order: a loop device, and a large file
whose pages are not in memory, each against an independent search.

usage: largeinput.py PATH-TO-hexpry32 [FAULT-NAME...]

Runs like the main fault suite (faults.py), whose helpers it uses.  The
inputs are 40 MiB: past the size from which a file is probed for its
pages, with the string planted across the read blocks' and the page
release steps' edges, where a stream that lost or repeated bytes would
show.
"""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults  # noqa: E402
from faults import attach_loop, expect, report, write  # noqa: E402

SIZE = 40 << 20
PATTERN = bytes.fromhex("E7 00 E7 00 5A")


def planted():
    """Random bytes of a small alphabet (so that parts of the string are
    everywhere) with the string planted across the edges of 128 KiB
    blocks and 8 MiB steps, and at both ends."""
    rnd = random.Random(19)
    data = bytearray(rnd.choice(b"\x00\xE7\x5A\x11") for _ in range(1 << 16)) * (SIZE >> 16)
    spots = [0, SIZE - len(PATTERN)]
    for edge in list(range(128 << 10, SIZE, 5 << 20)) + list(range(8 << 20, SIZE, 8 << 20)):
        spots += [edge - k for k in range(len(PATTERN))]
    for at in spots:
        data[at:at + len(PATTERN)] = PATTERN
    return bytes(data)


def offsets(data):
    """Every start of PATTERN in data, overlapping ones too."""
    found, at = [], data.find(PATTERN)
    while at >= 0:
        found.append(at)
        at = data.find(PATTERN, at + 1)
    return found


def on_counts(args, tmp, out):
    """The same output on one CPU and on all of them."""
    how = []
    for wrap, name in (((), "all CPUs"), (("taskset", "-c", "0"), "one CPU")):
        how.append("%s %s" % (name, expect(args, tmp, out, wrap=wrap)))
    return ", ".join(how)


def fault_loop_device_offsets(tmp):
    """A loop device of 40 MiB named on the command line: the offsets are
    those of an independent search of its image."""
    data = planted()
    img = os.path.join(tmp, "disk.img")
    write(img, data)
    path = attach_loop(img, "-r")
    try:
        found = offsets(data)
        how = on_counts(["-s" + PATTERN.hex().upper(), path], tmp, report(path, *found))
    finally:
        subprocess.run(["losetup", "-d", path], timeout=30)
    return "%s, %d offsets: %s" % (path, len(found), how)


def fault_uncached_file_offsets(tmp):
    """A 40 MiB file whose pages were let go from the cache before each
    run: the offsets are those of an independent search."""
    data = planted()
    path = os.path.join(tmp, "cold.bin")
    write(path, data)
    found = offsets(data)
    out = report("cold.bin", *found)
    fd = os.open(path, os.O_RDONLY)
    try:
        how = []
        for wrap, name in (((), "all CPUs"), (("taskset", "-c", "0"), "one CPU")):
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            how.append("%s %s" % (name, expect(["-s" + PATTERN.hex().upper(), "cold.bin"],
                                               tmp, out, wrap=wrap)))
    finally:
        os.close(fd)
    return "%d offsets: %s" % (len(found), ", ".join(how))


FAULTS = [
    ("loop-device", fault_loop_device_offsets),
    ("uncached-file", fault_uncached_file_offsets),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    faults.PROGRAM = os.path.abspath(sys.argv[1])
    return faults.run_faults(FAULTS, set(sys.argv[2:]))


if __name__ == "__main__":
    sys.exit(main())
