#!/usr/bin/env python3
"""Print the pairs that `bench/run --against COMMIT` logged: every row its
sections timed or measured with this tree's program, beside the same row
with the program built from COMMIT.  Called by bench/run:

    against.py LOG NAME

LOG holds one JSON record per pair (timing.py writes them), NAME is how
the commit is shown.  A wall ratio is the median of each round's new /
old; a pair above 1.10 was timed a second time on its own, and counts as
slower only when that second ratio is above 1.10 as well.
"""
import json
import sys

LIMIT = 1.10


def main():
    log, name = sys.argv[1], sys.argv[2]
    try:
        records = [json.loads(line) for line in open(log)]
    except FileNotFoundError:
        records = []
    times = [r for r in records if "ratio" in r]
    peaks = [r for r in records if "rss_new" in r]
    print("Each row against the same row with hexpry32 of %s: median wall ms of "
          "alternating rounds, the median of each round's new / old, and CPU time "
          "(user + system, the medians' ratio)." % name)
    print()
    print("| section | row | rounds | new ms | %s ms | new / old | again | CPU new / old "
          "| same bytes |" % name)
    print("|---|---|---|---|---|---|---|---|---|")
    slower = []
    for r in times:
        again = r.get("again")
        same = {True: "yes", False: "**NO**", None: "not compared"}[r.get("same")]
        print("| %s | %s | %d | %.1f | %.1f | %.3f | %s | %.3f | %s |" % (
            r["section"], r["row"].replace("|", "\\|"), r["rounds"], r["new"] * 1000,
            r["old"] * 1000, r["ratio"], "-" if again is None else "%.3f" % again,
            r["new_cpu"] / r["old_cpu"] if r["old_cpu"] else float("nan"), same))
        if r["ratio"] > LIMIT and again is not None and again > LIMIT:
            slower.append(r)
    print()
    if peaks:
        print("| section | peak RSS of | new MiB | %s MiB |" % name)
        print("|---|---|---|---|")
        for r in peaks:
            print("| %s | %s | %.1f | %.1f |" % (r["section"], r["row"].replace("|", "\\|"),
                                                r["rss_new"] / 1024, r["rss_old"] / 1024))
        print()
    differ = [r for r in times if r.get("same") is False]
    print("%d rows compared: %d slower than %.2f of %s twice in a row%s; %d print other bytes%s." % (
        len(times), len(slower), LIMIT, name,
        "" if not slower else " (" + "; ".join(r["row"] for r in slower) + ")",
        len(differ), "" if not differ else " (" + "; ".join(r["row"] for r in differ) + ")"))


if __name__ == "__main__":
    main()
