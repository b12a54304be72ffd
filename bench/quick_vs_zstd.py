#!/usr/bin/env python3
"""Quick mode beside zstd -3 --patch-from on real pairs, measured in one run.

For every NAME.old / NAME.new in PAIR_DIR (or the names given), runs
Morlaxen's quick mode (a fresh patch file) and zstd -3 --patch-from in turn,
RUNS times each, alternating so that both meet the same load of a shared
machine, and prints the medians of the wall-clock time and of the processor
time (user + system, which a busy machine disturbs less) and their ratios as
a Markdown table.

    bench/quick_vs_zstd.py BIN_DIR PAIR_DIR [--runs N] [--pairs a,b] [--mode ARGS]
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("pair_dir")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--pairs", help="comma-separated names (default: every NAME.old there)")
    ap.add_argument("--mode", default="", help="extra Morlaxen arguments, e.g. 'MODE 3'")
    args = ap.parse_args()
    names = args.pairs.split(",") if args.pairs else sorted(
        f[:-4] for f in os.listdir(args.pair_dir) if f.endswith(".old"))
    morlaxen = os.path.join(os.path.abspath(args.bin_dir), "morlaxen")
    label = "morlaxen " + (args.mode or "quick")
    print("| pair | %s | zstd -3 | ratio | %s (processor) | zstd -3 (processor) | ratio |"
          % (label, label))
    print("|---|--:|--:|--:|--:|--:|--:|")
    for name in names:
        old = os.path.realpath(os.path.join(args.pair_dir, name + ".old"))
        new = os.path.realpath(os.path.join(args.pair_dir, name + ".new"))
        ours, theirs = [], []
        with tempfile.TemporaryDirectory() as work:
            patch = os.path.join(work, "p")
            for _ in range(args.runs):
                if os.path.exists(patch):
                    os.remove(patch)
                ours.append(timed([morlaxen, old, new, patch] + args.mode.split(), work))
                theirs.append(timed(["zstd", "-q", "-f", "--patch-from=" + old, new, "-o",
                                     os.path.join(work, "z")], work))
        a, b = (statistics.median(t[0] for t in ours), statistics.median(t[0] for t in theirs))
        c, d = (statistics.median(t[1] for t in ours), statistics.median(t[1] for t in theirs))
        print("| %s | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f |"
              % (name, a, b, a / b, c, d, c / d), flush=True)


if __name__ == "__main__":
    main()
