#!/usr/bin/env python3
"""Builds the release packages and checks them as a user would take them.

usage: check.py BUILD-DIR
       check.py --source-package

Runs `cmake --build BUILD-DIR --target package`, then for every package the
build configured (a platform left out for want of a tool is reported as
skipped):

  .deb      its control fields and files; unpacked with dpkg-deb -x into a
            temporary root, its hexpry32 runs; as root, dpkg -i installs it,
            /usr/bin/hexpry32 runs and dpkg -r removes it again
  .tar.gz   its files under one folder; its hexpry32 runs, has no program
            interpreter and, as root, searches a file in a chroot that holds
            only the two of them
  win32 zip hexpry32.exe (stripped), README.TXT and LICENSE.TXT in CR LF;
            the exe taken from the zip runs under Wine
  dos zip   HEXPRY.COM, README.TXT and LICENSE.TXT, 8.3 names, CR LF
  dos img   a 1,474,560-byte FAT12 floppy holding the zip's files byte for
            byte; DOSBox mounts it as A: and runs A:\\HEXPRY.COM

then GNU parallel: `parallel -k` over a list of folders (and over a list
of files, and through ssh logins) prints byte for byte what one run of
hexpry32 over the same arguments prints; and last, a second build from a
copy of the source in another folder (on tmpfs when /dev/shm is there),
with another umask, in another time zone, by another user (nobody, when this runs as root) and
without git history: its file time is the date beside
the version, `cmake --install` (with --prefix and with DESTDIR) after
building only hexpry32 installs a program that runs, and, given the first
build's SOURCE_DATE_EPOCH, its five packages are the first build's byte
for byte.  Between them: SHA256SUMS against the packages; a configure with
a distribution's flags (CMAKE_BUILD_TYPE=None, CXXFLAGS with -O2 and
_FORTIFY_SOURCE=3) that no later flag changes; and debian/ against the
CMake build's version, date and maintainer.  The release checks on the way: lintian -I --pedantic with no
error, warning or hardening tag, PIE, full RELRO and BIND_NOW read with
readelf, the version text in every program, the exe's version resource,
ASLR, DEP and a fixed time stamp, a manual page that mandoc passes and
whose commands stand whole on a line at every width from 60 to 200, a
Windows README.TXT that speaks of Windows alone, and a README that names
the DLLs of the exe's import table and every section of bench/run.

With --source-package: dpkg-buildpackage -us -uc -b builds a copy of the
source from its debian/ folder, and lintian -I --pedantic passes the .deb
with no error and no warning.
"""

import gzip
import os
import platform
import re
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import calendar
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


def check_version_text(checks, what, program, version):
    """The version text every program carries (src/version.cpp)."""
    if isinstance(program, str):
        with open(program, "rb") as f:
            program = f.read()
    text = ("hexpry version %s\0" % version).encode()
    checks.expect(text in program, "%s holds %r" % (what, text[:-1].decode()))


# -- .deb ---------------------------------------------------------------------

def check_lintian(checks, deb):
    what = os.path.basename(deb)
    if shutil.which("lintian") is None:
        checks.skip(what + " lintian (not installed)")
        return
    proc = run(["lintian", "-I", "--pedantic", deb], stderr=subprocess.PIPE)
    tags = [line for line in proc.stdout.decode(errors="replace").splitlines()
            if re.match(r"[EWIPXO]: ", line)]
    bad = [t for t in tags if t.startswith(("E: ", "W: ")) or "hardening" in t]
    checks.expect(not bad, what + " lintian -I --pedantic: no error, warning or hardening tag",
                  "\n".join(tags))
    for tag in tags:
        print("  lintian: " + tag)


def check_elf_hardening(checks, what, program):
    """PIE, full RELRO and the stack protector, as readelf sees them."""
    if shutil.which("readelf") is None:
        checks.skip(what + " hardening (readelf not installed)")
        return
    out = run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", program]).stdout.decode()
    facts = [
        ("position independent (PIE)", re.search(r"Type:\s+DYN", out)
         and re.search(r"\(FLAGS_1\).*\bPIE\b", out)),
        ("read-only relocations (RELRO)", "GNU_RELRO" in out),
        ("bound at start (BIND_NOW)", re.search(r"\(FLAGS\).*\bBIND_NOW\b", out)
         or re.search(r"\(FLAGS_1\).*\bNOW\b", out)),
        ("stack protector", "__stack_chk_fail" in out),
    ]
    for name, found in facts:
        checks.expect(bool(found), "%s: %s" % (what, name))


def check_mandoc(checks, what, page):
    if shutil.which("mandoc") is None:
        checks.skip(what + " manual page under mandoc -T lint (mandoc not installed)")
        return
    proc = run(["mandoc", "-T", "lint", "-W", "warning", page])
    checks.expect(proc.returncode == 0 and not proc.stdout.strip(),
                  what + " manual page passes mandoc -T lint", proc.stdout.decode(errors="replace"))


def roff_text(text):
    """What roff prints for TEXT written with the escapes the manual page
    uses."""
    for escape, plain in (("\\-", "-"), ("\\ ", " "), ("\\&", ""), ("\\e", "\\"),
                          ("\\\\", "\\")):
        text = text.replace(escape, plain)
    return re.sub(r"\\f[BIRP]", "", text)


def man_commands(page):
    """The commands the manual page shows: bold spans in the text that hold
    more than one word and begin with a program's name or an option, and
    the lines of its no-fill blocks."""
    with open(page) as f:
        source = f.read()
    commands = []
    for span in re.findall(r"\\fB(.+?)\\f[RP]", source):
        text = roff_text(span)
        if " " in text and re.match(r"(-|[a-z][a-z0-9]*( |$))", text):
            commands.append(text)
    for block in re.findall(r"^\.nf\n(.*?)^\.fi$", source, re.M | re.S):
        commands += [roff_text(line).strip() for line in block.splitlines()
                     if line.strip() and not line.startswith(".")]
    return commands


def check_man_commands(checks, page):
    """Rendered at every width from 60 to 200 columns, no command of the
    manual page is broken across lines, by hyphenation or at a blank: each
    stands whole on one line, so that it can be copied."""
    if shutil.which("groff"):
        render = lambda width: ["groff", "-man", "-Tascii", "-P-cbou", "-rLL=%dn" % width, page]
    elif shutil.which("mandoc"):
        render = lambda width: ["mandoc", "-Tascii", "-Owidth=%d" % width, page]
    else:
        checks.skip("the manual page's commands at every width (neither groff nor mandoc)")
        return
    commands = man_commands(page)
    broken = []
    for width in range(60, 201):
        out = run(render(width), stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
        lines = [re.sub(r".\x08", "", line) for line in out.splitlines()]
        broken += ["%d columns: %s" % (width, c) for c in commands
                   if not any(c in line for line in lines)]
    checks.expect(commands and not broken,
                  "the manual page's %d commands stand whole at every width from 60 to 200"
                  % len(commands), "\n".join(broken[:10]))


def check_deb(checks, deb, version, epoch, work):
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
        th = next((line for line in f.read().decode().splitlines()
                   if line.startswith(".TH ")), "")
    checks.expect(re.match(r'\.TH HEXPRY32 1 .*"hexpry %s"' % re.escape(version), th),
                  what + " manual page footer names version " + version, th)
    day = time.strftime("%Y-%m-%d", time.gmtime(epoch))
    checks.expect(th.split()[3:4] == [day], what + " manual page is dated " + day, th)
    check_mandoc(checks, what, os.path.join(root, "usr/share/man/man1/hexpry32.1.gz"))
    page = os.path.join(work, "hexpry32.1")
    with gzip.open(os.path.join(root, "usr/share/man/man1/hexpry32.1.gz")) as f, \
            open(page, "wb") as out:
        out.write(f.read())
    check_man_commands(checks, page)
    check_lintian(checks, deb)
    check_elf_hardening(checks, what + " hexpry32", program)
    check_no_comment(checks, what + " hexpry32", program)
    check_version_text(checks, what + " hexpry32", program, version)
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
    program = os.path.join(work, "tgz", top, "bin/hexpry32")
    run_native(checks, what + " hexpry32", program, work)
    check_static(checks, what + " hexpry32", program)
    check_no_comment(checks, what + " hexpry32", program)
    run_in_bare_root(checks, what + " hexpry32", program, work)
    run_on_older_kernel(checks, what + " hexpry32", program, work)


def check_static(checks, what, program):
    """No program interpreter and no shared library: the kernel is all the
    program needs."""
    if shutil.which("readelf") is None:
        checks.skip(what + " is static (readelf not installed)")
        return
    out = run(["readelf", "-W", "-l", "-d", program]).stdout.decode()
    checks.expect("INTERP" not in out and "(NEEDED)" not in out,
                  what + " has no interpreter and needs no shared library",
                  "\n".join(l for l in out.splitlines() if "INTERP" in l or "NEEDED" in l))


def check_no_comment(checks, what, program):
    if shutil.which("readelf") is None:
        checks.skip(what + " has no .comment (readelf not installed)")
        return
    out = run(["readelf", "-W", "-S", program]).stdout.decode()
    checks.expect(" .comment " not in out, what + " has no .comment section")


def run_in_bare_root(checks, what, program, work):
    """As root: in a chroot that holds only the program and one file (no
    /proc, /sys, /dev or /etc), it searches that file, by name and by a
    walk, on every CPU and on one."""
    if os.geteuid() != 0:
        checks.skip(what + " in a bare root (not root)")
        return
    root = os.path.join(work, "bare-root")
    os.makedirs(root)
    shutil.copy(program, os.path.join(root, "hexpry32"))
    # large enough to be shared out in ranges between the threads
    data = bytearray(3 << 20)
    data[5:7] = b"AB"
    data[(2 << 20) + 1:(2 << 20) + 3] = b"AB"
    data[-2:] = b"AB"
    with open(os.path.join(root, "one.bin"), "wb") as f:
        f.write(data)
    want = b"\n/one.bin\n%s" % b"".join(b"%08X\n" % o for o in (5, (2 << 20) + 1,
                                                                 len(data) - 2))
    for form, args in (("the file named", ["/one.bin"]), ("a walk", ["-d", "/*.bin"])):
        for cpus in ("every CPU", "one CPU"):
            cmd = ["chroot", root, "/hexpry32", "-s4142"] + args
            if cpus == "one CPU" and shutil.which("taskset"):
                cmd = ["taskset", "-c", "0"] + cmd
            proc = run(cmd, stderr=subprocess.PIPE, timeout=60)
            checks.expect(proc.returncode == 0 and proc.stdout == want and not proc.stderr,
                          "%s searches %s in a root holding only itself and it (%s)"
                          % (what, form, cpus),
                          "status %d, output %r, errors %r"
                          % (proc.returncode, proc.stdout, proc.stderr))


# The calls the program makes that kernels before 5.14 lack, with what an
# older kernel answers (the C library asks for Linux 3.2).
NEWER_CALLS = [("clone3,close_range,rseq,getrandom", "ENOSYS"), ("madvise", "EINVAL")]


def run_on_older_kernel(checks, what, program, work):
    """With the calls of newer kernels refused, as strace can make them, the
    program still prints the same output."""
    if shutil.which("strace") is None:
        checks.skip(what + " with the calls of newer kernels refused (strace not installed)")
        return
    data = os.path.join(work, "fixture")
    if not os.path.isdir(data):
        make_fixture(data)
    inject = []
    for calls, error in NEWER_CALLS:
        inject += ["-e", "inject=%s:error=%s" % (calls, error)]
    proc = run(["strace", "-f", "-qq", "-o", "/dev/null"] + inject
               + [program, "-s4142", "-d", "DATA/*"], cwd=data, stderr=subprocess.PIPE)
    want = EXPECTED.format("DATA/", "/").encode()
    checks.expect(proc.returncode == 0 and proc.stdout == want,
                  what + " runs with clone3, close_range, rseq, getrandom and "
                  "MADV_POPULATE_READ refused, as on an older kernel",
                  "status %d, output %r, errors %r" % (proc.returncode, proc.stdout,
                                                       proc.stderr[-2000:]))


def check_sums(checks, build, packages):
    """SHA256SUMS beside the packages names each of them with its hash."""
    import hashlib
    try:
        with open(os.path.join(build, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        checks.fail("SHA256SUMS is written beside the packages")
        return
    want = []
    for name in sorted(packages):
        with open(os.path.join(build, name), "rb") as f:
            want.append("%s  %s" % (hashlib.sha256(f.read()).hexdigest(), name))
    checks.expect(lines == want, "SHA256SUMS holds the hash of every package",
                  "\n".join(lines) + "\nwanted:\n" + "\n".join(want))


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


def version_string(exe, key):
    """The value of KEY in the string table of a version resource, or None."""
    at = exe.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0:
        return None
    at += 2 * len(key) + 2
    while exe[at:at + 2] == b"\0\0":  # padding to a 32-bit boundary
        at += 2
    end = at
    while exe[end:end + 2] != b"\0\0":
        end += 2
    return exe[at:end].decode("utf-16-le")


def check_pe_release(checks, what, exe, version, epoch):
    """ASLR, DEP, a fixed time stamp, and a version resource."""
    (lfanew,) = struct.unpack_from("<I", exe, 0x3C)
    (stamp,) = struct.unpack_from("<I", exe, lfanew + 8)
    (flags,) = struct.unpack_from("<H", exe, lfanew + 24 + 70)
    checks.expect(flags & 0x40 and flags & 0x100,
                  what + " may be loaded anywhere and never runs its data (ASLR, DEP)",
                  "DllCharacteristics %#x" % flags)
    checks.expect(stamp in (0, epoch), what + " is stamped with no time or the release time",
                  "TimeDateStamp %#x" % stamp)
    fixed = exe.find(struct.pack("<I", 0xFEEF04BD))
    numbers = [int(n) for n in version.split(".")] + [0, 0, 0]
    want = ((numbers[0] << 16 | numbers[1]), (numbers[2] << 16 | numbers[3]))
    got = struct.unpack_from("<II", exe, fixed + 8) if fixed >= 0 else None
    checks.expect(got == want, what + " version resource gives file version " + version,
                  repr(got))
    copyright = [line for line in source_file("LICENSE").decode().splitlines()
                 if line.startswith("Copyright ")][:1]
    strings = {key: version_string(exe, key)
               for key in ("ProductName", "FileVersion", "ProductVersion", "LegalCopyright")}
    checks.expect(strings == {"ProductName": "hexpry", "FileVersion": version,
                              "ProductVersion": version,
                              "LegalCopyright": (copyright or [None])[0]},
                  what + " version resource names the product, version and copyright",
                  repr(strings))


def pe_imports(exe):
    """The names of the DLLs in a PE file's import table."""
    (lfanew,) = struct.unpack_from("<I", exe, 0x3C)
    _, nsections, _, _, _, optional = struct.unpack_from("<HHIIIH", exe, lfanew + 4)
    magic, = struct.unpack_from("<H", exe, lfanew + 24)
    # the data directories follow the optional header's fixed part
    directories = lfanew + 24 + (96 if magic == 0x10B else 112)
    table_rva, _ = struct.unpack_from("<II", exe, directories + 8)
    sections = []
    for i in range(nsections):
        at = lfanew + 24 + optional + 40 * i
        size, rva, _, raw = struct.unpack_from("<IIII", exe, at + 8)
        sections.append((rva, size, raw))

    def offset(rva):
        for start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %#x is in no section" % rva)

    names, at = [], offset(table_rva)
    while True:
        name_rva, = struct.unpack_from("<I", exe, at + 12)
        if name_rva == 0:
            return names
        start = offset(name_rva)
        names.append(exe[start:exe.index(b"\0", start)].decode())
        at += 20


def readme_section(readme, heading):
    """The text of the README's level-two section whose heading starts with
    HEADING."""
    m = re.search(r"^## %s.*?$(.*?)(?=^## |\Z)" % re.escape(heading), readme, re.M | re.S)
    return m.group(1) if m else ""


def check_dll_list(checks, what, exe):
    """The DLLs the README says the exe imports are those of its import
    table."""
    named = set(re.findall(r"`(\w+\.dll)`", readme_section(source_file("README.md").decode(),
                                                         "Win32"), re.I))
    imported = set(pe_imports(exe))
    checks.expect({n.lower() for n in named} == {n.lower() for n in imported},
                  what + " imports the DLLs the README names: " + ", ".join(sorted(imported)),
                  "README names %r, the import table holds %r" % (sorted(named),
                                                                  sorted(imported)))


def check_bench_sections(checks):
    """The README lists every section that bench/run offers (its --list)."""
    proc = run(["bash", os.path.join(SOURCE, "bench", "run"), "--list"], timeout=60)
    sections = proc.stdout.decode().split()
    readme = source_file("README.md").decode()
    # from the bench/run item to the end of its section
    start = readme.find("- `bench/run ")
    bullet = readme[start:readme.find("\n## ", start)] if start >= 0 else ""
    missing = [n for n in sections if "`%s`" % n not in bullet]
    checks.expect(proc.returncode == 0 and sections and not missing,
                  "README.md lists every section of bench/run: " + ", ".join(sections),
                  "not listed: %r (bench/run --list: status %d)" % (missing, proc.returncode))


def check_win32(checks, path, version, epoch, work):
    what = os.path.basename(path)
    files = zip_files(checks, path, ["hexpry32.exe", "README.TXT", "LICENSE.TXT"])
    exe = files.get("hexpry32.exe", b"")
    header = pe_header(exe)
    checks.expect(header is not None and header[0] == 0x14C and header[1] == 0
                  and not any(n.startswith(".debug") for n in header[2]),
                  what + " hexpry32.exe is a stripped i386 program", repr(header))
    check_texts(checks, what, files, ["hexpry %s for Windows" % version,
                                      "hexpry32 [options] filenames", "Notes for Windows",
                                      "Options start with", "/d", "A typo looks exactly",
                                      "ERRORLEVEL is 0 whether"])
    readme = files.get("README.TXT", b"").decode("ascii", "replace")
    foreign = sorted(set(re.findall(r"\b(POSIX|Wine|Linux|Unix)\b", readme)))
    checks.expect(not foreign, what + " README.TXT speaks of Windows alone",
                  "it names %s" % ", ".join(foreign))
    check_version_text(checks, what + " hexpry32.exe", exe, version)
    check_pe_release(checks, what + " hexpry32.exe", exe, version, epoch)
    check_dll_list(checks, what + " hexpry32.exe", exe)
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


def check_dos_zip(checks, path, build, version):
    what = os.path.basename(path)
    files = zip_files(checks, path, DOS_NAMES)
    checks.expect(all(is_8_3(n) for n in files), what + " names are 8.3")
    com = files.get("HEXPRY.COM", b"")
    with open(os.path.join(build, "dos", "HEXPRY.COM"), "rb") as f:
        built = f.read()
    # a .COM program is loaded whole into one segment after its 256-byte PSP
    checks.expect(com == built and 0 < len(com) <= 0xFF00,
                  what + " HEXPRY.COM is the built program")
    check_texts(checks, what, files, ["hexpry %s for DOS" % version,
                                      "HEXPRY [options] filenames", "Notes for DOS",
                                      "Options start with", "8.3", "A typo looks exactly",
                                      "it is 0 whether"])
    check_version_text(checks, what + " HEXPRY.COM", com, version)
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


# -- the file time, installing, and a second build -----------------------------

def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^%s:\w+=(.*)$" % re.escape(name), f.read(), re.M)
    return m.group(1) if m else None


def version_date_epoch():
    """Midnight UTC of HEXPRY_VERSION_DATE in CMakeLists.txt."""
    m = re.search(r"^set\(HEXPRY_VERSION_DATE (\d+)-(\d+)-(\d+)\)",
                  source_file("CMakeLists.txt").decode(), re.M)
    return calendar.timegm((int(m.group(1)), int(m.group(2)), int(m.group(3)), 0, 0, 0))


def check_epoch(checks, settings):
    """The first build's file time came from where it should."""
    epoch, origin = int(settings["CPACK_HEXPRY_EPOCH"]), settings["CPACK_HEXPRY_EPOCH_FROM"]
    if origin == "the commit's date":
        proc = run(["git", "-C", SOURCE, "log", "-1", "--format=%ct", "HEAD"])
        checks.expect(proc.stdout.decode().strip() == str(epoch),
                      "the file time is the commit's date",
                      "%d, git says %s" % (epoch, proc.stdout.decode().strip()))
    else:
        checks.skip("the file time is the commit's date (taken from %s)" % origin)


def copy_source(dest):
    """The source's files, without its history or build folders (a git
    checkout's tracked and untracked files, so that changes not yet
    committed are in the copy too)."""
    proc = run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others",
                "--exclude-standard"], stderr=subprocess.DEVNULL)
    if proc.returncode == 0 and os.path.exists(os.path.join(SOURCE, ".git")):
        names = [n.decode() for n in proc.stdout.split(b"\0") if n]
    else:
        names = []
        for d, dirs, files in os.walk(SOURCE):
            dirs[:] = [x for x in dirs if not x.startswith(("build", ".git"))]
            names += [os.path.relpath(os.path.join(d, f), SOURCE) for f in files]
    for name in names:
        if os.path.isfile(os.path.join(SOURCE, name)):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(dest, name))


def other_umask():
    os.umask(0o077)


def other_builder(top):
    """As root, the second build runs as nobody, to show that the packages
    do not name their builder: the command's prefix (empty otherwise)."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return []
    try:
        import pwd
        nobody = pwd.getpwnam("nobody")
    except (ImportError, KeyError):
        return []
    for d, dirs, files in os.walk(top):
        for name in [d] + [os.path.join(d, f) for f in dirs + files]:
            os.lchown(name, nobody.pw_uid, nobody.pw_gid)
    return ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
            "--clear-groups"]


def check_install(checks, out, work):
    """cmake --install after building only hexpry32: into a fresh prefix,
    and below DESTDIR."""
    want = ["bin/hexpry32", "share/doc/hexpry/README.md", "share/doc/hexpry/changelog.gz",
            "share/doc/hexpry/copyright", "share/man/man1/hexpry32.1.gz"]
    prefix = os.path.join(work, "prefix")
    proc = run(["cmake", "--install", out, "--prefix", prefix])
    found = sorted(os.path.relpath(os.path.join(d, f), prefix)
                   for d, _, names in os.walk(prefix) for f in names)
    if checks.expect(proc.returncode == 0 and found == want,
                     "cmake --install --prefix after building only hexpry32 installs "
                     + ", ".join(want), proc.stdout.decode(errors="replace") + repr(found)):
        run_native(checks, "the installed hexpry32", os.path.join(prefix, "bin/hexpry32"), work)
    destdir = os.path.join(work, "destdir")
    proc = run(["cmake", "--install", out], env=dict(os.environ, DESTDIR=destdir))
    base = destdir + cache_value(out, "CMAKE_INSTALL_PREFIX")
    missing = [n for n in want if not os.path.isfile(os.path.join(base, n))]
    checks.expect(proc.returncode == 0 and not missing,
                  "DESTDIR=... cmake --install installs below DESTDIR",
                  proc.stdout.decode(errors="replace") + " missing: %r" % missing)


# -- the source package (debian/) ------------------------------------------------

def debian_fields(text):
    """The fields of a deb822 paragraph, continuation lines joined with
    newlines."""
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line[1:]
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def check_debian_folder(checks, settings):
    """debian/ says what the CMake build says: the version and its date, the
    maintainer, the summary, and the licence, in the machine-readable
    copyright format."""
    cmake_lists = source_file("CMakeLists.txt").decode()
    version = re.search(r"^project\(hexpry VERSION ([\d.]+)", cmake_lists, re.M).group(1)
    maintainer = re.search(r'^set\(HEXPRY_MAINTAINER "([^"]+)" CACHE',
                           source_file("cmake/packaging.cmake").decode(), re.M).group(1)
    changelog = source_file("debian/changelog").decode()
    head = re.match(r"(\S+) \(([^)]+)\) ", changelog)
    trailer = re.search(r"^ -- (.+?)  (.+)$", changelog, re.M)
    checks.expect(head and head.groups() == ("hexpry", version),
                  "debian/changelog is for hexpry " + version, changelog.splitlines()[0])
    released = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(version_date_epoch()))
    checks.expect(trailer and trailer.groups() == (maintainer, released),
                  "debian/changelog is signed by %s on the release date" % maintainer,
                  trailer.group(0) if trailer else changelog)
    source, binary = source_file("debian/control").decode().split("\n\n", 1)
    source, binary = debian_fields(source), debian_fields(binary)
    checks.expect(source.get("Source") == "hexpry" and source.get("Maintainer") == maintainer
                  and binary.get("Package") == "hexpry",
                  "debian/control's package and maintainer are the CMake build's",
                  "%r, %r" % (source, binary))
    summary = binary.get("Description", "").split("\n")[0]
    checks.expect(summary == settings.get("CPACK_PACKAGE_DESCRIPTION_SUMMARY"),
                  "debian/control's summary is the CMake build's", summary)
    copyright = source_file("debian/copyright").decode()
    paragraphs = [debian_fields(p) for p in copyright.split("\n\n")]
    licence = source_file("LICENSE").decode()
    permission = licence[licence.index("Permission"):].strip()
    standalone = [p for p in paragraphs if set(p) == {"License"}]
    text = standalone[0]["License"].split("\n", 1)[1] if standalone else ""
    text = "\n".join("" if l == "." else l for l in text.splitlines())
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
    checks.expect(paragraphs[0].get("Format", "").startswith(
                      "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0")
                  and any(p.get("Files") == "*" and p.get("Copyright") == holder
                          and p.get("License") == "Expat" for p in paragraphs)
                  and text == permission,
                  "debian/copyright is machine-readable and holds LICENSE's terms")


def check_source_package(checks, work):
    """dpkg-buildpackage -us -uc -b builds the source's debian/ in a copy of
    the source, and lintian -I --pedantic passes the .deb it makes with no
    error and no warning."""
    missing = [t for t in ("dpkg-buildpackage", "dh", "lintian") if shutil.which(t) is None]
    if missing:
        checks.skip("the source package (%s not installed)" % ", ".join(missing))
        return
    src = os.path.join(work, "debian-build", "hexpry")
    copy_source(src)
    env = {k: v for k, v in os.environ.items()
           if k not in ("CXXFLAGS", "CPPFLAGS", "LDFLAGS", "SOURCE_DATE_EPOCH")}
    env.setdefault("DEB_BUILD_OPTIONS", "parallel=%d" % min(8, len(os.sched_getaffinity(0))))
    proc = run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=src, env=env, timeout=1800)
    debs = [os.path.join(work, "debian-build", n) for n in os.listdir(os.path.dirname(src))
            if re.fullmatch(r"hexpry_[^_]+_\w+\.deb", n)]
    if not checks.expect(proc.returncode == 0 and len(debs) == 1,
                         "dpkg-buildpackage -us -uc -b builds hexpry's .deb",
                         proc.stdout.decode(errors="replace")[-4000:]):
        return
    proc = run(["lintian", "-I", "--pedantic", debs[0]], stderr=subprocess.PIPE)
    tags = [line for line in proc.stdout.decode(errors="replace").splitlines()
            if re.match(r"[EWIPXO]: ", line)]
    checks.expect(not [t for t in tags if t.startswith(("E: ", "W: "))],
                  "lintian -I --pedantic passes the source package's .deb",
                  "\n".join(tags))
    for tag in tags:
        print("  lintian: " + tag)
    root = os.path.join(work, "debian-root")
    run(["dpkg-deb", "-x", debs[0], root])
    program = os.path.join(root, "usr/bin/hexpry32")
    check_elf_hardening(checks, "the source package's hexpry32", program)
    check_no_comment(checks, "the source package's hexpry32", program)
    run_native(checks, "the source package's hexpry32", program, work)


def compile_lines(out):
    """The argument lists of the C++ compile commands of a configured
    build (CMAKE_EXPORT_COMPILE_COMMANDS)."""
    import json
    import shlex
    with open(os.path.join(out, "compile_commands.json")) as f:
        return [shlex.split(entry["command"]) for entry in json.load(f)]


def check_builder_flags(checks, work):
    """A distribution's flags are kept: with CMAKE_BUILD_TYPE=None and its
    own -O2 and _FORTIFY_SOURCE=3, nothing after them on a compile line
    changes either, and the program calls the checked functions.  With no
    flags given, the project's own choice: -O3, level 2, and the hardening
    options the compiler takes."""
    builder = ["-O2", "-D_FORTIFY_SOURCE=3"]
    common = ["-DHEXPRY_TESTS=OFF", "-DHEXPRY_WIN32=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
              "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
    env = {k: v for k, v in os.environ.items() if k not in ("CXXFLAGS", "CPPFLAGS")}
    out = os.path.join(work, "flags-builder")
    proc = run(["cmake", "-S", SOURCE, "-B", out, "-DCMAKE_BUILD_TYPE=None"] + common,
               env=dict(env, CXXFLAGS=" ".join(builder)))
    if not checks.expect(proc.returncode == 0, "configures with CMAKE_BUILD_TYPE=None and "
                         "CXXFLAGS='%s'" % " ".join(builder), proc.stdout.decode(errors="replace")):
        return
    later = []
    for args in compile_lines(out):
        if builder[1] not in args:
            later.append("no %s: %s" % (builder[1], " ".join(args)))
            continue
        after = args[args.index(builder[1]) + 1:]
        later += ["%s after the builder's flags: %s" % (a, " ".join(args)) for a in after
                  if re.match(r"-O|-U_FORTIFY_SOURCE|-D_FORTIFY_SOURCE", a)]
    checks.expect(not later, "no compile line changes the builder's -O2 or _FORTIFY_SOURCE=3",
                  "\n".join(later[:5]))
    proc = run(["cmake", "--build", out, "--target", "hexpry32", "-j8"], env=env)
    if checks.expect(proc.returncode == 0, "hexpry32 builds with the builder's flags",
                     proc.stdout.decode(errors="replace")[-3000:]) and shutil.which("readelf"):
        syms = run(["readelf", "-W", "--dyn-syms", os.path.join(out, "hexpry32")]).stdout.decode()
        checked = sorted(set(re.findall(r"\b(__\w+_chk)@", syms)))
        checks.expect(checked, "hexpry32 built so calls the checked functions: "
                      + ", ".join(checked))
    out = os.path.join(work, "flags-default")
    proc = run(["cmake", "-S", SOURCE, "-B", out] + common, env=env)
    if not checks.expect(proc.returncode == 0, "configures with no flags given",
                         proc.stdout.decode(errors="replace")):
        return
    want = ["-O3", "-D_FORTIFY_SOURCE=2", "-fstack-protector-strong",
            "-fstack-clash-protection"]
    if platform.machine() in ("x86_64", "i386", "i686"):
        want.append("-fcf-protection")
    lacking = [" ".join(a) for a in compile_lines(out) if not all(w in a for w in want)]
    checks.expect(not lacking, "with no flags given every compile line has " + " ".join(want),
                  "\n".join(lacking[:3]))


def check_second_build(checks, build, settings, packages, work):
    """A copy of the source in another folder, built with another umask, in
    another time zone (and by nobody when this runs as root): without its history it takes the
    date beside the version; cmake --install works after building only
    hexpry32; and with the first build's SOURCE_DATE_EPOCH it makes the
    same packages."""
    shm = "/dev/shm"
    top = tempfile.mkdtemp(prefix="hexpry-again-", dir=shm if os.access(shm, os.W_OK) else None)
    try:
        src, out = os.path.join(top, "src"), os.path.join(top, "out")
        copy_source(src)
        os.chmod(top, 0o755)
        builder = other_builder(top)
        options = ["-DHEXPRY_TESTS=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
        for name in ("CMAKE_BUILD_TYPE", "HEXPRY_WIN32", "HEXPRY_HARDEN", "HEXPRY_MAINTAINER",
                     "HEXPRY_MINGW_CXX"):
            value = cache_value(build, name)
            if value is not None:
                options.append("-D%s=%s" % (name, value))
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        env["HOME"] = top
        # a time zone 13 hours east of UTC: no file time may follow it
        env["TZ"] = "HXP-13"
        jobs = "-j%d" % min(8, os.cpu_count() or 1)
        proc = run(builder + ["cmake", "-S", src, "-B", out] + options, env=env,
                   preexec_fn=other_umask)
        if not checks.expect(proc.returncode == 0, "a copy of the source configures",
                             proc.stdout.decode(errors="replace")):
            return
        again = cpack_settings(out)
        checks.expect(again.get("CPACK_HEXPRY_EPOCH") == str(version_date_epoch()),
                      "without git history the file time is the date beside the version",
                      "%r from %r" % (again.get("CPACK_HEXPRY_EPOCH"),
                                      again.get("CPACK_HEXPRY_EPOCH_FROM")))
        proc = run(builder + ["cmake", "--build", out, "--target", "hexpry32", jobs], env=env,
                   preexec_fn=other_umask, timeout=3600)
        if checks.expect(proc.returncode == 0, "the copy builds hexpry32 alone",
                         proc.stdout.decode(errors="replace")[-3000:]):
            check_install(checks, out, work)
        env["SOURCE_DATE_EPOCH"] = settings["CPACK_HEXPRY_EPOCH"]
        proc = run(builder + ["cmake", "-S", src, "-B", out], env=env, preexec_fn=other_umask)
        if proc.returncode == 0:
            proc = run(builder + ["cmake", "--build", out, "--target", "package", jobs],
                       env=env, preexec_fn=other_umask, timeout=3600)
        if not checks.expect(proc.returncode == 0, "the copy builds its packages",
                             proc.stdout.decode(errors="replace")[-3000:]):
            return
        for name in packages:
            with open(os.path.join(build, name), "rb") as a:
                first = a.read()
            try:
                with open(os.path.join(out, name), "rb") as b:
                    second = b.read()
            except FileNotFoundError:
                second = None
            checks.expect(first == second,
                          "%s is the same, byte for byte, from a second build elsewhere" % name,
                          "missing" if second is None else "%d and %d bytes" % (len(first),
                                                                                len(second)))
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main(argv):
    if argv == ["--source-package"]:
        checks = Checks()
        work = tempfile.mkdtemp(prefix="hexpry-package-")
        try:
            check_source_package(checks, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("source package checks: %s"
              % ("%d failed" % checks.failed if checks.failed else "all passed"))
        return 1 if checks.failed else 0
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
            check_deb(checks, debs[0], version, int(settings["CPACK_HEXPRY_EPOCH"]), work)
        tgz = os.path.join(build, settings["CPACK_HEXPRY_TGZ_NAME"] + ".tar.gz")
        if "TGZ" in settings["CPACK_GENERATOR"].split(";"):
            check_tgz(checks, tgz, work)
        else:
            checks.skip("linux .tar.gz (not configured in this build)")
        zips = settings.get("CPACK_HEXPRY_ZIPS", "").split(";")
        prefix = os.path.join(build, "hexpry-%s-" % version)
        if "win32" in zips:
            check_win32(checks, prefix + "win32.zip", version,
                        int(settings["CPACK_HEXPRY_EPOCH"]), work)
        else:
            checks.skip("win32 zip (not configured in this build)")
        if "dos" in zips:
            zipped = check_dos_zip(checks, prefix + "dos.zip", build, version)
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
        check_bench_sections(checks)
        check_sums(checks, build, settings["CPACK_HEXPRY_PACKAGES"].split(";"))
        check_builder_flags(checks, work)
        check_debian_folder(checks, settings)
        check_epoch(checks, settings)
        check_second_build(checks, build, settings, built + ["SHA256SUMS"], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("package checks: %s" % ("%d failed" % checks.failed if checks.failed else "all passed"))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
