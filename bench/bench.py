#!/usr/bin/env python3
"""Time hexpry32 and its peers over the data sets of gendata.py; print the
table of ratios.  Called by bench/run:

    bench.py HEXPRY32 DATADIR [--small]
"""
import json
import os
import platform
import re
import shlex
import subprocess
import sys
import tempfile

HEXPRY = sys.argv[1]
DATA = sys.argv[2]
RUNS = ["--warmup", "1", "--runs", "5"]
# Output goes through a pipe and is thrown away: sent to /dev/null, GNU grep
# notices and stops at the first match.


def rg_regex(pat):
    return "(?-u:" + "".join("\\x%02X" % b for b in pat) + ")"


def pcre(pat):
    return "".join("\\x%02X" % b for b in pat)


def peers(pat, path, tree=False):
    """The command of each tool that does hexpry32's work: a fixed byte
    string, binary files read as text, every match with its byte offset."""
    hexarg = "-s" + pat.hex().upper()
    q = shlex.quote
    cmds = {}
    if tree:
        cmds["hexpry32"] = "%s -d %s %s" % (q(HEXPRY), hexarg, q(path + "/*"))
        cmds["hexpry32 1 CPU"] = "taskset -c 0 " + cmds["hexpry32"]
        cmds["rg"] = "rg -a -o -b %s %s" % (q(rg_regex(pat)), q(path))
        cmds["rg -j1"] = "rg -j1 -a -o -b %s %s" % (q(rg_regex(pat)), q(path))
        cmds["ugrep"] = "ugrep -r -a -U -o -b %s %s" % (q(pcre(pat)), q(path))
        cmds["grep"] = "env LC_ALL=C grep -r -a -o -b -P %s %s" % (q(pcre(pat)), q(path))
        return cmds
    cmds["hexpry32"] = "%s %s %s" % (q(HEXPRY), hexarg, q(path))
    cmds["hexpry32 1 CPU"] = "taskset -c 0 " + cmds["hexpry32"]
    multi = b"\n" in pat
    cmds["rg"] = "rg -a -o -b %s%s %s" % ("-U " if multi else "", q(rg_regex(pat)), q(path))
    cmds["ugrep"] = "ugrep -a -U -o -b %s %s" % (q(pcre(pat)), q(path))
    if not multi:
        cmds["grep"] = "env LC_ALL=C grep -a -o -b -P %s %s" % (q(pcre(pat)), q(path))
    return cmds


def hyperfine(cmds):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "-i", "--style", "none", "--output", "pipe", *RUNS, "--export-json", out.name]
        names = list(cmds)
        for n in names:
            args += ["-n", n, cmds[n]]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        res = json.load(open(out.name))["results"]
    return {n: r["mean"] for n, r in zip(names, res)}


def peak_kib(cmd):
    """Peak resident size of one run, in KiB, as GNU time reports it (the
    rusage of a child of this script would count the script's own pages
    from before the exec)."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        with open(os.devnull, "wb") as null:
            subprocess.run(["/usr/bin/time", "-o", out.name, "-f", "%M"] + shlex.split(cmd),
                           stdout=null, stderr=null)
        return int(open(out.name).read().split()[-1])


HEX_LINE = re.compile(rb"^[0-9A-F]{8,}$", re.M)
# "offset:" or, for ugrep's further matches on one line, "offset+"
PEER_LINE = re.compile(rb"^(?:[^\n]*:)?[0-9]+[:+]", re.M)


def matches(name, cmd):
    """How many matches a command reports, to check that each peer did
    the same work (None when its output cannot be read that way)."""
    out = subprocess.run(shlex.split(cmd), capture_output=True).stdout
    if name.startswith("hexpry32"):
        return len(HEX_LINE.findall(out))
    if name.startswith("dd"):
        return None
    return len(PEER_LINE.findall(out))


def version(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        return out.splitlines()[0].strip()
    except (OSError, IndexError):
        return "?"


def main():
    d = DATA
    p8 = bytes.fromhex("0123456789ABCDEF")
    # 100 bytes without 0A, so that grep can search for them too
    p100 = bytes(b if b != 0x0A else 0x0B for b in ((0xA5 + 7 * i) % 256 for i in range(100)))
    sets = [
        ("random 1 GiB, absent 8-byte", p8, d + "/random.bin", False),
        ("random 1 GiB, 1-byte (4 Mi matches)", bytes([0xE9]), d + "/random.bin", False),
        ("random 1 GiB, 2-byte (16 Ki matches)", bytes([0xE9, 0x77]), d + "/random.bin", False),
        ("random 1 GiB, absent 100-byte", p100, d + "/random.bin", False),
        ("zeros 1 GiB, 00x7 01", bytes(7) + b"\x01", d + "/zeros.bin", False),
        ("pattern with 4th byte changed, repeated", p8, d + "/near8.bin", False),
        ("CR LF every 64 bytes (4 Mi matches)", b"\r\n", d + "/crlf.bin", False),
        ("tree 100 x 100 x 100 KiB, -d", p8, d + "/tree", True),
    ]
    rows = []
    for name, pat, path, tree in sets:
        cmds = peers(pat, path, tree)
        if name.startswith("random 1 GiB, absent 8"):
            cmds["dd bs=32k"] = "dd if=%s bs=32k of=/dev/null" % shlex.quote(path)
        sys.stderr.write("timing: %s\n" % name)
        t = hyperfine(cmds)
        want = matches("hexpry32", cmds["hexpry32"])
        for n, c in cmds.items():
            got = matches(n, c)
            if got is not None and got != want:
                sys.stderr.write("  %s reported %d matches, hexpry32 %d\n" % (n, got, want))
                t[n] = None
        mem = max(peak_kib(cmds["hexpry32"]), peak_kib(cmds["hexpry32 1 CPU"]))
        rows.append((name, t, mem))

    print("machine: %s, %d CPUs, %s" % (platform.machine(), os.cpu_count(), platform.release()))
    for line in (["hyperfine", "--version"], ["rg", "--version"], ["ugrep", "--version"],
                 ["grep", "--version"], ["dd", "--version"]):
        print("  " + version(line))
    print()
    cols = ["hexpry32", "hexpry32 1 CPU", "rg", "rg -j1", "ugrep", "grep", "dd bs=32k"]
    print("| data set | " + " | ".join(c + " ms" for c in cols) + " | vs rg | 1 CPU vs rg (-j1) | peak MiB |")
    print("|---" * (len(cols) + 4) + "|")
    for name, t, mem in rows:
        cells = ["n/a" if c not in t else "wrong" if t[c] is None else "%.1f" % (t[c] * 1000)
                 for c in cols]
        ref1 = t.get("rg -j1", t["rg"])
        print("| %s | %s | %.2f | %.2f | %.1f |" % (
            name, " | ".join(cells), t["hexpry32"] / t["rg"], t["hexpry32 1 CPU"] / ref1, mem / 1024))
    print()
    r = {name: t for name, t, _ in rows}
    rand8 = r["random 1 GiB, absent 8-byte"]
    print("1 CPU vs dd bs=32k, random 1 GiB: %.2f" % (rand8["hexpry32 1 CPU"] / rand8["dd bs=32k"]))
    for name in ("zeros 1 GiB, 00x7 01", "pattern with 4th byte changed, repeated"):
        print("%s vs random data, same length: %.2f" % (name, r[name]["hexpry32"] / rand8["hexpry32"]))
    print("n/a: grep is line-oriented and cannot search for a pattern holding 0A;"
          " rg needs -U (multiline) for it.")


if __name__ == "__main__":
    main()
