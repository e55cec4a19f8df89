#!/usr/bin/env python3
"""The fault suite: runs the program against real files that make trouble.

usage: faults.py PATH-TO-hexpry32 [--peakrss PATH-TO-peakrss] [FAULT-NAME...]

Each fault builds its own tree in a fresh temporary folder, runs the
program (never for longer than a time limit: a run that does not end is a
hang, and fails), and checks standard output byte for byte, standard error
and the exit status.  It prints one line per fault saying how the run
ended, and a closing count.
"""

import fcntl
import os
import resource
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import time

PATH_LIMIT = 4095      # the longest path the program builds
TIMEOUT = 60           # seconds; a run that takes longer is a hang

PROGRAM = None
PEAKRSS = None         # the helper that measures a run's peak memory


class Skip(Exception):
    """The fault cannot be set up on this machine."""


class Failed(Exception):
    pass


def run(args, cwd, timeout=TIMEOUT, stdout=subprocess.PIPE, env=None, wrap=(),
        preexec_fn=None):
    """Run the program; returns (status, stdout bytes, stderr bytes, seconds)."""
    start = time.monotonic()
    try:
        proc = subprocess.run(list(wrap) + [PROGRAM] + list(args), cwd=cwd,
                              stdout=stdout, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=timeout, env=env,
                              preexec_fn=preexec_fn)
    except subprocess.TimeoutExpired:
        raise Failed("did not end within %d s (hang)" % timeout)
    took = time.monotonic() - start
    if proc.returncode < 0:
        raise Failed("killed by signal %d" % -proc.returncode)
    return proc.returncode, proc.stdout, proc.stderr, took


def expect(args, cwd, out, status=0, err=b"", **kw):
    """Run and compare; returns a short account of how the run ended."""
    got_status, got_out, got_err, took = run(args, cwd, **kw)
    problems = []
    if got_status != status:
        problems.append("status %d, expected %d" % (got_status, status))
    if out is not None and got_out != out:
        problems.append("stdout differs:\n        got      %r\n        expected %r"
                        % (got_out[:600], out[:600]))
    if got_err != err:
        problems.append("stderr %r, expected %r" % (got_err[:600], err))
    if problems:
        raise Failed("; ".join(problems))
    return "status %d in %.2f s" % (got_status, took)


def report(path, *offsets):
    """The program's report of a file: an empty line, the path, the offsets."""
    if isinstance(path, str):
        path = path.encode()
    return b"\n" + path + b"\n" + b"".join(b"%08X\n" % o for o in offsets)


def write(path, data=b"\r\n"):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def model_walk(cwd, top=b"", pattern_len=1):
    """The paths the walker must give for the argument top + '*' with -d,
    in order: byte-wise names, files before subdirectories, names starting
    with '.' skipped, links neither searched nor entered, only regular
    files, no directory entered twice on the descent chain (bind mounts
    can loop), and nothing longer than the program's path limit."""
    found = []

    def kind(fd, n):
        try:
            return stat.S_IFMT(os.stat(n, dir_fd=fd, follow_symlinks=False).st_mode)
        except OSError:
            return None

    # directory descriptors, since paths may be longer than the system takes
    def level(d, fd, chain):
        st = os.fstat(fd)
        key = (st.st_dev, st.st_ino)
        if key in chain:
            return
        chain = chain + [key]
        names = sorted(os.fsencode(n) for n in os.listdir(fd))
        names = [n for n in names if not n.startswith(b".")]
        for n in names:
            if kind(fd, n) == stat.S_IFREG and len(d) + len(n) <= PATH_LIMIT:
                found.append(d + n)
        if len(d) + 3 > PATH_LIMIT:
            return
        for n in names:
            sub = d + n + b"/"
            if kind(fd, n) == stat.S_IFDIR and len(sub) + pattern_len <= PATH_LIMIT:
                try:
                    sfd = os.open(n, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                except OSError:
                    continue
                try:
                    level(sub, sfd, chain)
                finally:
                    os.close(sfd)

    fd = os.open(os.path.join(cwd, top) if top else cwd, os.O_RDONLY | os.O_DIRECTORY)
    try:
        level(top, fd, [])
    finally:
        os.close(fd)
    return found


# ------------------------------------------------------------------ trees

def fault_special_files(tmp):
    """FIFOs, sockets, device nodes and links in a searched tree are never
    opened, so nothing hangs or fails; named on the command line, FIFOs,
    sockets, character devices and links to them are skipped as well."""
    write(os.path.join(tmp, "a.bin"))
    write(os.path.join(tmp, "sub/b.bin"), b"\0\r\n")
    os.mkfifo(os.path.join(tmp, "fifo.bin"))
    os.mkfifo(os.path.join(tmp, "sub/fifo2.bin"))
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(tmp, "sock.bin"))
    s.close()
    kinds = ["FIFO", "socket", "dangling link", "link loop", "link to /dev/zero",
             "link to a file"]
    try:
        os.mknod(os.path.join(tmp, "zero.bin"), 0o666 | stat.S_IFCHR, os.makedev(1, 5))
        kinds.append("character device")
        # a loop device node, found by the walk: not searched
        os.mknod(os.path.join(tmp, "sub/disk.bin"), 0o600 | stat.S_IFBLK, os.makedev(7, 0))
        kinds.append("block device")
    except OSError:
        pass
    os.symlink("nowhere.bin", os.path.join(tmp, "dangling.bin"))
    os.symlink("loop2.bin", os.path.join(tmp, "loop1.bin"))
    os.symlink("loop1.bin", os.path.join(tmp, "loop2.bin"))
    os.symlink("/dev/zero", os.path.join(tmp, "devzero.bin"))
    os.symlink("fifo.bin", os.path.join(tmp, "tofifo.bin"))
    os.symlink("a.bin", os.path.join(tmp, "link.bin"))
    names = ["fifo.bin", "sock.bin", "zero.bin", "dangling.bin", "loop1.bin",
             "devzero.bin", "tofifo.bin"]
    out = report("a.bin", 0) + report("sub/b.bin", 1)
    how = expect(["-s0D0A", "-d", "*"] + names, tmp, out, timeout=20)
    return how + "; skipped: " + ", ".join(kinds)


def fault_named_under_dev(tmp):
    """A name under a folder called dev, named on the command line, is
    looked at before anything opens it, as opening a device can act on it:
    a FIFO there (which shows an open, as a writer waiting on it goes on)
    is never opened, by its path, through a link, or from inside the
    folder, on every CPU and on one; the files there are still searched."""
    write(os.path.join(tmp, "dev/a.bin"))
    write(os.path.join(tmp, "dev/in/b.bin"), b"\0\r\n")
    fifo = os.path.join(tmp, "dev/in/watch")
    os.mkfifo(fifo)
    os.symlink("in/watch", os.path.join(tmp, "dev/towatch"))
    opened = []

    def writer():
        fd = os.open(fifo, os.O_WRONLY)  # waits for a reader
        opened.append(True)
        os.close(fd)

    import threading
    t = threading.Thread(target=writer, daemon=True)
    t.start()
    time.sleep(0.2)
    try:
        runs = [(["-s0D0A", "dev/in/watch", "dev/a.bin", "dev/towatch", "dev/in/b.bin"], tmp,
                 report("dev/a.bin", 0) + report("dev/in/b.bin", 1)),
                (["-s0D0A", "watch", "b.bin"], os.path.join(tmp, "dev/in"), report("b.bin", 1)),
                (["-s0D0A", "towatch", "a.bin"], os.path.join(tmp, "dev"), report("a.bin", 0))]
        how = []
        for wrap in ((), ("taskset", "-c", "0")):
            for args, cwd, out in runs:
                how.append(expect(args, cwd, out, wrap=wrap))
        time.sleep(0.2)
        if opened:
            raise Failed("the FIFO under dev was opened")
    finally:
        if not opened:
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))  # lets the writer go
        t.join(5)
    return how[0] + "; the FIFO never opened in %d runs" % len(how)


def fault_symlink_loops(tmp):
    """Links to an ancestor, to the directory itself, to the top, and two
    directories linking to each other are not entered, and the walk ends;
    a bind mount of an ancestor (where this machine allows mounts) is not
    entered again either: no directory twice on the descent chain."""
    write(os.path.join(tmp, "top.bin"))
    write(os.path.join(tmp, "a/a.bin"))
    os.symlink("..", os.path.join(tmp, "a/up"))
    os.symlink(".", os.path.join(tmp, "a/self"))
    os.symlink(tmp, os.path.join(tmp, "a/root"))
    write(os.path.join(tmp, "x/x.bin"))
    write(os.path.join(tmp, "y/y.bin"))
    os.symlink("../y", os.path.join(tmp, "x/toy"))
    os.symlink("../x", os.path.join(tmp, "y/tox"))
    os.mkdir(os.path.join(tmp, "x/bind"))
    mounted = subprocess.run(["mount", "--bind", tmp, os.path.join(tmp, "x/bind")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    try:
        paths = model_walk(tmp.encode())
        out = b"".join(report(p, 0) for p in paths)
        if paths != [b"top.bin", b"a/a.bin", b"x/x.bin", b"y/y.bin"]:
            raise Failed("model walk unexpected: %r" % paths)
        how = expect(["-s0D0A", "-d", "*"], tmp, out, timeout=20)
    finally:
        if mounted:
            subprocess.run(["umount", os.path.join(tmp, "x/bind")])
    return how + ", %d files, links not entered, %s" % (
        len(paths), "bind mount of the top not entered" if mounted else "no bind mount here")


def fault_link_lattice(tmp):
    """A lattice of folders, each holding links to every other folder, to
    itself, to its parent, to the root and to absolute paths, as sysfs is:
    -d ends at once and reports the regular files alone, each once."""
    dirs = ["n%d" % i for i in range(12)]
    for i, d in enumerate(dirs):
        write(os.path.join(tmp, d, "f.bin"), b"\0" * i + b"\r\n")
        os.mkdir(os.path.join(tmp, d, "sub"))
        write(os.path.join(tmp, d, "sub", "g.bin"))
        for j, e in enumerate(dirs):
            os.symlink("../" + e, os.path.join(tmp, d, "rel%d" % j))
            os.symlink(os.path.join(tmp, e), os.path.join(tmp, d, "sub", "abs%d" % j))
            os.symlink("../%s/f.bin" % e, os.path.join(tmp, d, "f%d.bin" % j))
        os.symlink("/", os.path.join(tmp, d, "sub", "slash"))
        os.symlink("..", os.path.join(tmp, d, "sub", "up"))
    paths = model_walk(tmp.encode())
    if len(paths) != 2 * len(dirs):
        raise Failed("model walk found %d files" % len(paths))
    out = b"".join(report(p, 0 if p.endswith(b"g.bin") else int(p[1:p.index(b"/")]))
                   for p in paths)
    return expect(["-s0D0A", "-d", "*"], tmp, out, timeout=20) + \
        ", %d files among %d links" % (len(paths), len(dirs) * (3 * len(dirs) + 2))


def copy_with_links(src, dst, limit):
    """Copy the shape of the tree src into dst: its folders, its links as
    they are (absolute ones still point into the real tree), and each
    regular file as a small file holding 0D 0A; at most limit files, in
    name order; names starting with '.' are left out."""
    copied = 0
    for here, subdirs, files in os.walk(src):
        subdirs[:] = sorted(d for d in subdirs if not d.startswith("."))
        rel = os.path.relpath(here, src)
        target = os.path.normpath(os.path.join(dst, rel))
        os.makedirs(target, exist_ok=True)
        for n in sorted(files + [d for d in subdirs if os.path.islink(os.path.join(here, d))]):
            if n.startswith("."):
                continue
            p = os.path.join(here, n)
            if os.path.islink(p):
                os.symlink(os.readlink(p), os.path.join(target, n))
            elif stat.S_ISREG(os.lstat(p).st_mode):
                if copied >= limit:
                    return copied
                write(os.path.join(target, n))
                copied += 1
    return copied


def fault_tree_with_links(tmp):
    """A copy of a real library tree with its links (relative ones, and
    absolute ones leading into the real tree): every regular file not
    reached through a link is reported exactly once, in the walk's order."""
    for src in ("/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"):
        if os.path.isdir(src) and not os.path.islink(src):
            break
    else:
        raise Skip("no library folder")
    copied = copy_with_links(src, os.path.join(tmp, "lib"), 4000)
    links = sum(1 for h, ds, fs in os.walk(os.path.join(tmp, "lib"))
                for n in ds + fs if os.path.islink(os.path.join(h, n)))
    if links == 0:
        raise Skip("%s holds no links" % src)
    paths = model_walk(tmp.encode(), b"lib/")
    if len(paths) != copied or len(set(paths)) != copied:
        raise Failed("model walk found %d of %d files" % (len(paths), copied))
    out = b"".join(report(p, 0) for p in paths)
    return expect(["-s0D0A", "-d", "lib/*"], tmp, out, timeout=60) + \
        ", %d files once each, %d links of %s left alone" % (copied, links, src)


def make_chain(base, name, depth, leaf=b"f.bin"):
    """A chain of depth directories called name below base, each holding
    leaf; made through directory descriptors, so its length is no limit."""
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            with open(os.open(leaf, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                f.write(b"\r\n")
            os.mkdir(name, dir_fd=fd)
            nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        with open(os.open(leaf, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(b"\r\n")
        return fd
    except BaseException:
        os.close(fd)
        raise


def fault_deep_tree(tmp):
    """A tree 2000 levels deep walks to its bottom: every level's file."""
    os.close(make_chain(tmp, "d", 2000))
    out = b"".join(report(b"d/" * k + b"f.bin", 0) for k in range(2001))
    return expect(["-s0D0A", "-d", "*"], tmp, out, timeout=60) + \
        ", all 2001 files down to level 2000"


def fault_deep_tree_small_stack(tmp):
    """The same 2000 levels under a stack limit of 256 KiB (ulimit -s 256):
    the walk does not take its stack from that limit."""
    os.close(make_chain(tmp, "d", 2000))
    out = b"".join(report(b"d/" * k + b"f.bin", 0) for k in range(2001))

    def small_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (256 << 10, 256 << 10))

    return expect(["-s0D0A", "-d", "*"], tmp, out, timeout=60, preexec_fn=small_stack) + \
        ", all 2001 files with a 256 KiB stack limit"


def fault_few_descriptors(tmp):
    """With 16 descriptors (ulimit -n 16) over 40 folders of 40 files,
    every file is reported: running out of descriptors never makes a
    folder look empty or a file look unopenable."""
    paths = []
    for d in range(40):
        for f in range(40):
            paths.append("d%02d/f%02d.bin" % (d, f))
            write(os.path.join(tmp, paths[-1]))
    out = b"".join(report(p, 0) for p in paths)

    def descriptors(n):
        return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))

    how = expect(["-s0D0A", "-d", "*"], tmp, out, preexec_fn=descriptors(16))
    # every file named one by one, as `ls | xargs` names them, with one
    # descriptor over the standard streams, on every CPU and on one; the
    # names that lead to no file are passed over without a word
    named = paths + ["d00", "missing.bin", "d01/missing.bin"]
    for wrap in ((), ("taskset", "-c", "0")):
        expect(["-s0D0A"] + named, tmp, out, preexec_fn=descriptors(4), wrap=wrap)
    return how + ", all %d files with 16 descriptors, and named with 4" % len(paths)


def fault_past_path_max(tmp):
    """A tree whose paths run past PATH_MAX: no crash, every file whose
    path fits is found (one of exactly 4095 characters among them), the
    ones past the limit are skipped, and so is an argument past it."""
    name = "L" * 200
    os.close(make_chain(tmp, name, 24))
    fd = os.open(tmp, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(20):
        nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    rest = PATH_LIMIT - 201 * 20
    # at level 20 a path of exactly 4095 characters, and one of 4096
    for leaf in ("x" * rest, "y" * (rest + 1)):
        with open(os.open(leaf, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(b"\r\n")
    os.close(fd)
    paths = model_walk(tmp.encode())
    deepest = max(len(p) for p in paths)
    if deepest != PATH_LIMIT:
        raise Failed("model: longest path %d" % deepest)
    out = b"".join(report(p, 0) for p in paths)
    how = expect(["-s0D0A", "-d", "*", "L" * 5000 + "/*", tmp + "/" + "/".join([name] * 24) + "/*"],
                 tmp, out, timeout=60)
    return how + ", %d files found, longest path %d, levels 21-24 skipped" % (len(paths), deepest)


def fault_odd_names(tmp):
    """Names with blanks, line feeds, tabs, backslashes, leading dashes and
    bytes that are not UTF-8 are found and printed as the bytes they are."""
    names = [b"with space.bin", b"new\nline.bin", b"tab\there.bin", b"back\\slash.bin",
             b"-s00.bin", b"--", b"-d", b"\xff\xfe.bin", b"caf\xc3\xa9.bin", b"\x01ctl",
             b"-sub dir/-x.bin", b"-sub dir/\x80\x81/\\\\"]
    for n in names:
        write(os.path.join(tmp.encode(), b"n", n))
    paths = model_walk(tmp.encode(), b"n/")
    if len(paths) != len(names):
        raise Failed("model found %d" % len(paths))
    out = b"".join(report(p, 0) for p in paths)
    return expect([b"-s0D0A", b"-d", b"n/*", b"./n/-s00.bin"], tmp,
                  out + report(b"./n/-s00.bin", 0)) + ", %d names" % len(names)


# --------------------------------------------------------------- big files

def fault_sparse_4gib(tmp):
    """Sparse files past 4 GiB: matches just before, across and just after
    the 4 GiB mark, and across a 32 KiB block boundary."""
    pat = b"JKLM"
    mark = 1 << 32
    a = os.path.join(tmp, "a.bin")
    b = os.path.join(tmp, "b.bin")
    with open(a, "wb") as f:
        f.truncate(mark + 65536)
        for at in (0x7FFE, mark - 4, mark):
            f.seek(at)
            f.write(pat)
    with open(b, "wb") as f:
        f.truncate(mark + 65536)
        f.seek(mark - 2)
        f.write(pat)
    used = (os.stat(a).st_blocks + os.stat(b).st_blocks) * 512
    if used > 64 << 20:
        raise Skip("this file system does not keep files sparse")
    out = report("a.bin", 0x7FFE, mark - 4, mark) + report("b.bin", mark - 2)
    how = expect(["-s4A4B4C4D", "a.bin", "b.bin"], tmp, out, timeout=300)
    return how + " over 2 x 4 GiB (%d KiB on disk): 00007FFE FFFFFFFC 100000000 FFFFFFFE" % (used >> 10)


# ---------------------------------------------------------- failing files

def fault_unopenable(tmp):
    """A file that cannot be opened is reported and the run goes on; a
    directory that cannot be read is named on standard error with the
    reason, and standard output and the status are as without it.  Run
    by an unprivileged user (setpriv) when run as root, never skipped."""
    write(os.path.join(tmp, "a.bin"))
    write(os.path.join(tmp, "locked.bin"))
    write(os.path.join(tmp, "z.bin"), b"\0\r\n")
    write(os.path.join(tmp, "closed/c.bin"))
    write(os.path.join(tmp, "open/o.bin"))
    os.symlink("locked.bin", os.path.join(tmp, "tolocked.bin"))
    os.chmod(os.path.join(tmp, "locked.bin"), 0)
    os.chmod(os.path.join(tmp, "closed"), 0)
    wrap = ()
    program_dir = None
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            raise Failed("running as root and setpriv is not installed")
        wrap = (setpriv, "--reuid=65534", "--regid=65534", "--clear-groups")
        # the unprivileged user must reach the tree and the program
        d = os.path.dirname(tmp)
        while d != "/":
            if not os.stat(d).st_mode & 0o001:
                raise Failed("%s cannot be entered by an unprivileged user" % d)
            d = os.path.dirname(d)
        os.chmod(tmp, 0o755)
        program_dir = tempfile.mkdtemp(prefix="hexpry-prog-")
        os.chmod(program_dir, 0o755)
    global PROGRAM
    saved = PROGRAM
    try:
        if program_dir:
            PROGRAM = os.path.join(program_dir, "hexpry32")
            shutil.copy2(saved, PROGRAM)
        out = (report("a.bin", 0) + b"Error opening file locked.bin\n" + report("z.bin", 1) +
               report("open/o.bin", 0))
        how = expect(["-s0D0A", "-d", "*"], tmp, out, wrap=wrap,
                     err=b"Error reading folder closed: Permission denied\n")
        # the folder typed, with and without a descent
        for args in (["-s0D0A", "closed/*"], ["-s0D0A", "-d", "closed/*"]):
            expect(args, tmp, b"", wrap=wrap,
                   err=b"Error reading folder closed: Permission denied\n")
        # named one by one: the file that cannot be opened, by its name and
        # through a link, is reported; a name behind a folder that cannot be
        # searched leads to nothing the user may see, and is passed over
        out = (b"Error opening file locked.bin\n" + b"Error opening file tolocked.bin\n" +
               report("z.bin", 1))
        expect(["-s0D0A", "locked.bin", "tolocked.bin", "closed/c.bin", "closed", "z.bin"],
               tmp, out, wrap=wrap)
        # exact names under a descent, once the folders have been quiet
        # long enough for their listings to be kept from one name to the
        # next: the folder is named once for each name
        time.sleep(3)
        names = ["a.bin", "o.bin", "z.bin", "a.bin"]
        out = report("a.bin", 0) + report("open/o.bin", 0) + report("z.bin", 1) + \
            report("a.bin", 0)
        expect(["-s0D0A", "-d"] + names, tmp, out, wrap=wrap,
               err=b"Error reading folder closed: Permission denied\n" * len(names))
    finally:
        PROGRAM = saved
        if program_dir:
            shutil.rmtree(program_dir)
        os.chmod(os.path.join(tmp, "closed"), 0o755)
    return how + (" as user 65534" if wrap else "") + \
        ": message for the file, the folder named on standard error"


def fault_read_error(tmp):
    """A read that fails (/proc/self/mem gives EIO at offset 0) is reported;
    the files before and after it are searched as usual."""
    write(os.path.join(tmp, "a.bin"))
    write(os.path.join(tmp, "z.bin"))
    out = report("a.bin", 0) + b"Error reading file /proc/self/mem\n" + report("z.bin", 0)
    return expect(["-s0D0A", "a.bin", "/proc/self/mem", "z.bin"], tmp, out) + \
        ", 'Error reading file' and the run went on"


def wait_for_full_pipe(proc):
    """Wait until the program has filled its output pipe, and so waits."""
    capacity = fcntl.fcntl(proc.stdout.fileno(), 1032)  # F_GETPIPE_SZ
    buf = bytearray(4)
    deadline = time.monotonic() + 20
    while True:
        fcntl.ioctl(proc.stdout.fileno(), termios.FIONREAD, buf)
        if int.from_bytes(buf, sys.byteorder) >= capacity:
            return
        if proc.poll() is not None or time.monotonic() > deadline:
            raise Failed("the program did not fill its output pipe")
        time.sleep(0.01)


def run_held(args, tmp, change, timeout, hang, wrap=()):
    """Run the program with args in tmp, call change() once it is held by
    its full output pipe (nobody reads it), then read everything it prints.
    Fails with hang when it does not end within timeout seconds, and unless
    it ends with status 0 and nothing on stderr; returns its stdout."""
    proc = subprocess.Popen(list(wrap) + [PROGRAM] + args, cwd=tmp, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        wait_for_full_pipe(proc)
        change()
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failed(hang)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if proc.returncode != 0 or err:
        raise Failed("status %d, stderr %r" % (proc.returncode, err))
    return out


def changing_file(tmp, change, size=2 << 20, wrap=()):
    """Search a file of zeros for 00 while change(path) alters it.  The
    program is held in mid-file by a full output pipe (nobody reads it)
    when the change is made; returns the offsets it then reported."""
    path = os.path.join(tmp, "z.bin")
    with open(path, "wb") as f:
        f.write(bytes(size))
    out = run_held(["-s00", "z.bin"], tmp, lambda: change(path), TIMEOUT,
                   "did not end within %d s (hang)" % TIMEOUT, wrap=wrap)
    lines = out.split(b"\n")
    if lines[:2] != [b"", b"z.bin"] or lines[-1] != b"":
        raise Failed("report shape: %r" % out[:100])
    count = len(lines) - 3
    # every offset from 0 on, in order, nothing skipped or repeated
    if count > 0 and (int(lines[2], 16) != 0 or int(lines[-2], 16) != count - 1):
        raise Failed("offsets are not 0 to %d" % (count - 1))
    if b"".join(b"%08X\n" % i for i in range(count)) != b"\n".join(lines[2:]):
        raise Failed("offsets are not consecutive")
    return count


def fault_file_shrinks(tmp):
    """A file cut short while it is searched: the run goes on, and reports
    the offsets of the bytes it read, from 0 without a gap."""
    def cut(path):
        os.truncate(path, 1 << 20)
    n = changing_file(tmp, cut)
    if not (1 << 20) <= n <= (2 << 20):
        raise Failed("reported %d offsets of a file cut from 2 MiB to 1 MiB" % n)
    def empty(path):
        os.truncate(path, 0)
    m = changing_file(tmp, empty)
    return "status 0: cut to 1 MiB, %d offsets; cut to 0, %d offsets (what was read)" % (n, m)


def fault_file_cut_ahead(tmp):
    """A file cut short past the point the program has read when it is held
    (32 MiB of zeros, cut to 12 MiB + 1 while the reports of its first few
    MiB wait in the full pipe and in the report budget): every offset up to
    the new end is printed and not one past it, whether the file is read in
    ranges side by side or by one thread."""
    cut = (12 << 20) + 1
    how = []
    for wrap in ((), ("taskset", "-c", "0")):
        n = changing_file(tmp, lambda path: os.truncate(path, cut), size=32 << 20, wrap=wrap)
        if n != cut:
            raise Failed("%s: %d offsets of a file cut to %d bytes"
                         % ("one CPU" if wrap else "all CPUs", n, cut))
        how.append(n)
    return "status 0: %d offsets on all CPUs and on one, none past the end" % how[0]


def fault_file_grows(tmp):
    """A file that grows while it is searched: the run goes on, and reports
    at least every byte it had at the start."""
    def grow(path):
        with open(path, "ab") as f:
            f.write(bytes(2 << 20))
    n = changing_file(tmp, grow)
    if not (2 << 20) <= n <= (4 << 20):
        raise Failed("reported %d offsets of a file grown from 2 MiB to 4 MiB" % n)
    return "status 0: grown from 2 to 4 MiB, %d offsets" % n


def fault_swapped_while_walked(tmp):
    """Files that turn into a FIFO or a link to /dev/zero after the walker
    listed them (while the program is held on an earlier file by a full
    output pipe): opening them must neither block nor read forever, and
    the link is not followed.  A
    thousand files stand between, so that a program that opens files
    ahead of its output reaches the changed ones only after the change."""
    write(os.path.join(tmp, "a.bin"), bytes(1 << 20))
    fillers = ["f%04d.bin" % k for k in range(1000)]
    for n in fillers + ["x-fifo.bin", "x-zero.bin", "z.bin"]:
        write(os.path.join(tmp, n), b"\0")
    def swap():
        os.unlink(os.path.join(tmp, "x-fifo.bin"))
        os.mkfifo(os.path.join(tmp, "x-fifo.bin"))
        os.unlink(os.path.join(tmp, "x-zero.bin"))
        os.symlink("/dev/zero", os.path.join(tmp, "x-zero.bin"))
    out = run_held(["-s00", "*.bin"], tmp, swap, 30,
                   "did not end within 30 s (hang on a file that is no longer plain)")
    head = report("a.bin", *range(1 << 20)) + b"".join(report(n, 0) for n in fillers)
    tail = report("z.bin", 0)
    # each changed file: opened before the change (its old report) or after
    # it: the FIFO is no plain file any more and the link is not followed,
    # so both are passed over in silence, like what the walk finds so
    outcomes = []
    for n in ("x-fifo.bin", "x-zero.bin"):
        before = report(n, 0)
        after = b""
        rest = out[len(head):] if out.startswith(head) else b""
        if rest.startswith(before):
            head += before
            outcomes.append("%s read before the change" % n)
        elif rest.startswith(after):
            head += after
            outcomes.append("%s passed over" % n)
        else:
            raise Failed("stdout after the fillers: %r" % rest[:200])
    if out != head + tail:
        raise Failed("stdout ends %r" % out[-200:])
    return "status 0: " + ", ".join(outcomes) + ", the run went on"



def limited(limit):
    """A wrap that runs the program under the shell limit given."""
    return ("sh", "-c", "ulimit %s && exec \"$@\"" % limit, "sh")


def fault_small_address_space(tmp):
    """ulimit -v 100000: the engine runs with the threads and mappings it
    can have, never aborts, and reports every file, a large split one too."""
    probe = subprocess.run(list(limited("-v 100000")) + [PROGRAM], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    if probe.returncode != 1:
        raise Skip("this build cannot start under ulimit -v 100000 (a sanitizer build)")
    names = ["a%02d.bin" % k for k in range(30)]
    for n in names:
        write(os.path.join(tmp, n))
    big = bytearray(3 << 20)
    big[5:7] = b"\r\n"
    big[(2 << 20) - 1:(2 << 20) + 1] = b"\r\n"
    write(os.path.join(tmp, "big.bin"), bytes(big))
    out = b"".join(report(n, 0) for n in names) + report("big.bin", 5, (2 << 20) - 1)
    how = []
    for cpus in (None, "0"):
        wrap = limited("-v 100000")
        if cpus:
            wrap = ("taskset", "-c", cpus) + wrap
        how.append(expect(["-s0D0A", "*.bin"], tmp, out, wrap=wrap))
    # a walk with many threads at work at once and reports to hold: every
    # thread's allocations must fit the limit, or folders and reports go
    # missing
    for d in range(300):
        for k in range(10):
            write(os.path.join(tmp, "t/d%03d/f%d.bin" % (d, k)), b"ab\n" * (200 + 30 * k))
    _, full, _, _ = run(["-s0A", "-d", "t/*"], tmp)
    for attempt in range(5):
        how.append(expect(["-s0A", "-d", "t/*"], tmp, full, wrap=limited("-v 100000")))
    return "all CPUs: %s; one CPU: %s; a -d walk of 3,000 files with 9 MB of reports, 5 times: %s" % (
        how[0], how[1], ", ".join(how[2:]))



def attach_loop(img, *flags):
    """A loop device over the image file img (losetup flags such as -r),
    or Skip where losetup is not allowed."""
    try:
        dev = subprocess.run(["losetup", "-f", "--show"] + list(flags) + [img],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Skip("losetup cannot run here: %s" % e)
    if dev.returncode != 0:
        raise Skip("losetup cannot attach a loop device here: %s"
                   % dev.stderr.decode(errors="replace").strip())
    return dev.stdout.decode().strip()


def fault_named_block_device(tmp):
    """A block device named on the command line is searched as a file of
    the device's size, on one CPU and on many, through a loop device."""
    img = os.path.join(tmp, "disk.img")
    data = bytearray(3 << 20)
    marks = [5, 2 << 20, (3 << 20) - 6]
    for m in marks:
        data[m:m + 6] = b"HEXPRY"
    write(img, bytes(data))
    path = attach_loop(img)
    try:
        out = report(path, *marks)
        how = [expect(["-s484558505259", path], tmp, out)]
        how.append(expect(["-s484558505259", path], tmp, out, wrap=("taskset", "-c", "0")))
    finally:
        subprocess.run(["losetup", "-d", path], timeout=30)
    return "%s: all CPUs %s; one CPU %s" % (path, how[0], how[1])


def fault_many_exact_names(tmp):
    """-d with hundreds of exact names, as the shell expands `-d big/*`:
    byte for byte what each name gives in a run of its own, over a folder
    with subfolders on two levels that also hold some of the names, and
    with arguments that go back and forth between two folders.  The
    folders are left unchanged for a few seconds first: a folder's listing
    is reused for the next argument only once it has been quiet that long."""
    names = ["f%03d.bin" % i for i in range(300)]
    for i, n in enumerate(names):
        write(os.path.join(tmp, "big", n), b"\0" * (i % 7) + b"\r\n")
    for n in names[5:40:5]:
        write(os.path.join(tmp, "big/sub", n), b"\0\0\r\n")
    write(os.path.join(tmp, "big/sub/deep", names[10]), b"\r\n\r\n")
    # folders below that hold a few names each, some of them empty or
    # holding only folders
    for d in range(40):
        for n in names[d * 7 % 300::97]:
            write(os.path.join(tmp, "big/d%02d" % d, n), b"\0" * (d % 5) + b"\r\n")
        if d % 8 == 0:
            write(os.path.join(tmp, "big/d%02d/e/f" % d, names[d]), b"\r\n")
    os.makedirs(os.path.join(tmp, "big/empty"))
    write(os.path.join(tmp, "other", names[1]), b"\0\r\n")
    time.sleep(3.5)
    args = ["big/" + n for n in names] + \
        ["other/" + names[1], "big/" + names[10], "other/" + names[1], "big/" + names[5]]
    want = b"".join(run(["-s0D0A", "-d", a], tmp)[1] for a in args)
    how = [expect(["-s0D0A", "-d"] + args, tmp, want)]
    how.append(expect(["-s0D0A", "-d"] + args, tmp, want, wrap=("taskset", "-c", "0")))
    return "%d names: all CPUs %s; one CPU %s" % (len(args), how[0], how[1])


# ----------------------------------------------------------- output faults

def many_matches(tmp):
    write(os.path.join(tmp, "z.bin"), bytes(1 << 20))


def fault_output_full(tmp):
    """Standard output on a full device: status 1 and one message on
    standard error, for a short report (fails at the last flush) and a
    long one (fails in mid-run)."""
    write(os.path.join(tmp, "a.bin"))
    many_matches(tmp)
    err = b"Error writing output\n"
    with open("/dev/full", "wb") as full:
        a = expect(["-s0D0A", "a.bin"], tmp, None, status=1, err=err, stdout=full)
        b = expect(["-s00", "z.bin", "z.bin"], tmp, None, status=1, err=err, stdout=full)
    return "short: %s; long: %s" % (a, b)


def fault_output_full_tree(tmp):
    """Standard output on a full device over a tree of thousands of files,
    each full of matches: the run ends once the first write fails (status 1,
    the message once) instead of scanning what is still queued."""
    for i in range(6000):
        write(os.path.join(tmp, "t/d%02d/f%04d.bin" % (i % 60, i)), bytes(16 << 10))
    with open("/dev/full", "wb") as full:
        got = expect(["-s00", "-d", "t/*"], tmp, None, status=1,
                     err=b"Error writing output\n", stdout=full)
    return "6000 files of 16 KiB, -s00: %s" % got


def fault_output_closed(tmp):
    """A reader that leaves: one that closes the pipe after the first line
    over a tree with many matches, and a pipe closed before the program
    starts, end the run promptly with status 1 and nothing on standard
    error.  No standard output at all is a write error like any other."""
    many_matches(tmp)
    for i in range(40):
        write(os.path.join(tmp, "t/d%02d/z.bin" % i), bytes(64 << 10))
    err = b"Error writing output\n"
    accounts = []
    for args in (["-s00", "z.bin"], ["-s00", "-d", "t/*"]):
        start = time.monotonic()
        proc = subprocess.Popen([PROGRAM] + args, cwd=tmp, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        proc.stdout.readline()
        proc.stdout.readline()
        proc.stdout.close()
        try:
            got_err = proc.stderr.read()
            status = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise Failed("%s: did not end after its reader went away (hang)" % args)
        if status != 1 or got_err != b"":
            raise Failed("%s closed after one line: status %d, stderr %r"
                         % (args, status, got_err))
        accounts.append("%s ended in %.2f s" % (" ".join(args), time.monotonic() - start))

    r, w = os.pipe()
    os.close(r)
    try:
        before = expect(["-s00", "z.bin"], tmp, None, status=1, err=b"", stdout=w)
    finally:
        os.close(w)

    proc = subprocess.run([PROGRAM, "-s00", "z.bin"], cwd=tmp, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                          preexec_fn=lambda: os.close(1))
    if proc.returncode != 1 or proc.stderr != err:
        raise Failed("no stdout: status %d, stderr %r" % (proc.returncode, proc.stderr))
    return "%s; closed before: %s; no stdout: status 1 and the message" % (
        "; ".join(accounts), before)


def fault_output_size_limit(tmp):
    """A file-size limit on the output file (ulimit -f) is a write error:
    the message and status 1, not a kill by SIGXFSZ, and what was written
    is the start of the full report."""
    many_matches(tmp)
    _, full, _, _ = run(["-s00", "z.bin"], tmp)
    limit = 1 << 16
    out_path = os.path.join(tmp, "out.txt")

    def limit_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    with open(out_path, "wb") as out:
        got = expect(["-s00", "z.bin"], tmp, None, status=1,
                     err=b"Error writing output\n", stdout=out,
                     preexec_fn=limit_size)
    with open(out_path, "rb") as f:
        written = f.read()
    if len(written) > limit or not full.startswith(written) or not written:
        raise Failed("%d bytes written under a %d-byte limit, not the report's start"
                     % (len(written), limit))
    return "%s; %d bytes written" % (got, len(written))


# ------------------------------------------------------------ command lines

USAGE = (b"Usage is hexpry [options] filenames\n"
         b"Valid options:\n-d searches subdirectories\n"
         b"-s<string> is a hex string.  For example, to search for \n"
         b"carriage return/line feed pairs, specify -s0D0A\n"
         b"You can search for the nul character.\n")
MUST = b"Must define a search string\n"
EVEN = b"Invalid search string--must be even length\n"
HEX = b"Invalid character in search string--must be hex digit\n"
LONG = b"Invalid search string--must be at most 100 bytes\n"


def fault_command_lines(tmp):
    """Every malformed command line: the message and status it must give."""
    write(os.path.join(tmp, "a.bin"))
    hundred = bytes(range(100, 200))
    write(os.path.join(tmp, "h.bin"), b"\0" + hundred)
    a = report("a.bin", 0)
    cases = [
        ([], USAGE, 1),
        ([""], MUST, 1),
        (["a.bin", "-s0D0A", "a.bin"], MUST, 1),
        (["-s", "a.bin"], MUST, 1),
        (["-s0D0", "a.bin"], EVEN + MUST, 1),
        (["-s0", "-s0D0A", "a.bin"], EVEN + a, 0),
        (["-s0G", "a.bin"], HEX + MUST, 1),
        (["-s0D0A", "-s0D0x", "a.bin"], HEX + MUST, 1),
        (["-s0D0A", "-s 0", "a.bin"], HEX + MUST, 1),
        (["-s\xe9\xe9", "a.bin"], HEX + MUST, 1),
        (["-x", "-s0D0A", "a.bin"], b"Invalid option character x\n" + a, 0),
        (["-", "-s0D0A", "a.bin"], b"Invalid option character \0\n" + a, 0),
        (["--", "-s0D0A", "a.bin"], b"Invalid option character -\n" + a, 0),
        (["-s0D0A", "", "a.bin"], a, 0),
        (["-S0d0A", "-D", "a.bin"], a, 0),
        (["-s" + "4" * 9998, "a.bin"], LONG + MUST, 1),
        (["-s" + "4" * 9997, "a.bin"], EVEN + MUST, 1),
        (["-x" + "y" * 9998, "-s0D0A", "a.bin"], b"Invalid option character x\n" + a, 0),
        (["-d" + "z" * 9998, "-s0D0A", "a.bin"], a, 0),
        (["-s0D0A", "q" * 10000, "a.bin"], a, 0),
        (["-s" + hundred.hex().upper(), "h.bin"], report("h.bin", 1), 0),
        (["-s" + hundred.hex() + "00", "h.bin"], LONG + MUST, 1),
        (["-s0D0A", "-s" + hundred.hex() + "00", "a.bin"], LONG + MUST, 1),
    ]
    for args, out, status in cases:
        try:
            expect([x.encode("latin-1") for x in args], tmp, out, status=status)
        except Failed as e:
            raise Failed("%r: %s" % ([x[:20] for x in args], e))
    args = ["-s0D0A"] + ["a.bin", "missing.bin"] * 50000
    how = expect(args, tmp, a * 50000)
    return "%d command lines as expected; 100,000 file arguments: %s" % (len(cases), how)


# ------------------------------------------------------------------ memory

def peak_memory(args, cwd):
    """Run the program with its output discarded; returns its peak resident
    memory in KiB, from the kernel's accounting of the child (wait4), as
    the small helper peakrss reports it."""
    if PEAKRSS is None:
        raise Skip("no peakrss helper given")
    env = dict(os.environ)
    # a sanitizer build must not hold freed memory back for its checks
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    try:
        proc = subprocess.run([PEAKRSS, PROGRAM] + args, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        raise Failed("did not end within %d s (hang)" % TIMEOUT)
    status, kib = (int(x) for x in proc.stdout.split())
    if status != 0 or proc.stderr:
        raise Failed("status %d, stderr %r" % (status, proc.stderr[:300]))
    return kib


def compare_peaks(small, big, slack, big_what, small_what):
    """Peak memory of the run big (args, cwd) may exceed that of small by
    at most slack KiB; returns an account of both."""
    base = peak_memory(*small)
    peak = peak_memory(*big)
    account = "peak %d KiB over %s, %d KiB over %s (bound %d KiB)" % (
        peak, big_what, base, small_what, base + slack)
    if peak > base + slack:
        raise Failed(account)
    return account


def fault_memory_flat(tmp):
    """A walk over 100,000 small files needs no more memory than one over
    1,000: nothing is kept per file."""
    def tree(root, dirs, files):
        for d in range(dirs):
            p = os.path.join(root, "d%03d" % d)
            os.makedirs(p)
            for k in range(files):
                with open(os.path.join(p, "f%04d.bin" % k), "wb") as f:
                    f.write(b"0123\r\n456789")
    small = os.path.join(tmp, "small")
    big = os.path.join(tmp, "big")
    tree(small, 10, 100)
    tree(big, 100, 1000)
    # generous: anything kept per file, even 500 bytes, goes past it, while
    # a sanitizer build's allocator caches in many threads stay below it
    return compare_peaks((["-s0D0A", "-d", "*.bin"], small), (["-s0D0A", "-d", "*.bin"], big),
                         48 * 1024, "100,000 files", "1,000")


def fault_memory_huge_folder(tmp):
    """A folder of 300,000 entries is listed within the memory budget of
    32 MiB, with room to spare: its names are held in one arena, not an
    object each.  Measured against a folder of 1,000 entries."""
    def folder(name, count):
        os.mkdir(os.path.join(tmp, name))
        fd = os.open(os.path.join(tmp, name), os.O_RDONLY | os.O_DIRECTORY)
        try:
            for k in range(count):
                os.close(os.open("entry-%06d.bin" % k, os.O_WRONLY | os.O_CREAT, 0o644,
                                 dir_fd=fd))
        finally:
            os.close(fd)
    folder("small", 1000)
    folder("big", 300000)
    # AddressSanitizer puts shadow memory and red zones beside every
    # allocation, about doubling what the listing costs; the budget itself
    # is checked on a plain build
    sanitized = instrumented()
    account = compare_peaks((["-s0D0A", "-d", "small/*"], tmp), (["-s0D0A", "-d", "big/*"], tmp),
                            (32 if sanitized else 16) * 1024, "300,000 entries", "1,000")
    peak = peak_memory(["-s0D0A", "-d", "big/*"], tmp)
    if not sanitized and peak > 32 * 1024:
        raise Failed("peak %d KiB over 300,000 entries, past the 32 MiB budget" % peak)
    return account


def instrumented():
    """Whether the program is built with AddressSanitizer."""
    with open(PROGRAM, "rb") as f:
        return b"__asan_init" in f.read()


FAULTS = [
    ("special-files", fault_special_files),
    ("named-under-dev", fault_named_under_dev),
    ("many-exact-names", fault_many_exact_names),
    ("symlink-loops", fault_symlink_loops),
    ("link-lattice", fault_link_lattice),
    ("tree-with-links", fault_tree_with_links),
    ("deep-tree-2000", fault_deep_tree),
    ("deep-small-stack", fault_deep_tree_small_stack),
    ("few-descriptors", fault_few_descriptors),
    ("past-path-max", fault_past_path_max),
    ("odd-names", fault_odd_names),
    ("sparse-4gib", fault_sparse_4gib),
    ("unopenable", fault_unopenable),
    ("read-error", fault_read_error),
    ("file-shrinks", fault_file_shrinks),
    ("file-cut-ahead", fault_file_cut_ahead),
    ("file-grows", fault_file_grows),
    ("swapped-files", fault_swapped_while_walked),
    ("small-address-space", fault_small_address_space),
    ("named-block-device", fault_named_block_device),
    ("output-full", fault_output_full),
    ("output-full-tree", fault_output_full_tree),
    ("output-closed", fault_output_closed),
    ("output-size-limit", fault_output_size_limit),
    ("command-lines", fault_command_lines),
    ("memory-flat", fault_memory_flat),
    ("memory-huge-folder", fault_memory_huge_folder),
]


def run_faults(table, wanted):
    """Run the faults of table (name, function) named in wanted (all when
    it is empty), one line each and a closing count; the exit status."""
    sys.setrecursionlimit(20000)
    passed = failed = skipped = 0
    for name, fn in table:
        if wanted and name not in wanted:
            continue
        tmp = tempfile.mkdtemp(prefix="hexpry-fault-")
        start = time.monotonic()
        try:
            how = fn(tmp)
            passed += 1
            print("ok   %-15s %s" % (name, how))
        except Skip as e:
            skipped += 1
            print("skip %-15s %s" % (name, e))
        except Failed as e:
            failed += 1
            print("FAIL %-15s %s" % (name, str(e)[:2000]))
        except Exception as e:  # a fault the suite did not foresee
            failed += 1
            print("FAIL %-15s %s: %s" % (name, type(e).__name__, str(e)[:500]))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        sys.stdout.flush()
        if time.monotonic() - start > 120:
            print("     (%s took %.0f s)" % (name, time.monotonic() - start))
    print("faults: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed or passed == 0 else 0


def main():
    global PROGRAM
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    global PEAKRSS
    PROGRAM = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest[:1] == ["--peakrss"]:
        PEAKRSS = os.path.abspath(rest[1])
        rest = rest[2:]
    return run_faults(FAULTS, set(rest))


if __name__ == "__main__":
    sys.exit(main())
