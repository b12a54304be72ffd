#!/usr/bin/env python3
"""What a morlaxen binary writes on the real pairs, as one line per job.

Every pair is coded in every form of the command line that chooses a coding:
quick mode, MODE 1 to 4 alone and with VARY -3 to +3, AUTO and AUTO DEEP;
each without and with VERBOSE, into a fresh patch file and appended to an
existing one (the seed: the quick-mode patch of the same pair the other way
round, or of another pair for identical files, made once by the reference
binary, so that every binary appends to the same bytes and copies from the
patch file are searched too). A line holds the job's name,
the CRC and size (cksum) of the patch file and of standard output, the
return code and the files left in the run's folder. Two binaries that write
the same bytes give the same record:

    bench/record/record.py BIN --out FILE [--jobs N] [--pairs a,b]
    diff /work/cache/record-base.txt FILE

The pairs are the goal pairs of bench/compare/compare.py, fetched into its
cache (--cache).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "compare"))
import compare  # noqa: E402


def forms():
    out = [("quick", [])]
    for m in range(1, 5):
        out.append(("MODE %d" % m, ["MODE", str(m)]))
        for v in ():
            out.append(("MODE %d VARY %d" % (m, v), ["MODE", str(m), "VARY", str(v)]))
    out += [("AUTO", ["AUTO"]), ("AUTO DEEP", ["AUTO", "DEEP"])]
    return out


def cksum(path):
    r = subprocess.run(["cksum", path], check=True, capture_output=True, text=True)
    return " ".join(r.stdout.split()[:2])


def run_job(binary, old, new, seed, name, extra, root):
    work = tempfile.mkdtemp(prefix="job-", dir=root)
    try:
        patch = os.path.join(work, "patch")
        if seed:
            shutil.copyfile(seed, patch)
        # Named from its folder, so that the lines that name it are the same
        # in every run.
        m = subprocess.Popen([binary, old, new, "patch"] + extra, cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        c = subprocess.run(["cksum"], stdin=m.stdout, capture_output=True, text=True, check=True)
        m.stdout.close()
        rc = m.wait()
        out = " ".join(c.stdout.split()[:2])
        left = sorted(os.listdir(work))
        pf = cksum(patch) if os.path.exists(patch) else "absent"
        return "%s | patch %s | stdout %s | rc %d | files %s" % (name, pf, out, rc, ",".join(left))
    finally:
        shutil.rmtree(work)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--pairs", help="comma-separated pair names (default those of the speed "
                    "goals, compare.GOAL_PAIRS)")
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache",
                                                     "morlaxen-compare"))
    ap.add_argument("--seed-binary", default="/work/build-base/morlaxen",
                    help="the binary that makes the seeds to append to (once)")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    wanted = args.pairs.split(",") if args.pairs else compare.GOAL_PAIRS
    pairs = [p for p in compare.PAIRS if p["name"] in wanted]
    root = tempfile.mkdtemp(prefix="morlaxen-record-")
    seeds = os.path.join(args.cache, "record-seeds")
    os.makedirs(seeds, exist_ok=True)
    jobs = []
    for pair in pairs:
        old, new = compare.pair_files(args.cache, pair)
        seed = os.path.join(seeds, pair["name"] + ".mlx")
        if not os.path.exists(seed):
            # The pair the other way round: an entry for another old file.
            a, b = new, old
            if subprocess.run(["cmp", "-s", old, new]).returncode == 0:
                b, a = compare.pair_files(args.cache, compare.PAIRS[0])
            subprocess.run([args.seed_binary, a, b, seed + ".part"], check=True,
                           stdout=subprocess.DEVNULL)
            os.replace(seed + ".part", seed)
        for label, extra in forms():
            for verbose in (False,):
                for append in (False, True):
                    name = "%s: %s%s%s" % (pair["name"], label, " VERBOSE" if verbose else "",
                                           " appended" if append else "")
                    jobs.append((binary, old, new, seed if append else None, name,
                                 extra + (["VERBOSE"] if verbose else []), root))
    with ThreadPoolExecutor(args.jobs) as pool:
        lines = list(pool.map(lambda j: run_job(*j), jobs))
    shutil.rmtree(root)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
