#!/usr/bin/env python3
"""AUTO and AUTO DEEP against their slowest single mode and against bsdiff.

For each pair OLD/NEW (files NAME.old and NAME.new in a folder, e.g. the
cached real pairs) this times MODE 1 to 4, AUTO and AUTO DEEP of one or two
builds and bsdiff, all taking turns in each round, so that a shared
machine's changing load weighs on each alike, and prints the medians and the
ratios the goals are stated in: AUTO / slowest mode, AUTO DEEP / slowest
mode and AUTO DEEP / bsdiff (of each build). With --also, the patches of the
two builds must be the same bytes.

    bench/auto/auto_ratios.py BIN_DIR --pairs-dir DIR --pairs a,b [--also BIN_DIR] [--runs N]
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MODES = [("MODE 1", ["MODE", "1"]), ("MODE 2", ["MODE", "2"]), ("MODE 3", ["MODE", "3"]),
         ("MODE 4", ["MODE", "4"]), ("AUTO", ["AUTO"]), ("AUTO DEEP", ["AUTO", "DEEP"])]


def timed(cmd, cwd):
    start = time.monotonic()
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        sys.exit("failed (%d): %s" % (r.returncode, " ".join(cmd)))
    return elapsed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bin_dir", help="folder with the morlaxen to measure")
    ap.add_argument("--also", help="a folder with another build, measured in the same turns")
    ap.add_argument("--pairs-dir", required=True, help="folder of NAME.old and NAME.new")
    ap.add_argument("--pairs", required=True, help="comma-separated pair names")
    ap.add_argument("--runs", type=int, default=5, help="rounds (default 5)")
    ap.add_argument("--no-bsdiff", action="store_true", help="leave bsdiff out")
    args = ap.parse_args()

    builds = [("new", os.path.join(os.path.abspath(args.bin_dir), "morlaxen"))]
    if args.also:
        builds.append(("base", os.path.join(os.path.abspath(args.also), "morlaxen")))
    pairs = args.pairs.split(",")
    work = tempfile.mkdtemp(prefix="auto-ratios-")
    times = {}
    try:
        for run in range(args.runs):
            for pair in pairs:
                old = os.path.join(args.pairs_dir, pair + ".old")
                new = os.path.join(args.pairs_dir, pair + ".new")
                jobs = [(b, m, [path, old, new, "patch-" + b] + extra) for m, extra in MODES
                        for b, path in builds]
                if not args.no_bsdiff:
                    jobs.append(("peer", "bsdiff", ["bsdiff", old, new, "patch-bsdiff"]))
                # Each round starts at another job, so that none always
                # follows the same one.
                shift = run % len(jobs)
                for b, m, cmd in jobs[shift:] + jobs[:shift]:
                    target = os.path.join(work, cmd[-1] if b == "peer" else cmd[3])
                    if os.path.exists(target):
                        os.remove(target)
                    times.setdefault((pair, b, m), []).append(timed(cmd, work))
                    if len(builds) == 2 and b != "peer":
                        kept = os.path.join(work, "kept-%s-%s" % (b, m.replace(" ", "_")))
                        shutil.copyfile(target, kept)
                if len(builds) == 2:
                    for m, _ in MODES:
                        a = os.path.join(work, "kept-new-" + m.replace(" ", "_"))
                        c = os.path.join(work, "kept-base-" + m.replace(" ", "_"))
                        if not filecmp.cmp(a, c, shallow=False):
                            sys.exit("%s %s: the builds wrote other bytes" % (pair, m))
            print("round %d of %d done" % (run + 1, args.runs), file=sys.stderr)
    finally:
        shutil.rmtree(work)

    med = {k: statistics.median(v) for k, v in times.items()}
    print("| pair | build | MODE 1 | MODE 2 | MODE 3 | MODE 4 | AUTO | AUTO DEEP | bsdiff |"
          " AUTO / slowest | DEEP / slowest | DEEP / bsdiff |")
    print("|---|---|" + "--:|" * 10)
    for pair in pairs:
        bs = med.get((pair, "peer", "bsdiff"))
        for b, _ in builds:
            t = [med[(pair, b, m)] for m, _ in MODES]
            slowest = max(t[:4])
            cells = ["%.3f" % x for x in t] + ["%.3f" % bs if bs else "-"]
            cells += ["%.2f" % (t[4] / slowest), "%.2f" % (t[5] / slowest),
                      "%.2f" % (t[5] / bs) if bs else "-"]
            print("| %s | %s | %s |" % (pair, b, " | ".join(cells)))
    print("\nmedians of %d rounds, seconds of wall time" % args.runs)


if __name__ == "__main__":
    main()
