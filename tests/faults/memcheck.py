#!/usr/bin/env python3
"""Runs every native case of the end-to-end table under valgrind's memcheck.

usage: memcheck.py PATH-TO-hexpry32 [CASE-NAME...]

Each case must still give its expected output and status, and memcheck must
report no invalid access, no use of undefined memory and no leak (definite,
indirect or possible; memcheck.supp names the one block left on purpose).  Exits 77 (skipped) when valgrind is not installed.
"""

import glob
import os
import re
import shutil
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import casetable  # noqa: E402
import run_native  # noqa: E402

VALGRIND_ERROR = 99

# valgrind before 3.20 does not know openat2 (437): it says so and answers
# ENOSYS, and the program takes the path it takes on a kernel without it,
# which is then the path checked.  That notice is no finding.
UNKNOWN_OPENAT2 = re.compile(
    r"^--\d+-- (WARNING: unhandled amd64-linux syscall: 437|You may be able to write "
    r"your own handler\.|Read the file README_MISSING_SYSCALL_OR_IOCTL\.|Nevertheless "
    r"we consider this a bug\.  Please report|it at http://valgrind\.org/support/"
    r"bug_reports\.html\.)$", re.M)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        print("valgrind not installed: memcheck skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    fixtures, cases = casetable.load()
    run_native.TIMEOUT = 120
    with tempfile.TemporaryDirectory(prefix="hexpry-memcheck-") as tmp:
        logs = os.path.join(tmp, "logs")
        os.mkdir(logs)
        wrapper = os.path.join(tmp, "hexpry32")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s -q --error-exitcode=%d --leak-check=full "
                    "--show-leak-kinds=definite,indirect,possible "
                    "--errors-for-leak-kinds=definite,indirect,possible "
                    "--suppressions=%s --log-file=%s/%%p.log %s \"$@\"\n"
                    % (valgrind, VALGRIND_ERROR, os.path.join(HERE, "memcheck.supp"),
                       logs, program))
        os.chmod(wrapper, stat.S_IRWXU)
        ran = failed = 0
        for case in cases:
            if "native" not in case.targets or (wanted and case.name not in wanted):
                continue
            ran += 1
            problems = run_native.run_case(wrapper, fixtures, case)
            for log in glob.glob(os.path.join(logs, "*.log")):
                with open(log, errors="replace") as f:
                    text = UNKNOWN_OPENAT2.sub("", f.read()).strip()
                if text:
                    problems.append("memcheck:\n" + text)
                os.unlink(log)
            if problems:
                failed += 1
                print("FAIL %s" % case.name)
                for p in problems:
                    print("      " + p)
            else:
                print("ok   %s" % case.name)
        print("memcheck: %d passed, %d failed" % (ran - failed, failed))
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
