#!/usr/bin/env python3
"""Runs the shell recipes of the README and the manual page under dash and bash.

usage: run_recipes.py [--dos-com HEXPRY.COM] [--man PAGE.1] README.md PATH-TO-hexpry32

Every ```sh block of the README carries a mark on the line before it:

    <!-- recipe: NAME -->    run here; NAME is one of the recipes below,
                             which makes the files the recipe names and
                             says what it must print
    <!-- not run: WHY -->    a recipe no test can run (other machines over
                             ssh, a build of the whole project)

A block without a mark, a mark without a recipe here and a recipe here
without a block all fail, so a new recipe cannot go untested unnoticed.
In the manual page every .nf block of EXAMPLES carries the same marks as
roff comments (.\" recipe: NAME), and runs as the README's block of that
name does, so the two cannot drift apart.
Each recipe runs in a fresh folder holding its files, with hexpry32 first
on PATH and LC_ALL=C, once under `dash -e` (dash is /bin/sh on Debian)
and once under `bash -e -o pipefail`; it must end with status 0 and print
exactly what its entry says (and leave the files it names, where it
writes output files).  A recipe whose tools are missing is skipped and
says so.  Exits 77 ("skipped: ...") when neither shell is installed.
"""

import concurrent.futures
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120   # seconds per recipe run; longer counts as a hang
SKIPPED = 77
SHELLS = [("dash", ["dash", "-e"]), ("bash", ["bash", "-e", "-o", "pipefail"])]

MARK = re.compile(r"^\s*<!-- (recipe|not run): (.+?) -->\s*$")
MAN_MARK = re.compile(r'^\.\\" (recipe|not run): (.+?)\s*$')
# the roff escapes the manual page's examples use, and the text they stand for
MAN_ESCAPE = re.compile(r"\\(\(aq|[-e\\])")
MAN_PLAIN = {"(aq": "'", "-": "-", "e": "\\", "\\": "\\"}
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")


# ------------------------------------------------------------- the files

ELF = b"\x7fELF\x02\x01\x01\x00"
TEXT = b"Copyright (c) Example Devices Ltd"


def firmware():
    """64 KiB: the text at 0x100, the first 30 bytes of it (what one line
    of plain `xxd -p` holds) before other words at 0x200, the text in
    UTF-16LE at 0x400, and 32 bytes to look at at 0xF3A0."""
    data = bytearray(0x10000)
    data[0x100:0x100 + len(TEXT)] = TEXT
    decoy = TEXT[:30] + b"Inc"
    data[0x200:0x200 + len(decoy)] = decoy
    wide = TEXT.decode("ascii").encode("utf-16-le")
    data[0x400:0x400 + len(wide)] = wide
    data[0xF3A0:0xF3C0] = bytes(range(0x40, 0x60))
    return bytes(data)


def image():
    """An ELF header at 0x10, an MZ at 0x100, a gzip header at 0x200."""
    data = bytearray(0x400)
    data[0x10:0x10 + len(ELF)] = ELF
    data[0x100:0x102] = b"MZ"
    data[0x200:0x203] = b"\x1f\x8b\x08"
    return bytes(data)


def photo():
    """So many JPEG starts that the report outgrows any pipe's buffer, and
    a reader that leaves at the first line closes the pipe on hexpry32."""
    return b"\xff\xd8\xff\xe0" * 150000


# ----------------------------------------------------------- the recipes

def report(path, *offsets):
    return "\n%s\n%s" % (path, "".join("%08X\n" % o for o in offsets))


class Recipe:
    """files: {relative path: bytes}; out: the standard output, as text or
    as a compiled pattern it must match whole; made: {path: text} the
    recipe must leave; needs: programs it runs besides the shell's own."""

    def __init__(self, files, out, made=None, needs=()):
        self.files = files
        self.out = out
        self.made = made or {}
        self.needs = needs


def xxd_lines(start, data):
    """What `xxd` prints for data read from offset start."""
    lines = []
    for at in range(0, len(data), 16):
        row = data[at:at + 16]
        groups = " ".join(row[i:i + 2].hex() for i in range(0, len(row), 2))
        text = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in row)
        lines.append("%08x: %-39s  %s\n" % (start + at, groups, text))
    return "".join(lines)


def recipes(dos_com):
    look = bytes(range(0x40, 0x60))
    common = {"firmware.bin": firmware(), "image.bin": image(),
              "image.gz": gzip.compress(image(), mtime=0), "photo.jpg": photo()}
    dos = {"build/dos/HEXPRY.COM": open(dos_com, "rb").read()} if dos_com else None
    return {
        "usage-examples": Recipe(
            {"notes.txt": b"a\r\nb\r\n", "firmware/x.bin": b"\x01\x00",
             "firmware/sub/y.bin": b"\x00", "a.out": ELF, "photo.jpg": b"\xff\xd8\xff",
             "tool.exe": b"MZ\x90\x00"},
            report("notes.txt", 1, 4) + report("firmware/x.bin", 1) +
            report("firmware/sub/y.bin", 0) + report("a.out", 0) +
            report("photo.jpg", 0) + report("tool.exe", 0)),
        "did-anything-match": Recipe(common, "found\nfound (or a message)\n",
                                     needs=("grep",)),
        "text-to-hex": Recipe(
            common, report("firmware.bin", 0x100) * 2 + report("firmware.bin", 0x400),
            needs=("xxd", "od", "tr", "iconv")),
        "bytes-at-offset": Recipe(
            common, xxd_lines(0xF3A0, look) + xxd_lines(0, look), needs=("xxd", "dd")),
        "path-offset-lines": Recipe(
            {"dir/a.out": ELF, "dir/notes.txt": b"ELF\n",
             "dir/sub/lib.so": ELF + bytes(0x38) + ELF},
            "dir/a.out:00000000\ndir/sub/lib.so:00000000\ndir/sub/lib.so:00000040\n",
            needs=("awk",)),
        "shell-star": Recipe(
            {"-sFF": ELF + b"\xff", "notes.txt": b"text\n", "prog": ELF},
            report("./-sFF", 0) + report("./prog", 0)),
        "pipes-and-stdin": Recipe(
            common,
            re.compile(re.escape(report("/dev/stdin", 0x10)) +
                       r"\n[^\n]*/tmp\.[^/\n]+\n00000010\n"),
            needs=("mktemp", "zcat")),
        "several-signatures": Recipe(
            common, "",
            made={"found-7F454C46.txt": report("image.bin", 0x10),
                  "found-4D5A.txt": report("image.bin", 0x100),
                  "found-1F8B08.txt": report("image.bin", 0x200),
                  "found-FFD8FF.txt": ""}),
        "dosbox-by-hand": Recipe(
            dos, re.compile(r"\r\nHEXPRY\.COM\r\n[0-9A-F]{8}\r\n(?:[0-9A-F]{8}\r\n)*"),
            needs=("dosbox", "timeout", "mktemp")),
    }


# ------------------------------------------------------ the README's blocks

def shell_blocks(readme):
    """The README's ```sh blocks: (line, mark kind, mark text, script), the
    script without the block's indentation; kind is None where unmarked."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, tag = m.group(1), m.group(2)
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        i += 1
        if tag not in ("sh", "bash", "shell"):
            continue
        mark = MARK.match(lines[start - 1]) if start > 0 else None
        kind, text = (mark.group(1), mark.group(2)) if mark else (None, None)
        blocks.append((start + 1, kind, text, "\n".join(body) + "\n"))
    return blocks


def man_blocks(page):
    """The .nf blocks of the manual page's EXAMPLES, as shell_blocks gives
    the README's, with the roff escapes undone."""
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    inside = False
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            inside = line.split(None, 1)[1:] == ["EXAMPLES"]
        if not inside or line != ".nf":
            continue
        end = lines.index(".fi", i)
        body = [MAN_ESCAPE.sub(lambda m: MAN_PLAIN[m.group(1)], re.sub(r"^    ", "", text))
                for text in lines[i + 1:end]]
        mark = MAN_MARK.match(lines[i - 1])
        kind, text = (mark.group(1), mark.group(2)) if mark else (None, None)
        blocks.append((i + 1, kind, text, "\n".join(body) + "\n"))
    return blocks


# --------------------------------------------------------------- running

def make_files(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def run_one(name, recipe, script, shell, program, work):
    """Runs script under shell in a folder of its own; a list of problems."""
    tmp = tempfile.mkdtemp(prefix=name + "-", dir=work)
    try:
        root = os.path.join(tmp, "root")
        bindir = os.path.join(tmp, "bin")
        temp = os.path.join(tmp, "tmp")
        for d in (root, bindir, temp):
            os.mkdir(d)
        os.symlink(program, os.path.join(bindir, "hexpry32"))
        make_files(root, recipe.files)
        path = os.path.join(tmp, "recipe.sh")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   LC_ALL="C", TMPDIR=temp)
        try:
            proc = subprocess.run(shell + [path], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        problems = []
        out = proc.stdout.decode("utf-8", errors="replace")
        if proc.returncode != 0:
            problems.append("exit status %d" % proc.returncode)
        if isinstance(recipe.out, str):
            if out != recipe.out:
                problems.append("stdout %r\n      expected %r" % (out, recipe.out))
        elif not recipe.out.fullmatch(out):
            problems.append("stdout %r\n      expected to match %r" % (out, recipe.out.pattern))
        for made, want in recipe.made.items():
            try:
                with open(os.path.join(root, made), encoding="utf-8") as f:
                    got = f.read()
            except OSError as e:
                problems.append("%s: %s" % (made, e.strerror))
                continue
            if got != want:
                problems.append("%s holds %r\n      expected %r" % (made, got, want))
        if problems and proc.stderr:
            problems.append("stderr %r" % proc.stderr.decode("utf-8", errors="replace"))
        return problems
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def plan(blocks, source, table, shells, seen):
    """The runs the marked blocks of one document ask for, and the number
    of blocks that fail before any run; adds the recipes named to seen."""
    runs = []
    failed = 0
    for line, kind, text, script in blocks:
        where = "%s line %d" % (source, line)
        if kind is None:
            print("FAIL %s: a block marked neither as a recipe nor as not run" % where)
            failed += 1
        elif kind == "not run":
            print("not run (%s): %s" % (where, text))
        elif text not in table:
            print("FAIL %s: recipe %r has no entry in %s" % (where, text, __file__))
            failed += 1
        else:
            seen.add(text)
            recipe = table[text]
            missing = [p + " (not installed)" for p in recipe.needs if not shutil.which(p)]
            if recipe.files is None:
                missing.append("the DOS program (not built)")
            if missing:
                print("skip %s (%s): needs %s" % (text, where, ", ".join(missing)))
                continue
            runs += [(text, where, shell_name, recipe, script, cmd)
                     for shell_name, cmd in shells]
    return runs, failed


def main(argv):
    dos_com = None
    man = None
    while len(argv) >= 2 and argv[0] in ("--dos-com", "--man"):
        if argv[0] == "--dos-com":
            dos_com = os.path.abspath(argv[1])
        else:
            man = argv[1]
        argv = argv[2:]
    if len(argv) != 2:
        print(__doc__.strip())
        return 2
    readme, program = argv[0], os.path.abspath(argv[1])
    shells = [(n, cmd) for n, cmd in SHELLS if shutil.which(cmd[0])]
    for n, cmd in SHELLS:
        if not shutil.which(cmd[0]):
            print("skip every recipe under %s: %s not installed" % (n, cmd[0]))
    if not shells:
        print("skipped: neither dash nor bash is installed")
        return SKIPPED
    if dos_com and not os.path.isfile(dos_com):
        dos_com = None

    table = recipes(dos_com)
    seen = set()
    runs, failed = plan(shell_blocks(readme), os.path.basename(readme), table, shells, seen)
    for name in sorted(set(table) - seen):
        print("FAIL recipe %r: no block of the README is marked with it" % name)
        failed += 1
    if man:
        more, bad = plan(man_blocks(man), os.path.basename(man), table, shells, seen)
        runs += more
        failed += bad

    work = tempfile.mkdtemp(prefix="hexpry-recipes-")
    try:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            futures = [(name, where, shell_name,
                        pool.submit(run_one, name, recipe, script, cmd, program, work))
                       for name, where, shell_name, recipe, script, cmd in runs]
            for name, where, shell_name, future in futures:
                problems = future.result()
                if problems:
                    failed += 1
                    print("FAIL %s under %s (%s)" % (name, shell_name, where))
                    for p in problems:
                        print("      " + p)
                else:
                    print("ok   %s under %s (%s)" % (name, shell_name, where))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d recipe runs, %d failed" % (len(runs), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
