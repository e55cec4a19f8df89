#!/usr/bin/env python3
"""Runs every case of the table that applies to the Win32 program, in Wine.

usage: run_wine.py [--work DIR] [--unit CHECK.exe]... PATH-TO-hexpry32.exe [CASE-NAME...]
       run_wine.py --skip REASON

Wine runs headless and quiet (no display, WINEDEBUG=-all) in a prefix of
its own, made once per run under DIR (default: a temporary folder), with
one wine server kept alive for the whole run.  Fixtures are made with Linux
calls; the hidden and system attributes are stored where Wine reads them,
and Wine counts a name that begins with a dot as hidden as well.  Standard
output and standard error must have every line feed as CR LF; they are then
compared with the table's LF text.  The Win32 program's own cases come
from tests/win32/cases.txt, in the same format.  Besides the tables: a
file with a match past 4 GiB (a sparse file) checks the 64-bit offsets;
names no table can hold (a trailing dot or blank, Linux bytes not UTF-8,
a short name Wine makes up),
paths over 259 and over 1,000 characters, a file long enough to be
scanned in ranges, a closed pipe and a full disk as standard output, and
a console (a pseudo-terminal, when `script` is
installed) are checked on files made here; the program's imports must be
system DLLs only; each --unit program (a check built for Win32 that
exits 0 when it passes) runs.  Every program run of the tables and of the
made files is done twice: with all the CPUs there are, and held to one
(taskset, when installed), so that both the parallel search and the one
the walker's thread does alone are checked.  Then the prefix is set to
report Windows 7 (winecfg -v win7), and the Win32 table and the long
paths run again.

Exits 77 ("skipped: ...") when Wine is not installed or --skip is given.
"""

import concurrent.futures
import copy
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casetable  # noqa: E402

TIMEOUT = 60         # seconds per program run; longer counts as a hang
BOOT_TIMEOUT = 300   # seconds to make the Wine prefix
SKIPPED = 77
WIN32_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "..", "win32", "cases.txt")

# The attribute bits Wine keeps in a file's extended attribute, in the
# text form it writes itself ("0x2").
DOS_ATTRIB_XATTR = "user.DOSATTRIB"
DOS_ATTRIB_BITS = {"hidden": 0x2, "system": 0x4}


def skip(reason):
    print("skipped: " + reason)
    return SKIPPED


def missing_wine():
    """Why Wine cannot run a 32-bit program here, or None."""
    if shutil.which("wine") is None:
        return "wine not found (install wine and wine32:i386)"
    if shutil.which("wineserver") is None and not os.path.exists("/usr/lib/wine/wineserver"):
        return "wineserver not found (install wine)"
    # Debian's wine keeps the 32-bit loader, from wine32:i386, here.
    if os.path.isdir("/usr/lib/wine") and not os.path.exists("/usr/lib/wine/wine"):
        return "the 32-bit Wine loader is missing (install wine32:i386)"
    return None


def wineserver_command():
    found = shutil.which("wineserver")
    return found if found else "/usr/lib/wine/wineserver"


class Wine:
    """One Wine prefix and its server, alive for the whole run."""

    def __init__(self, work):
        self.prefix = os.path.join(work, "prefix")
        env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            # no installer dialogs for Mono and Gecko
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        self.env = env
        self.launcher = ["wine"]

    def on_one_cpu(self):
        """The same prefix, with each program run held to one CPU (Wine
        gives the process that affinity, so the program sees one CPU)."""
        other = copy.copy(self)
        other.launcher = ["taskset", "-c", "0", "wine"]
        return other

    def start(self):
        boot = subprocess.run(["wine", "wineboot", "--init"], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=BOOT_TIMEOUT)
        subprocess.run([wineserver_command(), "-w"], env=self.env, timeout=BOOT_TIMEOUT)
        if boot.returncode != 0:
            raise RuntimeError("wineboot failed:\n" + boot.stdout.decode(errors="replace"))
        # a persistent server spares every case the server's start-up; the
        # first program run starts the system's services, once
        subprocess.run([wineserver_command(), "-p"], env=self.env, timeout=60)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=BOOT_TIMEOUT)

    def stop(self):
        subprocess.run([wineserver_command(), "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def run(self, program, args, cwd, out_path, err_path, read_out=True):
        """Run the program; its standard output and error go to files, since
        a Wine helper started along with it may hold on to a pipe."""
        with open(out_path, "wb") as out:
            return self.run_to(program, args, cwd, out, err_path, out_path if read_out else None)

    def run_to(self, program, args, cwd, out, err_path, out_path=None):
        """Run the program with standard output sent to the open file out."""
        with open(err_path, "wb") as err:
            status = subprocess.run(self.launcher + [program] + args, cwd=cwd, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=TIMEOUT).returncode
        return Result(status, read(out_path) if out_path else b"", read(err_path))

    def set_version(self, version):
        """Make the prefix report another Windows version; returns the one
        winecfg reports afterwards."""
        subprocess.run(["wine", "winecfg", "-v", version], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=BOOT_TIMEOUT)
        shown = subprocess.run(["wine", "winecfg", "-v"], env=self.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=BOOT_TIMEOUT)
        return shown.stdout.decode(errors="replace").strip()


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def windows_path(path):
    """The Wine name of a Linux path: drive Z: is the Linux root."""
    return "Z:" + path.replace("/", "\\")


def build_fixture(entries, root):
    casetable.build_posix(entries, root)
    for e in entries:
        bits = 0
        for a in e.attrs:
            bits |= DOS_ATTRIB_BITS.get(a, 0)
        if bits:
            os.setxattr(os.path.join(root, e.path), DOS_ATTRIB_XATTR,
                        ("0x%x" % bits).encode())


def compare(proc, expected_out, expected_err, expected_status, check_out=True):
    problems = []
    if proc.returncode != expected_status:
        problems.append("exit status %d, expected %d" % (proc.returncode, expected_status))
    streams = [("stderr", proc.stderr, expected_err)]
    if check_out:
        streams.insert(0, ("stdout", proc.stdout, expected_out))
    for name, got, want in streams:
        text, bad = casetable.from_crlf(got, name)
        problems += bad
        if text != want:
            problems.append("%s %r\n      expected %r" % (name, text, want))
    return problems


def substitute(data, root):
    return data.replace(b"{winroot}", windows_path(root).encode())


def run_case(wine, program, fixtures, case, work):
    tmp = tempfile.mkdtemp(prefix="case-", dir=work)
    try:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        if case.fixture:
            build_fixture(fixtures[case.fixture], root)
        args = [a.replace("{winroot}", windows_path(root)) for a in case.argv(root)]
        out_path = case.stdout_to or os.path.join(tmp, "stdout")
        try:
            proc = wine.run(program, args, os.path.join(root, case.cwd),
                            out_path, os.path.join(tmp, "stderr"),
                            read_out=not case.stdout_to)
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        return compare(proc, substitute(case.expected("out", root), root),
                       substitute(case.expected("err", root), root),
                       case.status, check_out=not case.stdout_to)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run_past_4gib(wine, program, work):
    """0D 0A at offset 0x100000000 of a sparse file, and at 0xFFFFFFFF of
    another, where the pair straddles the 4 GiB line."""
    tmp = tempfile.mkdtemp(prefix="big-", dir=work)
    try:
        for name, at in (("past.bin", 1 << 32), ("straddle.bin", (1 << 32) - 1)):
            with open(os.path.join(tmp, name), "wb") as f:
                f.seek(at)
                f.write(b"\r\n")
        try:
            proc = wine.run(program, ["-s0D0A", "past.bin", "straddle.bin"], tmp,
                            os.path.join(tmp, "stdout"), os.path.join(tmp, "stderr"))
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        return compare(proc, b"\npast.bin\n100000000\n\nstraddle.bin\nFFFFFFFF\n", b"", 0)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# ------------------------------------------------ files no table can hold

def report_blocks(text):
    """The reports in text (LF line ends): a list of (path, offsets)."""
    blocks = []
    lines = text.split(b"\n")
    i = 0
    while i < len(lines):
        if lines[i] == b"" and i + 1 < len(lines) and lines[i + 1] != b"":
            blocks.append([lines[i + 1], []])
            i += 2
            continue
        if blocks and lines[i] != b"":
            blocks[-1][1].append(lines[i])
        elif lines[i] != b"":
            blocks.append([None, [lines[i]]])
        i += 1
    return sorted((p or b"", tuple(o)) for p, o in blocks)


def run_made(wine, program, work, make, args, expected, ordered=True, cwd=""):
    """Make files with make(root), run the program on them in root/cwd and
    compare its output with expected (UTF-8 text with LF line ends): as
    written, or as a set of reports when the order is the file system's."""
    tmp = tempfile.mkdtemp(prefix="made-", dir=work)
    try:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        make(root)
        args = [a.replace("{winroot}", windows_path(root)) for a in args]
        expected = substitute(expected.encode("utf-8"), root)
        try:
            proc = wine.run(program, args, os.path.join(root, cwd),
                            os.path.join(tmp, "stdout"), os.path.join(tmp, "stderr"))
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        if ordered:
            return compare(proc, expected, b"", 0)
        problems = compare(proc, b"", b"", 0, check_out=False)
        text, bad = casetable.from_crlf(proc.stdout)
        if report_blocks(text) != report_blocks(expected):
            problems.append("stdout %r\n      expected, in any order, %r" % (text, expected))
        return problems + bad
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def make_files(root, files):
    """files: {relative path (str, or bytes for a name no text holds): content}"""
    for path, content in files.items():
        full = os.path.join(os.fsencode(root), os.fsencode(path))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


# Names another system can write: a trailing dot or blank, which the
# system would cut from a name it is given, and Linux names that are not
# UTF-8, which Wine lists with U+FFFD in place of the bytes (ED A0 80, the
# generalised UTF-8 of an unpaired surrogate, shows as two) and opens again
# by that name.  Unpaired surrogates themselves, which Wine cannot put on
# a Linux disk, are left to wide_check.exe.
ODD_NAMES = {
    "trail.": b"\r\n",
    "blank ": b"\0\r\n",
    "two dots..": b"\0\0\r\n",
    b"\xed\xa0\x80.bin": b"\0\0\0\r\n",
    b"\xed\xb0\x80/x.bin": b"\0\0\0\0\r\n",
}


def odd_names_checks():
    make = lambda root: make_files(root, ODD_NAMES)
    found = ("\ntrail.\n00000000\n\nblank \n00000001\n\ntwo dots..\n00000002\n"
             "\n\ufffd\ufffd.bin\n00000003\n\n\ufffd\ufffd\\x.bin\n00000004\n")
    typed = "\ntrail.\n00000000\n\nblank \n00000001\n\ntwo dots..\n00000002\n"
    return [
        ("odd-names-found", (make, ["-s0D0A", "-d", "*"], found, False)),
        ("odd-names-typed", (make, ["-s0D0A", "trail.", "blank ", "two dots.."], typed, True)),
    ]


def long_path_checks():
    """A tree whose paths pass 259 characters (mid.bin, 312) and 1,000
    (deep.bin, 1,045), walked and typed, relative and absolute."""
    levels = ["%02d" % i + "x" * 58 for i in range(17)]
    mid = "\\".join(levels[:5] + ["mid.bin"])
    deep = "\\".join(levels + ["deep.bin"])
    files = {"top.bin": b"\r\n", mid.replace("\\", "/"): b"\0\r\n",
             deep.replace("\\", "/"): b"\0\0\r\n"}
    make = lambda root: make_files(root, files)
    walked = "\ntop.bin\n00000000\n\n%s\n00000001\n\n%s\n00000002\n" % (mid, deep)
    slashed = deep.replace("\\", "/")
    typed = "\n%s\n00000001\n\n%s\n00000002\n\n{winroot}\\%s\n00000002\n" % (
        mid, slashed, deep)
    return [
        ("long-paths-walked", (make, ["-s0D0A", "-d", "*.bin"], walked, True)),
        ("long-paths-typed", (make, ["-s0D0A", mid, slashed, "{winroot}\\" + deep],
                              typed, True)),
    ]


def ranges_checks():
    """A file of 3 MiB, long enough to be scanned in ranges by several
    threads at once, with the string planted across every 64 KiB line
    (where blocks and ranges meet) and at both ends: every offset, in
    order, as Python's own search finds them."""
    pat = b"\x0d\x0a\x7f"
    rng = random.Random(1223)
    data = bytearray(rng.getrandbits(8) for _ in range(3 << 20))
    for line in range(0, len(data) + 1, 1 << 16):
        for at in (line - 2, line - 1, line + 5):
            if 0 <= at <= len(data) - len(pat):
                data[at:at + len(pat)] = pat
    data[-len(pat):] = pat
    data = bytes(data)
    found, at = [], data.find(pat)
    while at >= 0:
        found.append(at)
        at = data.find(pat, at + 1)
    make = lambda root: make_files(root, {"ranges.bin": data})
    expected = "\nranges.bin\n" + "".join("%08X\n" % o for o in found)
    return [("ranges-match-a-plain-search", (make, ["-s0D0A7F", "ranges.bin"], expected, True))]


def run_output_faults(wine, program, work):
    """A pipe whose reader has gone ends the run quietly with status 1; a
    full disk prints "Error writing output" on stderr, status 1."""
    tmp = tempfile.mkdtemp(prefix="outfault-", dir=work)
    try:
        make_files(tmp, {"a.bin": b"\r\n" * 1000})
        problems = []
        reader, writer = os.pipe()
        os.close(reader)
        try:
            proc = wine.run_to(program, ["-s0D0A", "a.bin"], tmp, writer,
                               os.path.join(tmp, "stderr"))
        finally:
            os.close(writer)
        problems += ["closed pipe: " + p for p in compare(proc, b"", b"", 1, check_out=False)]
        with open("/dev/full", "wb") as full:
            proc = wine.run_to(program, ["-s0D0A", "a.bin"], tmp, full,
                               os.path.join(tmp, "stderr"))
        problems += ["full disk: " + p for p in
                     compare(proc, b"", b"Error writing output\n", 1, check_out=False)]
        return problems
    except subprocess.TimeoutExpired:
        return ["did not end within %d seconds" % TIMEOUT]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


TERMINAL_CODES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")
# The progress line, which a console run shows once it has lasted a second
# (Wine's console alone can take that long to start on a busy machine);
# drawn where the next line goes and erased by terminal codes, its text is
# what stays of it once they are taken out.
PROGRESS_TEXT = re.compile(rb"[0-9.]+ [KMGT]?i?B scanned, [0-9]+ files?, [0-9.]+ [KMGT]?i?B/s"
                           rb"(, [0-9]+%(, [0-9:]+ left)?)?")


def run_console(wine, program, work):
    """On a console (Wine in a pseudo-terminal, which shows the console in
    the terminal's UTF-8) every name shows as typed."""
    tmp = tempfile.mkdtemp(prefix="console-", dir=work)
    try:
        make_files(tmp, {"\u03a9.bin": b"\r\n", "\u0416\u0443\u043a.bin": b"\0\r\n",
                         "\u65e5\u672c.bin": b"\0\0\r\n",
                         b"s/\xed\xa0\x80.bin": b"\0\0\0\r\n"})
        args = ["-s0D0A", "\u03a9.bin", "\u0416\u0443\u043a.bin", "\u65e5\u672c.bin", "s\\*.bin"]
        command = " ".join(shlex.quote(a) for a in ["wine", program] + args)
        try:
            proc = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=tmp,
                                  env=wine.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        shown = PROGRESS_TEXT.sub(b"", TERMINAL_CODES.sub(b"", proc.stdout))
        want = ("\n\u03a9.bin\n00000000\n\n\u0416\u0443\u043a.bin\n00000001\n"
                "\n\u65e5\u672c.bin\n00000002\n\ns\\\ufffd\ufffd.bin\n00000003\n").encode()
        problems = []
        if proc.returncode != 0:
            problems.append("exit status %d" % proc.returncode)
        if shown != want:
            problems.append("terminal showed %r\n      expected %r" % (shown, want))
        return problems
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# What a bare Windows has: the program must need nothing else.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll"}


def run_short_name(wine, program, work):
    """A long name typed as its short (8.3) name, which Wine makes up from
    a hash of the long one and dir /x shows: found in any letter case, and
    not with a dot after it."""
    tmp = tempfile.mkdtemp(prefix="short-", dir=work)
    try:
        long_name = "longername.binary"
        make_files(tmp, {long_name: b"\0\r\n"})
        listing = subprocess.run(["wine", "cmd", "/c", "dir", "/x"], cwd=tmp, env=wine.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=TIMEOUT).stdout
        short = [line.split()[-2] for line in listing.decode(errors="replace").splitlines()
                 if line.endswith(" " + long_name) and len(line.split()) >= 2]
        if not short or short[0] == long_name or "~" not in short[0]:
            return ["no short name for %s in dir /x:\n%s" % (long_name, listing)]
        args = ["-s0D0A", short[0], short[0].lower(), short[0] + "."]
        try:
            proc = wine.run(program, args, tmp, os.path.join(tmp, "stdout"),
                            os.path.join(tmp, "stderr"))
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        report = ("\n%s\n00000001\n" % long_name).encode()
        problems = compare(proc, report * 2, b"", 0)
        return ["typed %s: %s" % (" ".join(args[1:]), p) for p in problems]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def check_imports(program):
    objdump = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
    if objdump is None:
        return ["no objdump to read the imports with"]
    dump = subprocess.run([objdump, "-p", program], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).stdout.decode(errors="replace")
    names = re.findall(r"DLL Name: (\S+)", dump)
    if not names:
        return ["no imports found by " + objdump]
    return ["imports %s, not a system DLL" % n for n in names if n.lower() not in SYSTEM_DLLS]


def run_unit(wine, check, work):
    tmp = tempfile.mkdtemp(prefix="unit-", dir=work)
    try:
        try:
            proc = wine.run(check, [], tmp, os.path.join(tmp, "stdout"),
                            os.path.join(tmp, "stderr"))
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        if proc.returncode != 0:
            return ["exit status %d" % proc.returncode] + \
                (proc.stdout + proc.stderr).decode(errors="replace").splitlines()
        return []
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main(argv):
    work = None
    units = []
    if argv[:1] == ["--skip"]:
        return skip(" ".join(argv[1:]) or "not built")
    while len(argv) >= 2 and argv[0] in ("--work", "--unit"):
        if argv[0] == "--work":
            work = os.path.abspath(argv[1])
        else:
            units.append(os.path.abspath(argv[1]))
        argv = argv[2:]
    if not argv:
        print(__doc__.strip())
        return 2
    program = os.path.abspath(argv[0])
    wanted = set(argv[1:])
    reason = missing_wine()
    if reason:
        return skip(reason)
    if not os.path.isfile(program):
        print("no program at " + program)
        return 1

    fixtures, cases = casetable.load()
    own_fixtures, own_cases = casetable.load(WIN32_TABLE)
    fixtures.update(own_fixtures)
    cases = [c for c in cases + own_cases
             if "win32" in c.targets and (not wanted or c.name in wanted)]
    own_names = set(c.name for c in own_cases)
    made = [(n, m) for n, m in odd_names_checks() + long_path_checks() + ranges_checks()
            if not wanted or n in wanted]
    if work is None:
        work = tempfile.mkdtemp(prefix="hexpry-wine-")
    else:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    wine = Wine(work)
    failed = 0
    ran = 0

    def case_checks(suffix, selected, w):
        return [(c.name + suffix, "cases.txt line %d" % c.line,
                 (lambda c=c: run_case(w, program, fixtures, c, work)))
                for c in selected]

    def made_checks(suffix, w):
        return [(name + suffix, "run_wine.py",
                 (lambda m=m: run_made(w, program, work, *m)))
                for name, m in made]

    def run_all(checks):
        workers = min(8, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = [(name, where, pool.submit(check)) for name, where, check in checks]
            return sum(casetable.print_result(name, where, future.result())
                       for name, where, future in results), len(results)

    try:
        wine.start()
        # every case with all the CPUs there are, and held to one
        one = wine.on_one_cpu()
        checks = case_checks("", cases, wine) + made_checks("", wine)
        if shutil.which("taskset"):
            checks += case_checks("@1cpu", cases, one) + made_checks("@1cpu", one)
        else:
            print("skip the one-CPU runs: taskset (util-linux) not installed")
        for unit in units:
            checks.append((os.path.basename(unit), unit,
                           (lambda u=unit: run_unit(wine, u, work))))
        extras = [
            ("offset-past-4GiB", lambda: run_past_4gib(wine, program, work)),
            ("output-to-closed-pipe-and-full-disk",
             lambda: run_output_faults(wine, program, work)),
            ("imports-system-dlls-only", lambda: check_imports(program)),
            ("short-name-typed", lambda: run_short_name(wine, program, work)),
        ]
        if shutil.which("script"):
            extras.append(("console-shows-names", lambda: run_console(wine, program, work)))
        else:
            print("skip console-shows-names: script (util-linux) not installed")
        checks += [(n, "run_wine.py", f) for n, f in extras if not wanted or n in wanted]
        bad, count = run_all(checks)
        failed += bad
        ran += count

        # The oldest Windows the program is meant for: Wine set to report
        # Windows 7, the program's own cases again.
        again = case_checks("@win7", [c for c in cases if c.name in own_names], wine) + \
            made_checks("@win7", wine)
        if again:
            version = wine.set_version("win7")
            ran += 1
            failed += casetable.print_result(
                "prefix-reports-win7", "run_wine.py",
                [] if version == "win7" else ["winecfg -v reports %r" % version])
            bad, count = run_all(again)
            failed += bad
            ran += count
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d cases, %d failed" % (ran, failed))
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
