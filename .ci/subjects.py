#!/usr/bin/env python3
"""CI: every commit after FROM (default 0bd43a5, where the rule began; the
history before it stays as it is) has a subject of at most 72 characters,
so that `git log --oneline` stays readable; the detail belongs in the
body.  The subject is what `git log --oneline` shows: the first paragraph
of the message on one line.  Characters, not bytes, are counted.

    python3 .ci/subjects.py [FROM]

Fails when a subject is longer, or when FROM is not in this clone's
history (a shallow clone cannot be checked: fetch the whole history).
"""
import subprocess
import sys

LIMIT = 72


def git(*args):
    return subprocess.run(["git"] + list(args), capture_output=True, check=False)


def main():
    start = sys.argv[1] if len(sys.argv) > 1 else "0bd43a5"
    if git("rev-parse", "--verify", "-q", start + "^{commit}").returncode:
        sys.exit("subjects: commit %s is not in this clone's history "
                 "(a shallow clone?); fetch the whole history" % start)
    if git("merge-base", "--is-ancestor", start, "HEAD").returncode:
        sys.exit("subjects: %s is not an ancestor of HEAD" % start)
    log = git("log", "-z", "--format=%h %s", start + "..HEAD")
    if log.returncode:
        sys.stderr.buffer.write(log.stderr)
        sys.exit("subjects: git log failed")
    long = []
    for entry in log.stdout.decode("utf-8", "replace").split("\0"):
        if not entry:
            continue
        commit, _, subject = entry.partition(" ")
        if len(subject) > LIMIT:
            long.append((commit, subject))
    for commit, subject in long:
        print("subjects: %s has a subject of %d characters (at most %d): %s" % (
            commit, len(subject), LIMIT, subject), file=sys.stderr)
    if long:
        sys.exit(1)


if __name__ == "__main__":
    main()
