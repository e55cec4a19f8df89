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
compared with the table's LF text.  Besides the table, one file with a
match past 4 GiB (a sparse file) checks the 64-bit offsets, and each
--unit program (a check built for Win32 that exits 0 when it passes) runs.

Exits 77 ("skipped: ...") when Wine is not installed or --skip is given.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casetable  # noqa: E402

TIMEOUT = 60         # seconds per program run; longer counts as a hang
BOOT_TIMEOUT = 300   # seconds to make the Wine prefix
SKIPPED = 77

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
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            status = subprocess.run(["wine", program] + args, cwd=cwd, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=TIMEOUT).returncode
        return Result(status, read(out_path) if read_out else b"", read(err_path))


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
    cases = [c for c in cases
             if "win32" in c.targets and (not wanted or c.name in wanted)]
    if work is None:
        work = tempfile.mkdtemp(prefix="hexpry-wine-")
    else:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    wine = Wine(work)
    failed = 0
    ran = 0
    try:
        wine.start()
        checks = [(c.name, "cases.txt line %d" % c.line,
                   (lambda c=c: run_case(wine, program, fixtures, c, work)))
                  for c in cases]
        for unit in units:
            checks.append((os.path.basename(unit), unit,
                           (lambda u=unit: run_unit(wine, u, work))))
        if not wanted or "offset-past-4GiB" in wanted:
            checks.append(("offset-past-4GiB", "run_wine.py",
                           lambda: run_past_4gib(wine, program, work)))
        workers = min(8, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = [(name, where, pool.submit(check)) for name, where, check in checks]
            for name, where, future in results:
                ran += 1
                failed += casetable.print_result(name, where, future.result())
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d cases, %d failed" % (ran, failed))
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
