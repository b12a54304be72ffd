#!/usr/bin/env python3
"""Quick mode beside zstd -3 --patch-from on real pairs, measured in one run.

For every NAME.old / NAME.new in PAIR_DIR (or the names given), runs
Morlaxen's quick mode (a fresh patch file) and zstd -3 --patch-from in turn,
RUNS times each, alternating so that both meet the same load of a shared
machine, and prints the medians of the wall-clock time and of the processor
time (user + system, which a busy machine disturbs less) and their ratios as
a Markdown table. With --baseline, a second build of Morlaxen takes its turn
in the same alternation, so that a change is measured before and after in
one run; its ratio to zstd is a column of its own.

The times of a small pair are a few milliseconds, most of them the start of
the process and the syncs of the patch file: give it more runs (--runs 41).

    bench/quick_vs_zstd.py BIN_DIR PAIR_DIR [--runs N] [--pairs a,b] [--mode ARGS]
                           [--baseline OTHER_BIN_DIR]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time


def timed(argv, cwd):
    """Runs argv; returns (wall seconds, processor seconds)."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError("%s ended with %d" % (" ".join(argv), p.returncode))
    return wall, usage.ru_utime + usage.ru_stime


def ms(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds >= 0.01 else "%.2f ms" % (seconds * 1000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("pair_dir")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--pairs", help="comma-separated names (default: every NAME.old there)")
    ap.add_argument("--mode", default="", help="extra Morlaxen arguments, e.g. 'MODE 3'")
    ap.add_argument("--baseline", help="another build's folder, measured in the same turns")
    args = ap.parse_args()
    names = args.pairs.split(",") if args.pairs else sorted(
        f[:-4] for f in os.listdir(args.pair_dir) if f.endswith(".old"))
    builds = [os.path.join(os.path.abspath(args.bin_dir), "morlaxen")]
    if args.baseline:
        builds.append(os.path.join(os.path.abspath(args.baseline), "morlaxen"))
    label = "morlaxen " + (args.mode or "quick")
    head = "| pair | %s | zstd -3 | ratio | %s (processor) | zstd -3 (processor) | ratio |" % (
        label, label)
    rule = "|---|--:|--:|--:|--:|--:|--:|"
    if args.baseline:
        head += " baseline | ratio | baseline (processor) | ratio |"
        rule += "--:|--:|--:|--:|"
    print(head)
    print(rule)
    for name in names:
        old = os.path.realpath(os.path.join(args.pair_dir, name + ".old"))
        new = os.path.realpath(os.path.join(args.pair_dir, name + ".new"))
        ours = [[] for _ in builds]
        theirs = []
        with tempfile.TemporaryDirectory() as work:
            patch = os.path.join(work, "p")
            for _ in range(args.runs):
                for b, build in enumerate(builds):
                    if os.path.exists(patch):
                        os.remove(patch)
                    ours[b].append(timed([build, old, new, patch] + args.mode.split(), work))
                theirs.append(timed(["zstd", "-3", "-q", "-f", "--patch-from=" + old, new, "-o",
                                     os.path.join(work, "z")], work))
        zw = statistics.median(t[0] for t in theirs)
        zc = statistics.median(t[1] for t in theirs)
        cells = []
        for b in range(len(builds)):
            w = statistics.median(t[0] for t in ours[b])
            c = statistics.median(t[1] for t in ours[b])
            if b == 0:
                cells.append("%s | %s | %.2f | %s | %s | %.2f" % (ms(w), ms(zw), w / zw, ms(c), ms(zc),
                                                                 c / zc))
            else:
                cells.append("%s | %.2f | %s | %.2f" % (ms(w), w / zw, ms(c), c / zc))
        print("| %s | %s |" % (name, " | ".join(cells)), flush=True)


if __name__ == "__main__":
    main()
