#!/usr/bin/env python3
"""Peak memory of every Morlaxen mode against bsdiff's, on the real pairs.

For each pair of compare.py (the same files, from its cache or npm) this runs
quick mode and MODE 1 to 4 and bsdiff, each several times, alternating so that
the machine's state weighs on all alike, and prints a Markdown table of the
median peak resident set size (`/usr/bin/time`, KiB) of each, with the ratio to
bsdiff's median. A ratio above 1.00 is a mode that needs more than bsdiff.

    bench/compare/memory.py [BIN_DIR] [--runs N] [--pairs a,b] [--times]

--times adds the median seconds of each, for the speed of the same runs.
"""

import argparse
import os
import statistics
import sys
import tempfile

import compare

MODES = [("quick", []), ("MODE 1", ["MODE", "1"]), ("MODE 2", ["MODE", "2"]),
         ("MODE 3", ["MODE", "3"]), ("MODE 4", ["MODE", "4"])]


def tools(bin_dir):
    m = os.path.join(bin_dir, "morlaxen")
    out = [(label, lambda o, n, p, extra=extra: [m, o, n, p] + extra) for label, extra in MODES]
    out.append(("bsdiff", lambda o, n, p: ["bsdiff", o, n, p]))
    return out


def measure_pair(pair, bin_dir, args):
    """{tool: ([peak KiB], [seconds])} for one pair."""
    old_src = compare.fetch_member(args.cache, pair["package"], pair["old"], pair["member"])
    new_src = compare.fetch_member(args.cache, pair["package"], pair["new"], pair["member"])
    results = {label: ([], []) for label, _ in tools(bin_dir)}
    with tempfile.TemporaryDirectory(prefix="morlaxen-memory-") as work:
        patch = os.path.join(work, "patch")
        for run in range(args.runs):
            for label, argv in tools(bin_dir):
                compare.remove(patch)
                seconds, peak = compare.timed(argv(old_src, new_src, patch), work, args.timeout)
                results[label][0].append(peak)
                results[label][1].append(seconds)
            compare.log("%s: run %d of %d" % (pair["name"], run + 1, args.runs))
    return results


def table(rows, labels, with_times):
    head = "| pair | " + " | ".join(labels) + " |"
    rule = "|---|" + "--:|" * len(labels)
    lines = [head, rule]
    for name, results in rows:
        base = statistics.median(results["bsdiff"][0])
        cells = []
        for label in labels:
            peaks, seconds = results[label]
            peak = statistics.median(peaks)
            cell = "%d" % peak if label == "bsdiff" else "%d (%.2f)" % (peak, peak / base)
            if with_times:
                cell += ", %.2f s" % statistics.median(seconds)
            cells.append(cell)
        lines.append("| %s | %s |" % (name, " | ".join(cells)))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bin_dir", nargs="?", default=os.path.join(compare.REPO, "build", "release"))
    ap.add_argument("--runs", type=int, default=5, help="runs of each tool (default 5)")
    ap.add_argument("--pairs", help="comma-separated pair names (default all)")
    ap.add_argument("--times", action="store_true", help="add the median seconds")
    ap.add_argument("--timeout", type=float, default=3600.0)
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache",
                                                     "morlaxen-compare"))
    ap.add_argument("--no-install", action="store_true", help="do not run apt-get")
    args = ap.parse_args()

    bin_dir = os.path.abspath(args.bin_dir)
    if not os.access(os.path.join(bin_dir, "morlaxen"), os.X_OK):
        sys.exit("morlaxen not found in %s: build first (cmake --workflow --preset release)"
                 % bin_dir)
    compare.ensure_programs(args.no_install)
    os.makedirs(args.cache, exist_ok=True)
    pairs = compare.PAIRS
    if args.pairs:
        wanted = args.pairs.split(",")
        pairs = [p for p in pairs if p["name"] in wanted]
    rows = [(p["name"], measure_pair(p, bin_dir, args)) for p in pairs]
    labels = [label for label, _ in MODES] + ["bsdiff"]
    print("Peak resident set size in KiB, median of %d runs; in brackets the ratio to "
          "bsdiff's.\n" % args.runs)
    print(table(rows, labels, args.times))


if __name__ == "__main__":
    main()
