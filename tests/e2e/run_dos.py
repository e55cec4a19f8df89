#!/usr/bin/env python3
"""Runs every case of the table that applies to the DOS program, in DOSBox.

usage: run_dos.py PATH-TO-HEXPRY.COM [CASE-NAME...]

Every fixture the chosen cases use is put in its own folder (F01, F02, ...)
on one FAT floppy image built with mtools, so that hidden, system and
read-only attributes are real and the directory order is the order of the
table.  DOSBox starts once, headless, with the image as drive C: and a
Linux folder as drive D: holding the program and one batch file that runs
every case: each writes its standard output to D:\\Onnn.TXT and its
ERRORLEVEL to D:\\Rnnn.TXT (1 or more) and D:\\Snnn.TXT (2 or more), then
D:\\Ennn.TXT to say that it ended.  Output is compared on Linux after
checking that every line feed arrived as CR LF.

DOS cannot redirect standard error in its shell and passes a program at
most 126 characters of command line (DOSBox cuts longer ones silently), so
a DOS case may expect nothing on standard error and its arguments must fit.
Exits 77 when DOSBox or mtools is missing.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casetable  # noqa: E402

TIMEOUT = 60       # seconds for the whole DOSBox run; longer counts as a hang
TAIL_MAX = 126     # characters of command tail DOS hands a program
TOOLS = ("dosbox", "mformat", "mcopy", "mmd", "mattrib")

DOSBOX_CONF = """\
[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
[autoexec]
"""

ATTR_FLAGS = {"hidden": "+h", "system": "+s", "readonly": "+r"}


def dos_path(path):
    return path.replace("/", "\\")


def quote_arg(arg):
    """Write one argument for the DOS command tail; the program's own
    splitter groups double-quoted words."""
    if arg == "" or re.search(r"[ \t]", arg):
        return '"%s"' % arg
    return arg


def case_problems(case, tail):
    """Reasons a case cannot run under DOS as written."""
    problems = []
    if case.err:
        problems.append("expects standard error, which DOS cannot capture")
    if case.stdout_to:
        # DOSBox 0.74 loses or cuts writes to FAT images, and a folder
        # mounted from Linux never fills up
        problems.append("stdout-to is not supported on DOS")
    if len(tail) > TAIL_MAX:
        problems.append("command line of %d characters; DOS passes at most %d"
                        % (len(tail), TAIL_MAX))
    if re.search(r"[<>|%\r\n]", tail):
        problems.append("command line holds a character the DOS shell interprets")
    if tail.count('"') % 2:
        problems.append("command line leaves a double quote open, which would "
                        "swallow the shell's redirection")
    return problems


class FatImage:
    """A FAT floppy image filled through mtools."""

    def __init__(self, path):
        self.path = path
        self.made = set()
        self.attrs = []
        self.mtools("mformat", "-C", "-f", "1440", "::")

    def mtools(self, *cmd):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        proc = subprocess.run([cmd[0], "-i", self.path] + list(cmd[1:]),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=env, timeout=60)
        if proc.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), proc.stdout.decode(errors="replace")))

    def mkdir(self, path):
        parts = path.split("/")
        for i in range(1, len(parts) + 1):
            sub = "/".join(parts[:i])
            if sub not in self.made:
                self.mtools("mmd", "::" + sub)
                self.made.add(sub)

    def add(self, folder, entry, scratch):
        if entry.kind not in ("file", "dir"):
            raise RuntimeError("a %s cannot be made on a FAT disk (%s)" % (entry.kind, entry.path))
        path = folder + "/" + entry.path
        if entry.kind == "dir":
            self.mkdir(path)
        else:
            self.mkdir(os.path.dirname(path))
            with open(scratch, "wb") as f:
                f.write(entry.content)
            self.mtools("mcopy", "-D", "o", scratch, "::" + path)
        for a in sorted(entry.attrs):
            if a not in ATTR_FLAGS:
                raise RuntimeError("unknown attribute %s on %s" % (a, entry.path))
            self.attrs.append((ATTR_FLAGS[a], path))

    def finish(self):
        # attributes last: a read-only or hidden folder is still filled first
        for flag, path in self.attrs:
            self.mtools("mattrib", flag, "::" + path)


def read_if(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def run_dosbox(work, batch_lines):
    drive_d = os.path.join(work, "d")
    with open(os.path.join(drive_d, "RUN.BAT"), "wb") as f:
        f.write(("\r\n".join(batch_lines) + "\r\n").encode("ascii"))
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=work)
    log_path = os.path.join(work, "dosbox.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            ["dosbox", "-conf", conf,
             "-c", "imgmount c %s -t floppy" % os.path.join(work, "fat.img"),
             "-c", "mount d %s" % drive_d, "-c", "d:",
             "-c", "CALL RUN.BAT", "-c", "exit"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            env=env, start_new_session=True)
        try:
            proc.wait(timeout=TIMEOUT)
            return None
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return "DOSBox did not end within %d seconds" % TIMEOUT


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return 77
    program = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    fixtures, cases = casetable.load()
    chosen = [c for c in cases if "dos" in c.targets and (not wanted or c.name in wanted)]
    if not chosen:
        print("no DOS case chosen")
        return 1

    failed = 0
    results = {}
    with tempfile.TemporaryDirectory(prefix="hexpry-dos-") as work:
        drive_d = os.path.join(work, "d")
        os.mkdir(drive_d)
        shutil.copy(program, os.path.join(drive_d, "HEXPRY.COM"))
        image = FatImage(os.path.join(work, "fat.img"))
        scratch = os.path.join(work, "content.bin")
        folders = {}
        image.mkdir("NOFIX")
        batch = ["@ECHO OFF", "C:"]
        runnable = []
        for num, case in enumerate(chosen, 1):
            if case.fixture and case.fixture not in folders:
                folder = "F%02d" % (len(folders) + 1)
                folders[case.fixture] = folder
                image.mkdir(folder)
                for entry in fixtures[case.fixture]:
                    image.add(folder, entry, scratch)
            folder = folders.get(case.fixture, "NOFIX")
            root = "C:\\" + folder
            tail = " " + " ".join(quote_arg(a) for a in case.argv(root))
            problems = case_problems(case, tail)
            if problems:
                results[case.name] = problems
                continue
            tag = "%03d" % num
            cwd = "\\" + folder + ("\\" + dos_path(case.cwd) if case.cwd else "")
            batch += ["CD " + cwd,
                      "D:\\HEXPRY.COM%s > D:\\O%s.TXT" % (tail, tag),
                      "IF ERRORLEVEL 1 ECHO 1 > D:\\R%s.TXT" % tag,
                      "IF ERRORLEVEL 2 ECHO 2 > D:\\S%s.TXT" % tag,
                      "ECHO end > D:\\E%s.TXT" % tag]
            runnable.append((case, tag, root))
        image.finish()
        batch.append("ECHO end > D:\\DONE.TXT")
        stopped = run_dosbox(work, batch)

        hung = None
        for case, tag, root in runnable:
            problems = []
            if hung is not None:
                results[case.name] = ["not run: case %s did not end" % hung]
                continue
            if read_if(os.path.join(drive_d, "E%s.TXT" % tag)) is None:
                hung = case.name
                problems.append(stopped or "DOSBox stopped before this case ended")
                log = read_if(os.path.join(work, "dosbox.log")) or b""
                problems.append("DOSBox log tail: %r" % log[-400:])
                results[case.name] = problems
                continue
            level1 = (read_if(os.path.join(drive_d, "R%s.TXT" % tag)) or b"").strip()
            level2 = (read_if(os.path.join(drive_d, "S%s.TXT" % tag)) or b"").strip()
            status = 2 if level2 == b"2" else 1 if level1 == b"1" else 0
            if status != case.status:
                problems.append("ERRORLEVEL %s, expected %d"
                                % ("2 or more" if status == 2 else status, case.status))
            raw = read_if(os.path.join(drive_d, "O%s.TXT" % tag)) or b""
            out, bad = casetable.from_crlf(raw)
            if bad:
                problems += bad
            elif out != case.expected("out", root):
                problems.append("stdout %r\n      expected %r" % (out, case.expected("out", root)))
            results[case.name] = problems

    for case in chosen:
        failed += casetable.print_result(case.name, "cases.txt line %d" % case.line,
                                         results[case.name])
    print("%d cases, %d failed" % (len(chosen), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
