#!/usr/bin/env python3
"""The exact peak memory of every Morlaxen mode and of bsdiff, on small pairs.

The kernel's peak (what /usr/bin/time and memory.py report) is read from
counters that each processor keeps apart and adds up now and then, so on a
small pair it moves by about a hundred KiB between identical runs. This runs
each tool under gdb instead, stopped at every munmap, brk and exit_group,
which are the only moments at which a process's memory can shrink, and reads
/proc/PID/smaps_rollup there: a walk of the page tables, exact to the page.
The largest of those readings is the peak. It splits the peak into anonymous
memory (the data) and file pages (code, and files mapped, such as bsdiff's
inputs), the part that a program's code and the libraries it calls make.
gdb starts the program without address randomisation, so the libraries lie
at the same addresses and the file pages, counted in the kernel's 64 KiB
windows around each page read, come out the same in every run.

    bench/compare/exact_peak.py [BIN_DIR] [--pairs jquery] [--tools quick,MODE 1,...]

Needs gdb with Python. Meant for pairs of a few hundred KB: every stop takes
milliseconds.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import compare
import memory

GDB_SCRIPT = r"""
set pagination off
catch syscall munmap
catch syscall brk
catch syscall exit_group
run
python
import gdb, re
best = [0, 0]
while True:
    try:
        pid = gdb.selected_inferior().pid
        text = open('/proc/%d/smaps_rollup' % pid).read()
    except Exception:
        break
    rss = int(re.search(r'^Rss:\s+(\d+)', text, re.M).group(1))
    anon = int(re.search(r'^Anonymous:\s+(\d+)', text, re.M).group(1))
    if rss > best[0]:
        best = [rss, anon]
    try:
        gdb.execute('continue', to_string=True)
    except Exception:
        break
print('EXACT-PEAK %d %d' % (best[0], best[1]))
end
quit
"""


def exact_peak(argv, work):
    """(peak KiB, anonymous KiB at the peak) of one run of argv."""
    script = os.path.join(work, "peak.gdb")
    with open(script, "w") as f:
        f.write(GDB_SCRIPT)
    out = subprocess.run(["gdb", "-q", "-batch", "-x", script, "--args"] + argv, cwd=work,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("EXACT-PEAK "):
            rss, anon = line.split()[1:]
            return int(rss), int(anon)
    sys.exit("gdb gave no reading for %s" % " ".join(argv))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bin_dir", nargs="?", default=os.path.join(compare.REPO, "build", "release"))
    ap.add_argument("--pairs", default="jquery", help="comma-separated pair names")
    ap.add_argument("--tools", help="comma-separated tool labels (default all)")
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache",
                                                     "morlaxen-compare"))
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    tools = memory.tools(bin_dir)
    if args.tools:
        wanted = args.tools.split(",")
        tools = [t for t in tools if t[0] in wanted or t[0] == "bsdiff"]
    print("| pair | tool | peak KiB | ÷ bsdiff | anonymous | file pages |")
    print("|---|---|--:|--:|--:|--:|")
    for pair in [p for p in compare.PAIRS if p["name"] in args.pairs.split(",")]:
        old = compare.fetch_member(args.cache, pair["package"], pair["old"], pair["member"])
        new = compare.fetch_member(args.cache, pair["package"], pair["new"], pair["member"])
        with tempfile.TemporaryDirectory(prefix="morlaxen-exact-") as work:
            patch = os.path.join(work, "patch")
            peaks = {}
            for label, argv in tools:
                compare.remove(patch)
                peaks[label] = exact_peak(argv(old, new, patch), work)
            base = peaks["bsdiff"][0]
            for label, _ in tools:
                rss, anon = peaks[label]
                print("| %s | %s | %d | %.2f | %d | %d |" % (pair["name"], label, rss, rss / base,
                                                             anon, rss - anon))


if __name__ == "__main__":
    main()
