#!/usr/bin/env python3
"""Checks the two maps of the platform layers against the code, and the
include lines that keep the engine and the platform layers apart.

engine/system.h and platform/platform.h each open with a table: the entry
points of the interface, and the file of each platform layer that
implements them.  A map that has gone stale sends the next reader to the
wrong file, so this checks, for both headers:

  - every function the header declares is named in its map, and every
    name in the map is declared (or, for system.h, is a class of sync.h);
  - every file the map names exists, and defines each entry of its row
    (a definition is a line that starts in the first column and holds
    the name and an opening parenthesis).

And that the engine reaches its platform only through system.h and
sync.h: no file under src/engine includes a header of src/platform, and
no file under src/platform includes any other header of src/engine.

A row starts with a line indented by three spaces after the comment
marker, and goes on in the lines indented further.  The files are taken
from a row's first line, each under the column (platform) it starts in;
a file that is not in that platform's folder is looked for beside the
header, or as the path is written (../shared.cpp).

  layer_map.py SRC-DIR
"""
import os
import re
import sys

FILE_TOKEN = re.compile(r'(?:\.\./)?[A-Za-z_][\w]*\.(?:cpp|c)\b')
IDENT = re.compile(r'[A-Za-z_]\w*')


def comment_lines(text):
    """The header's leading // or /* */ comment, markers cut to two columns,
    so that columns line up as the author wrote them."""
    out = []
    for line in text.splitlines():
        if line.startswith('//'):
            out.append(line[2:])
        elif line.startswith(' *') and not line.startswith(' */'):
            out.append(line[2:])
        elif line.startswith('/*'):
            continue
        else:
            if out:
                break
    return out


def parse_map(lines, header_marker):
    """The map's columns (start, folder) and rows (names, files by column)."""
    start = next(i for i, l in enumerate(lines) if header_marker in l)
    header = lines[start]
    columns = [(m.start(), m.group(0)) for m in re.finditer(r'\S+/', header)]
    if not columns:
        raise SystemExit('no platform columns in the map header: %r' % header)
    first_col = columns[0][0]
    rows = []
    for line in lines[start + 2:]:
        if not line.strip():
            break
        indent = len(line) - len(line.lstrip())
        if indent == 3:
            rows.append({'names': [], 'files': [], 'first': line})
            for m in FILE_TOKEN.finditer(line, first_col):
                col = max(i for i, (pos, _) in enumerate(columns) if pos <= m.start())
                rows[-1]['files'].append((col, m.group(0)))
        elif not rows:
            continue
        rows[-1]['names'].extend(IDENT.findall(line[:first_col]))
    return columns, rows


def find_file(src, header_dir, folder, name):
    # a folder as written from the top of the tree (src/...) or from the header
    below_src = folder[4:] if folder.startswith('src/') else folder
    for base in (os.path.join(src, below_src), os.path.join(header_dir, folder)):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    path = os.path.normpath(os.path.join(header_dir, os.path.basename(name)))
    return path if os.path.isfile(path) else None


def defines(path, name):
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    return re.search(r'^\S.*\b%s\(' % re.escape(name), text, re.M) is not None


def check(src, header, marker, declared, extra, wanted_name):
    """Problems of the map in header, a list of strings."""
    path = os.path.join(src, header)
    with open(path, encoding='utf-8') as f:
        text = f.read()
    columns, rows = parse_map(comment_lines(text), marker)
    problems = []
    mapped = set()
    for row in rows:
        names = [n for n in row['names'] if wanted_name(n)]
        mapped.update(names)
        if not row['files']:
            problems.append('%s: a row names no file: %s' % (header, row['first'].strip()))
        for col, name in row['files']:
            found = find_file(src, os.path.dirname(path), columns[col][1], name)
            if found is None:
                problems.append('%s: %s (under %s) does not exist' % (header, name, columns[col][1]))
                continue
            for n in names:
                if not defines(found, n):
                    problems.append('%s: %s is mapped to %s, which does not define it'
                                    % (header, n, os.path.relpath(found, src)))
    for n in sorted(declared - mapped):
        problems.append('%s: %s is declared but not in the map' % (header, n))
    for n in sorted(mapped - declared - extra):
        problems.append('%s: %s is in the map but not declared' % (header, n))
    return problems


def declared_sys(src):
    with open(os.path.join(src, 'engine', 'system.h'), encoding='utf-8') as f:
        text = f.read()
    body = text[text.index('namespace sys {'):]
    return set(re.findall(r'^(?:\[\[noreturn\]\]\s+)?[A-Za-z_][\w:<>]*[\s\*&]+([A-Z]\w*)\(',
                          body, re.M))


def declared_platform(src):
    with open(os.path.join(src, 'platform', 'platform.h'), encoding='utf-8') as f:
        text = f.read()
    return set(re.findall(r'^[a-z][\w ]*[\s\*]([a-z]\w*)\(', text, re.M))


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ENGINE_SEAM = {'system.h', 'sync.h'}


def included(src, path):
    """The files of the tree that path includes, as the compiler finds them
    (beside the file, then from src/)."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for name in INCLUDE.findall(text):
        for base in (os.path.dirname(path), src):
            found = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(found):
                yield name, found
                break


def check_includes(src):
    problems = []
    engine = os.path.join(src, 'engine') + os.sep
    platform = os.path.join(src, 'platform') + os.sep
    for top in (engine, platform):
        for folder, _, files in os.walk(top):
            for f in sorted(files):
                if not f.endswith(('.h', '.cpp', '.c')):
                    continue
                path = os.path.join(folder, f)
                for name, found in included(src, path):
                    where = os.path.relpath(path, src)
                    if top == engine and found.startswith(platform):
                        problems.append('%s includes the platform header %s' % (where, name))
                    if (top == platform and found.startswith(engine)
                            and os.path.basename(found) not in ENGINE_SEAM):
                        problems.append('%s includes the engine header %s' % (where, name))
    return problems


def main():
    src = os.path.abspath(sys.argv[1])
    sys_names = declared_sys(src)
    plat_names = declared_platform(src)
    problems = check(src, os.path.join('engine', 'system.h'), 'entry points (sys::)',
                     sys_names, {'Mutex', 'CondVar'}, lambda n: n[0].isupper())
    problems += check(src, os.path.join('platform', 'platform.h'), 'entry point',
                      plat_names, set(), lambda n: n in plat_names)
    problems += check_includes(src)
    for p in problems:
        print(p)
    if problems:
        return 1
    print('maps true (%d system.h entries, %d platform.h entries); the engine '
          'and the platform layers meet only at system.h and sync.h'
          % (len(sys_names), len(plat_names)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
