#!/usr/bin/env python3
"""Time hexpry32 and its peers over the synthetic data sets of gendata.py;
print the table of times and ratios, and the targets.  Called by bench/run:

    synthetic.py HEXPRY32 DATADIR
"""
import os
import re
import shlex
import subprocess
import sys

from timing import alternate, machine, peak_kib, pinned, ratio, say, targets, version

HEXPRY = sys.argv[1]
DATA = sys.argv[2]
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
        cmds["hexpry32 1 CPU"] = pinned(cmds["hexpry32"], 1)
        cmds["rg"] = "rg -a -o -b %s %s" % (q(rg_regex(pat)), q(path))
        cmds["rg -j1"] = pinned("rg -j1 -a -o -b %s %s" % (q(rg_regex(pat)), q(path)), 1)
        cmds["ugrep"] = "ugrep -r -a -U -o -b %s %s" % (q(pcre(pat)), q(path))
        cmds["grep"] = "env LC_ALL=C grep -r -a -o -b -P %s %s" % (q(pcre(pat)), q(path))
        return cmds
    cmds["hexpry32"] = "%s %s %s" % (q(HEXPRY), hexarg, q(path))
    cmds["hexpry32 1 CPU"] = pinned(cmds["hexpry32"], 1)
    multi = b"\n" in pat
    cmds["rg"] = "rg -a -o -b %s%s %s" % ("-U " if multi else "", q(rg_regex(pat)), q(path))
    cmds["ugrep"] = "ugrep -a -U -o -b %s %s" % (q(pcre(pat)), q(path))
    if not multi:
        cmds["grep"] = "env LC_ALL=C grep -a -o -b -P %s %s" % (q(pcre(pat)), q(path))
    return cmds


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
        say("timing: %s" % name)
        want = matches("hexpry32", cmds["hexpry32"])
        wrong = set()
        for n, c in cmds.items():
            got = matches(n, c)
            if got is not None and got != want:
                say("  %s reported %d matches, hexpry32 %d" % (n, got, want))
                wrong.add(n)
        t = alternate(cmds, slow=3.0)
        mem = max(peak_kib(cmds["hexpry32"]), peak_kib(cmds["hexpry32 1 CPU"]))
        rows.append((name, t, wrong, mem))

    print(machine())
    for line in (["hyperfine", "--version"], ["rg", "--version"], ["ugrep", "--version"],
                 ["grep", "--version"], ["dd", "--version"]):
        print("  " + version(line))
    print()
    print("Median wall time of alternating runs in ms; a ratio is the median of"
          " each round's hexpry32 / peer.")
    print()
    cols = ["hexpry32", "hexpry32 1 CPU", "rg", "rg -j1", "ugrep", "grep", "dd bs=32k"]
    print("| data set | " + " | ".join(c + " ms" for c in cols) +
          " | vs rg | 1 CPU vs rg (-j1, both on 1 CPU) | peak MiB |")
    print("|---" * (len(cols) + 4) + "|")
    vs = {}
    for name, t, wrong, mem in rows:
        cells = ["n/a" if c not in t else "wrong" if c in wrong else "%.1f" % (t[c].wall * 1000)
                 for c in cols]
        one = ratio(t, "hexpry32 1 CPU", "rg -j1" if "rg -j1" in t else "rg")
        vs[name] = (ratio(t, "hexpry32", "rg"), one)
        print("| %s | %s | %.2f | %.2f | %.1f |" % (name, " | ".join(cells), vs[name][0], one,
                                                    mem / 1024))
    print()
    print("n/a: grep is line-oriented and cannot search for a pattern holding 0A;"
          " rg needs -U (multiline) for it.")
    print()
    r = {name: t for name, t, _, _ in rows}
    rand8 = r["random 1 GiB, absent 8-byte"]
    dd = ratio(rand8, "hexpry32 1 CPU", "dd bs=32k")
    patho = [r[n]["hexpry32"].wall / rand8["hexpry32"].wall
             for n in ("zeros 1 GiB, 00x7 01", "pattern with 4th byte changed, repeated")]
    mem = max(m for _, _, _, m in rows) / 1024
    small = [vs[n][0] for n in ("random 1 GiB, 1-byte (4 Mi matches)",
                                "random 1 GiB, 2-byte (16 Ki matches)",
                                "random 1 GiB, absent 100-byte")]
    bad = [vs[n][0] for n in ("zeros 1 GiB, 00x7 01", "pattern with 4th byte changed, repeated")]
    tree = vs["tree 100 x 100 x 100 KiB, -d"]
    crlf = vs["CR LF every 64 bytes (4 Mi matches)"][0]
    f2 = lambda xs: ", ".join("%.3f" % x for x in xs)
    targets([
        ("random, absent 8-byte: at most 0.5 of rg (0.8 without the split)",
         "%.3f" % vs["random 1 GiB, absent 8-byte"][0], vs["random 1 GiB, absent 8-byte"][0] <= 0.5),
        ("... single-threaded at most 1.2 of `dd bs=32k`", "%.3f" % dd, dd <= 1.2),
        ("1-, 2-, 100-byte strings: at most 1.0 of rg", f2(small), max(small) <= 1.0),
        ("zeros and near misses: at most 1.0 of rg", f2(bad), max(bad) <= 1.0),
        ("... at most 4 times the random data's time", f2(patho), max(patho) <= 4.0),
        ("4 Mi CR LF matches: at most 0.3 of rg", "%.3f" % crlf, crlf <= 0.3),
        ("tree with `-d`: at most 1.0 of rg", "%.3f" % tree[0], tree[0] <= 1.0),
        ("... single-threaded at most 0.8 of `rg -j1`", "%.3f" % tree[1], tree[1] <= 0.8),
        ("peak memory of every run at most 32 MiB", "%.1f MiB" % mem, mem <= 32),
    ])


if __name__ == "__main__":
    main()
