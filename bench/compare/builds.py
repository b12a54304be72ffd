#!/usr/bin/env python3
"""Several Morlaxen builds side by side beside xdelta3 -9: time and peak memory.

For each pair of compare.py (the same files, from its cache or npm) this runs
the chosen modes of every build named on the command line and xdelta3 -9,
several times, interleaved so that the machine's state weighs on all alike,
and prints a Markdown table of the median seconds of each as a ratio to
xdelta3 -9's and the median peak resident set size (`/usr/bin/time`, MiB),
with bytes of peak per input byte (old and new file together). --bsdiff
adds one run of bsdiff for its peak, the bound of the memory goal. The
patches of the builds are compared too: a build that writes other bytes than
the first is reported.

    bench/compare/builds.py NAME=BIN_DIR ... [--pairs a,b] [--modes 1,2,4] [--runs N]
"""

import argparse
import hashlib
import os
import statistics
import sys
import tempfile

import compare


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", help="NAME=BIN_DIR, the folder of a morlaxen binary")
    ap.add_argument("--pairs", default="next-swc,tar-releases,tar,swc-1.3")
    ap.add_argument("--modes", default="1,2,4")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bsdiff", action="store_true", help="one run of bsdiff for its peak")
    ap.add_argument("--timeout", type=float, default=3600.0)
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache",
                                                     "morlaxen-compare"))
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    wanted = args.pairs.split(",")
    print("| pair | run | median time / xdelta3 -9 | median peak MiB | peak bytes per input byte |")
    print("|---|---|--:|--:|--:|")
    for pair in [p for p in compare.PAIRS if p["name"] in wanted]:
        old, new = compare.pair_files(args.cache, pair)
        size = os.path.getsize(old) + os.path.getsize(new)
        jobs = [("xdelta3 -9", lambda p: ["xdelta3", "-9", "-e", "-f", "-s", old, new, p])]
        for mode in args.modes.split(","):
            for name, bin_dir in builds:
                binary = os.path.join(bin_dir, "morlaxen")
                jobs.append(("%s MODE %s" % (name, mode),
                             lambda p, b=binary, m=mode: [b, old, new, p, "MODE", m]))
        results = {label: [] for label, _ in jobs}
        patches = {}
        with tempfile.TemporaryDirectory(prefix="morlaxen-builds-") as work:
            for run in range(args.runs):
                for label, argv in jobs:
                    patch = os.path.join(work, "patch")
                    compare.remove(patch)
                    results[label].append(compare.timed(argv(patch), work, args.timeout))
                    if label != "xdelta3 -9":
                        with open(patch, "rb") as f:
                            digest = hashlib.sha256(f.read()).hexdigest()
                        patches.setdefault(label.split(" MODE ")[1], set()).add(digest)
                compare.log("%s: run %d of %d" % (pair["name"], run + 1, args.runs))
            if args.bsdiff:
                patch = os.path.join(work, "patch")
                compare.remove(patch)
                results["bsdiff"] = [compare.timed(["bsdiff", old, new, patch], work,
                                                   args.timeout)]
        base = statistics.median(s for s, _ in results["xdelta3 -9"])
        for label, values in results.items():
            seconds = statistics.median(s for s, _ in values)
            peak = statistics.median(k for _, k in values)
            print("| %s | %s | %.2f | %.0f | %.2f |" % (pair["name"], label, seconds / base,
                                                      peak / 1024, peak * 1024 / size))
        for mode, bodies in sorted(patches.items()):
            if len(bodies) > 1:
                print("%s: MODE %s: the builds wrote different patches" % (pair["name"], mode),
                      file=sys.stderr)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
