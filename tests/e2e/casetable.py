"""Reader for the end-to-end case table (cases.txt), shared by every runner.

The table holds fixtures (small file trees) and cases (a fixture, a command
line, the expected standard output and exit status, and the targets the
case applies to).  Format, one item per line, '#' starts a comment line:

    fixture NAME
      file PATH CONTENT... [+ATTR...]   CONTENT: hex pairs (0D0A), N*HH (a
                                        run of N bytes HH), or - (empty)
      dir PATH [+ATTR...]               ATTR: hidden, system, readonly
      fifo PATH                         (POSIX runners only)
      symlink PATH TARGET               (POSIX runners only)
    end

    case NAME
      fixture NAME                      optional: no fixture, an empty folder
      targets native dos win32          the targets the case applies to
      args ARG...                       split like a POSIX shell does
      cwd PATH                          folder inside the fixture to run in
      status N                          expected exit status (default 0)
      stdout-to PATH                    send standard output there instead
      out                               expected standard output follows,
      |LINE                             one line each (a line feed is added,
                                        trailing blanks are kept, and {NUL}
                                        stands for a NUL byte)
      err                               expected standard error follows,
      |LINE                             in the same way (default: empty)
    end

In args, expected lines and symlink targets, {root} stands for the
fixture's absolute path as the runner made it, and for the Wine runner
{winroot} for the same path as Wine names it (Z:\\...\\root).
"""

import os
import re
import shlex
import stat


class Entry:
    def __init__(self, kind, path, content=b"", attrs=(), target=None):
        self.kind = kind          # file, dir, fifo, symlink
        self.path = path          # '/'-separated, relative to the root
        self.content = content
        self.attrs = set(attrs)
        self.target = target


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.fixture = None
        self.targets = set()
        self.args = []
        self.cwd = ""
        self.status = 0
        self.stdout_to = None
        self.out = b""
        self.err = b""

    def expected(self, stream, root):
        data = self.out if stream == "out" else self.err
        return data.replace(b"{root}", root.encode())

    def argv(self, root):
        return [a.replace("{root}", root) for a in self.args]


def parse_content(tokens):
    data = bytearray()
    for tok in tokens:
        if tok == "-":
            continue
        m = re.fullmatch(r"(\d+)\*([0-9A-Fa-f]{2})", tok)
        if m:
            data += bytes([int(m.group(2), 16)]) * int(m.group(1))
        elif re.fullmatch(r"(?:[0-9A-Fa-f]{2})+", tok):
            data += bytes.fromhex(tok)
        else:
            raise ValueError("bad content token %r" % tok)
    return bytes(data)


def split_attrs(tokens):
    attrs = [t[1:] for t in tokens if t.startswith("+")]
    rest = [t for t in tokens if not t.startswith("+")]
    return rest, attrs


def load(path=None):
    """Return (fixtures, cases): a dict of entry lists and a list of Case."""
    if path is None:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.txt")
    fixtures = {}
    cases = []
    block = None          # ('fixture', name) or ('case', Case)
    stream = None         # 'out' or 'err' while expected lines are read
    with open(path, "rb") as f:
        for num, raw in enumerate(f, 1):
            line = raw.decode("utf-8").rstrip("\n")
            text = line.strip()
            where = "%s:%d" % (path, num)
            if text.startswith("|"):
                if block is None or block[0] != "case" or stream is None:
                    raise ValueError(where + ": output line outside out/err")
                body = line.lstrip()[1:].encode("utf-8").replace(b"{NUL}", b"\0") + b"\n"
                c = block[1]
                if stream == "out":
                    c.out += body
                else:
                    c.err += body
                continue
            if not text or text.startswith("#"):
                continue
            word, _, rest = text.partition(" ")
            rest = rest.strip()
            if block is None:
                if word == "fixture":
                    block = ("fixture", rest)
                    fixtures[rest] = []
                elif word == "case":
                    block = ("case", Case(rest, num))
                else:
                    raise ValueError(where + ": expected fixture or case")
                continue
            if word == "end":
                if block[0] == "case":
                    cases.append(block[1])
                block, stream = None, None
                continue
            if block[0] == "fixture":
                toks = rest.split()
                toks, attrs = split_attrs(toks)
                entries = fixtures[block[1]]
                if word == "file":
                    entries.append(Entry("file", toks[0], parse_content(toks[1:]), attrs))
                elif word == "dir":
                    entries.append(Entry("dir", toks[0], attrs=attrs))
                elif word == "fifo":
                    entries.append(Entry("fifo", toks[0]))
                elif word == "symlink":
                    entries.append(Entry("symlink", toks[0], target=toks[1]))
                else:
                    raise ValueError(where + ": unknown fixture entry " + word)
                continue
            c = block[1]
            stream = None
            if word == "fixture":
                c.fixture = rest
            elif word == "targets":
                c.targets = set(rest.split())
            elif word == "args":
                c.args = shlex.split(rest)
            elif word == "cwd":
                c.cwd = rest
            elif word == "status":
                c.status = int(rest)
            elif word == "stdout-to":
                c.stdout_to = rest
            elif word in ("out", "err"):
                stream = word
            else:
                raise ValueError(where + ": unknown case key " + word)
    for c in cases:
        if c.fixture is not None and c.fixture not in fixtures:
            raise ValueError("case %s: no fixture %s" % (c.name, c.fixture))
    return fixtures, cases


def build_posix(entries, root):
    """Make a fixture under root with POSIX calls (names used as written)."""
    for e in entries:
        p = os.path.join(root, e.path)
        os.makedirs(os.path.dirname(p) or root, exist_ok=True)
        if e.kind == "file":
            with open(p, "wb") as f:
                f.write(e.content)
        elif e.kind == "dir":
            os.makedirs(p, exist_ok=True)
        elif e.kind == "fifo":
            os.mkfifo(p)
        elif e.kind == "symlink":
            os.symlink(e.target.replace("{root}", root), p)
        if "readonly" in e.attrs and e.kind == "file":
            os.chmod(p, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def from_crlf(data, stream="stdout"):
    """Return data with CR LF turned into LF, and a list of problems: one
    when a line feed arrived without its carriage return."""
    lone = data.count(b"\n") - data.count(b"\r\n")
    if lone:
        return data, ["%s: %d line feed(s) without a carriage return: %r" % (stream, lone, data)]
    return data.replace(b"\r\n", b"\n"), []


def print_result(name, where, problems):
    """Print one check's outcome; returns 1 when it failed, else 0."""
    if not problems:
        print("ok   %s" % name)
        return 0
    print("FAIL %s (%s)" % (name, where))
    for p in problems:
        print("      " + p)
    return 1
