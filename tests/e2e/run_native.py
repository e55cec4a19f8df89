#!/usr/bin/env python3
"""Runs every case of the table that applies to the native program.

usage: run_native.py PATH-TO-hexpry32 [CASE-NAME...]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casetable  # noqa: E402

TIMEOUT = 30  # seconds; a run that takes longer counts as a hang


def run_case(program, fixtures, case):
    with tempfile.TemporaryDirectory(prefix="hexpry-e2e-") as tmp:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        if case.fixture:
            casetable.build_posix(fixtures[case.fixture], root)
        cwd = os.path.join(root, case.cwd)
        out_file = None
        try:
            if case.stdout_to:
                out_file = open(case.stdout_to, "wb")
            proc = subprocess.run([program] + case.argv(root), cwd=cwd,
                                  stdout=out_file or subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["did not end within %d seconds" % TIMEOUT]
        finally:
            if out_file:
                out_file.close()
        problems = []
        if proc.returncode != case.status:
            problems.append("exit status %d, expected %d" % (proc.returncode, case.status))
        if not case.stdout_to and proc.stdout != case.expected("out", root):
            problems.append("stdout %r\n      expected %r" % (proc.stdout, case.expected("out", root)))
        if proc.stderr != case.expected("err", root):
            problems.append("stderr %r\n      expected %r" % (proc.stderr, case.expected("err", root)))
        return problems


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    program = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    fixtures, cases = casetable.load()
    failed = 0
    ran = 0
    for case in cases:
        if "native" not in case.targets or (wanted and case.name not in wanted):
            continue
        ran += 1
        failed += casetable.print_result(case.name, "cases.txt line %d" % case.line,
                                         run_case(program, fixtures, case))
    print("%d cases, %d failed" % (ran, failed))
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
