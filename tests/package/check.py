#!/usr/bin/env python3
"""Builds the release packages and checks them as a user would take them.

usage: check.py BUILD-DIR

Runs `cmake --build BUILD-DIR --target package`, then for every package the
build configured (a platform left out for want of a tool is reported as
skipped):

  .deb      its control fields and files; unpacked with dpkg-deb -x into a
            temporary root, its hexpry32 runs; as root, dpkg -i installs it,
            /usr/bin/hexpry32 runs and dpkg -r removes it again
  .tar.gz   its files under one folder; its hexpry32 runs
  win32 zip hexpry32.exe (stripped), README.TXT and LICENSE.TXT in CR LF;
            the exe taken from the zip runs under Wine
  dos zip   HEXPRY.COM, README.TXT and LICENSE.TXT, 8.3 names, CR LF
  dos img   a 1,474,560-byte FAT12 floppy holding the zip's files byte for
            byte; DOSBox mounts it as A: and runs A:\\HEXPRY.COM

and last, GNU parallel: `parallel -k` over a list of folders (and over a
list of files, and through ssh logins) prints byte for byte what one run of
hexpry32 over the same arguments prints.
"""

import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import run_dos  # noqa: E402
import run_wine  # noqa: E402

FLOPPY_BYTES = 1474560
DOSBOX_TIMEOUT = 60

# The fixture every program runs over: one file per folder, so that the
# order of a folder's listing (the system's own under Wine and DOS) does
# not matter.
FIXTURE = {"DATA/A.BIN": b"xxAByyAB", "DATA/SUB/B.BIN": b"AB", "DATA/NONE.BIN": b"BA"}
EXPECTED = "\n{0}A.BIN\n00000002\n00000006\n\n{0}SUB{1}B.BIN\n00000000\n"


class Checks:
    def __init__(self):
        self.failed = 0

    def ok(self, what):
        print("ok: " + what)

    def fail(self, what, detail=""):
        self.failed += 1
        print("FAIL: " + what + ("\n  " + detail.replace("\n", "\n  ") if detail else ""))

    def skip(self, what):
        print("skipped: " + what)

    def expect(self, cond, what, detail=""):
        if cond:
            self.ok(what)
        else:
            self.fail(what, detail)
        return cond


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("timeout", 600)
    return subprocess.run(cmd, **kw)


def cpack_settings(build):
    """The CPACK_* values the build wrote for CPack."""
    values = {}
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        for m in re.finditer(r'^set\((CPACK_\w+) "(.*)"\)$', f.read(), re.M):
            values[m.group(1)] = m.group(2)
    return values


def make_fixture(root):
    for path, content in FIXTURE.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def run_native(checks, what, program, work):
    """hexpry32 from a package searches the fixture."""
    data = os.path.join(work, "fixture")
    if not os.path.isdir(data):
        make_fixture(data)
    proc = run([program, "-s4142", "-d", "DATA/*"], cwd=data)
    want = EXPECTED.format("DATA/", "/").encode()
    checks.expect(proc.returncode == 0 and proc.stdout == want, what + " runs",
                  "status %d, output %r" % (proc.returncode, proc.stdout))


def is_crlf_ascii(data):
    return (data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b"")
            and b"\r" not in data.replace(b"\r\n", b"") and data.isascii())


def source_file(name):
    with open(os.path.join(SOURCE, name), "rb") as f:
        return f.read()


def check_texts(checks, what, files, readme_marks):
    """README.TXT and LICENSE.TXT of a Windows or DOS package."""
    for name in ("README.TXT", "LICENSE.TXT"):
        checks.expect(is_crlf_ascii(files.get(name, b"")),
                      "%s %s is ASCII with CR LF line ends" % (what, name))
    license_lf = files.get("LICENSE.TXT", b"").replace(b"\r\n", b"\n")
    checks.expect(license_lf == source_file("LICENSE"), what + " LICENSE.TXT is LICENSE")
    readme = files.get("README.TXT", b"").decode("ascii", "replace")
    missing = [m for m in readme_marks if m not in readme]
    checks.expect(not missing, what + " README.TXT holds the usage and the notes",
                  "missing: %r" % missing)


# -- .deb ---------------------------------------------------------------------

def check_deb(checks, deb, version, work):
    what = os.path.basename(deb)
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Description"):
        proc = run(["dpkg-deb", "-f", deb, name])
        fields[name] = proc.stdout.decode().strip()
    checks.expect(fields["Package"] == "hexpry" and fields["Version"] == version,
                  what + " is hexpry " + version, repr(fields))
    description = fields["Description"].split("\n")
    checks.expect(len(description) > 1 and description[0].strip(),
                  what + " has a summary and a description", fields["Description"])

    root = os.path.join(work, "deb-root")
    proc = run(["dpkg-deb", "-x", deb, root])
    if not checks.expect(proc.returncode == 0, what + " unpacks", proc.stdout.decode()):
        return
    files = sorted(os.path.relpath(os.path.join(d, f), root)
                   for d, _, names in os.walk(root) for f in names)
    want = ["usr/bin/hexpry32", "usr/share/doc/hexpry/README.md",
            "usr/share/doc/hexpry/changelog.Debian.gz", "usr/share/doc/hexpry/changelog.gz",
            "usr/share/doc/hexpry/copyright", "usr/share/man/man1/hexpry32.1.gz"]
    checks.expect(files == want, what + " installs " + ", ".join(want), repr(files))
    program = os.path.join(root, "usr/bin/hexpry32")
    linked = run(["ldd", program]).stdout.decode()
    static = "not a dynamic executable" in linked or "statically linked" in linked
    checks.expect(static or "libc6" in fields["Depends"],
                  what + " declares its libraries", "Depends: %r" % fields["Depends"])
    with gzip.open(os.path.join(root, "usr/share/man/man1/hexpry32.1.gz")) as f:
        th = f.readline().decode()
    checks.expect(re.match(r'\.TH HEXPRY32 1 .*"hexpry %s"' % re.escape(version), th),
                  what + " manual page footer names version " + version, th)
    run_native(checks, what + " hexpry32 (dpkg-deb -x)", program, work)
    if os.geteuid() == 0 and shutil.which("dpkg"):
        dpkg_install_remove(checks, deb, what, work)
    else:
        checks.skip(what + " dpkg -i and dpkg -r (not root)")


def dpkg(args):
    """dpkg, waiting while another package manager holds its lock."""
    for _ in range(60):
        proc = run(["dpkg"] + args)
        out = proc.stdout.decode(errors="replace")
        if proc.returncode == 0 or "lock" not in out:
            return proc.returncode, out
        time.sleep(5)
    return proc.returncode, out


def dpkg_install_remove(checks, deb, what, work):
    if run(["dpkg-query", "-W", "-f=${Status}", "hexpry"]).stdout.startswith(b"install"):
        checks.skip(what + " dpkg -i and dpkg -r (hexpry is installed on this machine)")
        return
    status, out = dpkg(["-i", deb])
    if not checks.expect(status == 0 and "warning" not in out.lower(),
                         what + " dpkg -i installs cleanly", out):
        dpkg(["-r", "hexpry"])
        return
    run_native(checks, what + " /usr/bin/hexpry32 (dpkg -i)", "/usr/bin/hexpry32", work)
    status, out = dpkg(["-r", "hexpry"])
    left = [p for p in ("/usr/bin/hexpry32", "/usr/share/man/man1/hexpry32.1.gz",
                        "/usr/share/doc/hexpry") if os.path.exists(p)]
    checks.expect(status == 0 and "warning" not in out.lower() and not left,
                  what + " dpkg -r removes it cleanly", out + " left: %r" % left)


# -- .tar.gz ----------------------------------------------------------------------

def check_tgz(checks, tgz, work):
    what = os.path.basename(tgz)
    top = what[:-len(".tar.gz")]
    with tarfile.open(tgz) as tar:
        names = sorted(m.name for m in tar.getmembers() if not m.isdir())
        want = sorted(top + "/" + n for n in ("bin/hexpry32", "share/man/man1/hexpry32.1.gz",
                                               "README.md", "LICENSE"))
        checks.expect(names == want, what + " holds " + ", ".join(want), repr(names))
        tar.extractall(os.path.join(work, "tgz"))
    for name in ("README.md", "LICENSE"):
        with open(os.path.join(work, "tgz", top, name), "rb") as f:
            checks.expect(f.read() == source_file(name), "%s %s is the source's" % (what, name))
    run_native(checks, what + " hexpry32", os.path.join(work, "tgz", top, "bin/hexpry32"), work)


# -- the Windows zip ------------------------------------------------------------

def zip_files(checks, path, names):
    what = os.path.basename(path)
    with zipfile.ZipFile(path) as z:
        found = sorted(z.namelist())
        checks.expect(found == sorted(names), what + " holds " + ", ".join(names), repr(found))
        return {n: z.read(n) for n in found}


def pe_header(exe):
    """(machine, symbol count, section names) of a PE file, or None."""
    if len(exe) < 0x40:
        return None
    (lfanew,) = struct.unpack_from("<I", exe, 0x3C)
    if exe[lfanew:lfanew + 4] != b"PE\0\0":
        return None
    machine, nsections, _, symtab, nsyms, optional = struct.unpack_from("<HHIIIH", exe,
                                                                       lfanew + 4)
    table = lfanew + 24 + optional
    strings = symtab + 18 * nsyms
    names = []
    for i in range(nsections):
        name = exe[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and symtab:
            # a long name: an offset into the string table after the symbols
            start = strings + int(name[1:])
            name = exe[start:exe.index(b"\0", start)]
        names.append(name.decode(errors="replace"))
    return machine, nsyms, names


def check_win32(checks, path, work):
    what = os.path.basename(path)
    files = zip_files(checks, path, ["hexpry32.exe", "README.TXT", "LICENSE.TXT"])
    exe = files.get("hexpry32.exe", b"")
    header = pe_header(exe)
    checks.expect(header is not None and header[0] == 0x14C and header[1] == 0
                  and not any(n.startswith(".debug") for n in header[2]),
                  what + " hexpry32.exe is a stripped i386 program", repr(header))
    check_texts(checks, what, files, ["hexpry32 [options] filenames", "Notes for Windows",
                                      "Options start with", "/d", "A typo looks exactly",
                                      "ERRORLEVEL is 0 whether"])
    reason = run_wine.missing_wine()
    if reason:
        checks.skip(what + " hexpry32.exe under Wine: " + reason)
        return
    folder = os.path.join(work, "win32")
    os.makedirs(folder)
    with open(os.path.join(folder, "hexpry32.exe"), "wb") as f:
        f.write(exe)
    make_fixture(folder)
    os.makedirs(os.path.join(work, "wine"))
    wine = run_wine.Wine(os.path.join(work, "wine"))
    try:
        wine.start()
        result = wine.run(os.path.join(folder, "hexpry32.exe"), ["/s4142", "/d", "DATA\\*"],
                          folder, os.path.join(work, "wine.out"), os.path.join(work, "wine.err"))
    finally:
        wine.stop()
    want = EXPECTED.format("DATA\\", "\\").replace("\n", "\r\n").encode()
    checks.expect(result.returncode == 0 and result.stdout == want,
                  what + " hexpry32.exe runs under Wine",
                  "status %d, output %r, errors %r" % (result.returncode, result.stdout,
                                                       result.stderr))


# -- the DOS zip and floppy -------------------------------------------------------

DOS_NAMES = ["HEXPRY.COM", "README.TXT", "LICENSE.TXT"]


def is_8_3(name):
    return re.fullmatch(r"[A-Z0-9_~!#$%&'()@^{}-]{1,8}(\.[A-Z0-9_~!#$%&'()@^{}-]{1,3})?",
                        name) is not None


def check_dos_zip(checks, path, build):
    what = os.path.basename(path)
    files = zip_files(checks, path, DOS_NAMES)
    checks.expect(all(is_8_3(n) for n in files), what + " names are 8.3")
    com = files.get("HEXPRY.COM", b"")
    with open(os.path.join(build, "dos", "HEXPRY.COM"), "rb") as f:
        built = f.read()
    # a .COM program is loaded whole into one segment after its 256-byte PSP
    checks.expect(com == built and 0 < len(com) <= 0xFF00,
                  what + " HEXPRY.COM is the built program")
    check_texts(checks, what, files, ["HEXPRY [options] filenames", "Notes for DOS",
                                      "Options start with", "8.3", "A typo looks exactly",
                                      "it is 0 whether"])
    return files


def mtools(*cmd):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")
    return run(list(cmd), env=env, stderr=subprocess.PIPE)


def check_floppy(checks, image, zipped, work):
    what = os.path.basename(image)
    with open(image, "rb") as f:
        disk = f.read()
    checks.expect(len(disk) == FLOPPY_BYTES, "%s is %d bytes" % (what, FLOPPY_BYTES),
                  "%d bytes" % len(disk))
    bytes_per_sector, = struct.unpack_from("<H", disk, 11)
    sectors, media = struct.unpack_from("<HB", disk, 19)
    checks.expect(bytes_per_sector == 512 and sectors == 2880 and media == 0xF0
                  and disk[54:62] == b"FAT12   " and disk[510:512] == b"\x55\xAA",
                  what + " is a 1.44 MB FAT12 floppy")
    listing = mtools("mdir", "-b", "-i", image, "::")
    names = sorted(os.path.basename(line) for line in listing.stdout.decode().split())
    checks.expect(names == sorted(DOS_NAMES), what + " holds " + ", ".join(DOS_NAMES),
                  repr(names))
    same = True
    for name in DOS_NAMES:
        proc = mtools("mtype", "-i", image, "::" + name)
        same = same and proc.stdout == zipped.get(name)
    checks.expect(same, what + " files are the DOS zip's, byte for byte")
    run_from_floppy(checks, what, image, zipped.get("LICENSE.TXT", b""), work)


def offsets(data, needle):
    found, at = [], data.find(needle)
    while at >= 0:
        found.append("%08X" % at)
        at = data.find(needle, at + 1)
    return found


def run_from_floppy(checks, what, image, license_txt, work):
    """DOSBox mounts the image as the user would and runs A:\\HEXPRY.COM over
    a folder on drive C: and over the floppy's own LICENSE.TXT."""
    if shutil.which("dosbox") is None:
        checks.skip(what + " in DOSBox (dosbox not installed)")
        return
    drive_c = os.path.join(work, "dos-c")
    make_fixture(drive_c)
    floppy = os.path.join(work, "floppy.img")
    shutil.copy(image, floppy)
    batch = ["@ECHO OFF",
             "A:\\HEXPRY.COM -s4142 -d C:\\DATA\\*.* > C:\\OUT1.TXT",
             "IF ERRORLEVEL 1 ECHO 1 > C:\\RC1.TXT",
             "A:\\HEXPRY.COM /s4D4954 A:\\LICENSE.TXT > C:\\OUT2.TXT",
             "ECHO done > C:\\END.TXT"]
    with open(os.path.join(drive_c, "RUN.BAT"), "wb") as f:
        f.write(("\r\n".join(batch) + "\r\n").encode("ascii"))
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(run_dos.DOSBOX_CONF)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    with open(os.path.join(work, "dosbox.log"), "wb") as log:
        proc = subprocess.Popen(
            ["dosbox", "-conf", conf, "-c", "imgmount a %s -t floppy" % floppy,
             "-c", "mount c %s" % drive_c, "-c", "c:", "-c", "CALL RUN.BAT", "-c", "exit"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
            start_new_session=True)
        try:
            proc.wait(timeout=DOSBOX_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()

    def read(name):
        try:
            with open(os.path.join(drive_c, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    if not checks.expect(read("END.TXT") is not None, what + " DOSBox ran the batch file"):
        return
    want = EXPECTED.format("C:\\DATA\\", "\\").replace("\n", "\r\n").encode()
    out = read("OUT1.TXT")
    checks.expect(out == want and not (read("RC1.TXT") or b"").strip(),
                  what + " A:\\HEXPRY.COM runs in DOSBox",
                  "output %r, ERRORLEVEL file %r" % (out, read("RC1.TXT")))
    want = ("\r\nA:\\LICENSE.TXT\r\n" +
            "".join(o + "\r\n" for o in offsets(license_txt, b"MIT"))).encode()
    out = read("OUT2.TXT")
    checks.expect(out == want, what + " A:\\HEXPRY.COM reads the floppy's own files",
                  "output %r, wanted %r" % (out, want))


# -- GNU parallel -------------------------------------------------------------------

def make_store(root):
    """Top folders with nested files, a folder without matches, a hidden
    folder and files at the top."""
    layout = {
        "alpha/one.bin": b"AB" * 3, "alpha/x/two.bin": b"-AB-", "alpha/x/y/z.bin": b"ABAB",
        "beta/none.bin": b"BA", "beta/.hidden/h.bin": b"AB",
        "gamma/b.bin": b"zzAB", "gamma/a.bin": b"AB", "gamma/sub/c.bin": b"xAB",
        "delta/d.bin": b"ABxxAB", "top1.bin": b"AB", "top2.bin": b"xxxxAB",
    }
    for path, content in layout.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def check_parallel(checks, program, work):
    if shutil.which("parallel") is None:
        checks.skip("parallel over a list of folders (GNU parallel not installed)")
        return
    store = os.path.join(work, "store")
    make_store(store)
    # any order of the list: the combined output follows the list
    folders = ["gamma", "alpha", "beta", "delta"]
    files = ["top2.bin", "gamma/b.bin", "alpha/one.bin", "nothere.bin", "top1.bin"]
    fake_ssh = os.path.join(work, "fake-ssh")
    with open(fake_ssh, "w") as f:
        # the login's shell runs the command, as ssh has it run remotely
        f.write('#!/bin/sh\nshift\n[ "$1" = -- ] && shift\nexec sh -c "$*"\n')
    os.chmod(fake_ssh, 0o755)
    forms = [
        ("folders", ["-j4", "-q", program, "-s4142", "-d", "{}/*"], folders,
         [program, "-s4142", "-d"] + [d + "/*" for d in folders]),
        ("files", ["-j4", "-X", program, "-s4142"], files, [program, "-s4142"] + files),
        ("folders through ssh logins",
         ["--ssh", fake_ssh, "--sshlogin", "2/alpha-host,2/beta-host", "-q",
          program, "-s4142", "-d", "{}/*"], folders,
         [program, "-s4142", "-d"] + [d + "/*" for d in folders]),
        ("files through ssh logins",
         ["--ssh", fake_ssh, "--sshlogin", "2/alpha-host,2/beta-host", "-X",
          program, "-s4142"], files, [program, "-s4142"] + files),
    ]
    # parallel quotes the command for the login's shell from $SHELL; with none
    # set, as under some CI runners, its ssh form runs nothing and still exits 0
    env = dict(os.environ)
    env.setdefault("SHELL", "/bin/sh")
    env.setdefault("HOME", work)
    for name, args, items, single in forms:
        together = run(["parallel", "--will-cite", "-k"] + args + [":::"] + items,
                       cwd=store, stderr=subprocess.PIPE, env=env)
        alone = run(single, cwd=store, stderr=subprocess.PIPE)
        checks.expect(together.stdout == alone.stdout and alone.stdout.count(b"\n") > 8
                      and together.returncode == 0,
                      "parallel -k over %s prints what one run does" % name,
                      "parallel (status %d):\n%s\none run:\n%s\n%s"
                      % (together.returncode, together.stdout.decode(errors="replace"),
                         alone.stdout.decode(errors="replace"),
                         together.stderr.decode(errors="replace")))


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip())
        return 2
    build = os.path.abspath(argv[0])
    proc = run(["cmake", "--build", build, "--target", "package", "-j4"], timeout=3600)
    if proc.returncode != 0:
        print(proc.stdout.decode(errors="replace"))
        print("FAIL: cmake --build %s --target package" % build)
        return 1
    settings = cpack_settings(build)
    version = settings["CPACK_PACKAGE_VERSION"]
    checks = Checks()
    work = tempfile.mkdtemp(prefix="hexpry-package-")
    try:
        debs = [os.path.join(build, n) for n in os.listdir(build)
                if re.fullmatch(r"hexpry_%s_\w+\.deb" % re.escape(version), n)]
        if checks.expect(len(debs) == 1, "one .deb for version " + version):
            check_deb(checks, debs[0], version, work)
        check_tgz(checks, os.path.join(build, settings["CPACK_HEXPRY_TGZ_NAME"] + ".tar.gz"),
                  work)
        zips = settings.get("CPACK_HEXPRY_ZIPS", "").split(";")
        prefix = os.path.join(build, "hexpry-%s-" % version)
        if "win32" in zips:
            check_win32(checks, prefix + "win32.zip", work)
        else:
            checks.skip("win32 zip (not configured in this build)")
        if "dos" in zips:
            zipped = check_dos_zip(checks, prefix + "dos.zip", build)
            if settings.get("CPACK_HEXPRY_FLOPPY"):
                check_floppy(checks, prefix + "dos.img", zipped, work)
            else:
                checks.skip("dos floppy image (not configured in this build)")
        else:
            checks.skip("dos zip and floppy image (not configured in this build)")
        check_parallel(checks, os.path.join(work, "deb-root/usr/bin/hexpry32"), work)
        readme = source_file("README.md").decode()
        built = sorted(n for n in os.listdir(build)
                       if re.fullmatch(r"hexpry[-_]%s[-_.].*" % re.escape(version), n))
        unnamed = [n for n in built if n not in readme]
        checks.expect(built and not unnamed, "README.md names every package: " + ", ".join(built),
                      "not named: %r" % unnamed)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("package checks: %s" % ("%d failed" % checks.failed if checks.failed else "all passed"))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
