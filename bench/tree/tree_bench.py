#!/usr/bin/env python3
"""The tree patch beside xdelta3 -9 and zstd -19 --long --patch-from on tars
of the two trees, on real release pairs of whole npm packages, in one run.

For each pair (OLD NEW names of npm tarballs in CACHE, `npm pack pkg@version`),
both tarballs are unpacked, then in turns: morlaxen-tree (each keyword set
given) makes the tree patch and quorin UPDATE applies it to a fresh copy of
the old tree (the result is compared with the new tree); xdelta3 -9 and
zstd -19 --long=31 --patch-from make and apply their patch between tars of
the trees; tar -x of the new tree is the yardstick of an apply (each apply
starts with nothing unwritten: the copy of the old tree is synced first). The old
recipe (one plain patch file of every changed file, MODE 1, plus a tar of
the added files) is sized too. Times are the median wall-clock of RUNS runs,
peak memories (resident set) the largest of them. Prints a Markdown table
with sizes, ratios to zstd and xdelta3, times and memories; with --base, the
morlaxen-tree and quorin of a second build run in the same turns, and a
second table gives the first build's figures as ratios to the second's.

    bench/tree/tree_bench.py BIN_DIR [--cache /work/cache] [--runs 3]
                             [--pairs typescript-5.3.3:typescript-5.4.2,...]
                             [--keywords "AUTO"] [--base OTHER_BIN_DIR]
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import tarfile
import tempfile
import time

DEFAULT_PAIRS = [
    ("typescript-5.3.3", "typescript-5.4.2"),
    ("jquery-3.6.0", "jquery-3.7.0"),
    ("prettier-2.8.8", "prettier-3.0.0"),  # renamed and moved files
    ("esbuild-linux-x64-0.19.11", "esbuild-linux-x64-0.19.12"),
]


last_peak_kb = 0


def run(argv, cwd, ok=(0,)):
    """Wall-clock seconds; the program's peak resident set (KiB, as GNU time
    tells it: a child of this process would count the pages it shares with
    it) is left in last_peak_kb."""
    global last_peak_kb
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if p.returncode not in ok:
            raise RuntimeError("%s ended with %d: %s" % (" ".join(argv), p.returncode,
                                                         p.stderr[-400:]))
        last_peak_kb = int(peak.read().split()[-1])
    return wall


def unpack(tgz, into):
    os.makedirs(into)
    with tarfile.open(tgz) as t:
        t.extractall(into, filter="tar")
    return os.path.join(into, "package")


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.diff_files or cmp.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def old_recipe_size(bin_dir, old, new, work):
    """The shell recipe this replaced: a plain patch file of the changed
    files and a tar of the added ones."""
    patch = os.path.join(work, "recipe.mlx")
    added = []
    for root, _, files in os.walk(new):
        for f in files:
            rel = os.path.relpath(os.path.join(root, f), new)
            o = os.path.join(old, rel)
            if not os.path.isfile(o):
                added.append(rel)
            elif not filecmp.cmp(o, os.path.join(new, rel), shallow=False):
                run([os.path.join(bin_dir, "morlaxen"), o, os.path.join(new, rel), patch, "MODE", "1"],
                    work, ok=(0, 5))
    tar = os.path.join(work, "added.tar")
    with tarfile.open(tar, "w") as t:
        for rel in sorted(added):
            t.add(os.path.join(new, rel), arcname=rel)
    return (os.path.getsize(patch) if os.path.exists(patch) else 0) + os.path.getsize(tar)


def median(xs):
    return statistics.median(xs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--cache", default="/work/cache")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pairs", default="")
    ap.add_argument("--keywords", default="MODE 1;AUTO")
    ap.add_argument("--base", default="")
    args = ap.parse_args()
    pairs = [tuple(p.split(":")) for p in args.pairs.split(",")] if args.pairs else DEFAULT_PAIRS
    keyword_sets = [k.split() for k in args.keywords.split(";")]
    args.bin_dir = os.path.abspath(args.bin_dir)
    builds = [("tree", args.bin_dir)]
    if args.base:
        builds.append(("base", os.path.abspath(args.base)))
    rows = []
    for old_name, new_name in pairs:
        work = tempfile.mkdtemp(prefix="tree-bench-")
        try:
            old = unpack(os.path.join(args.cache, old_name + ".tgz"), os.path.join(work, "o"))
            new = unpack(os.path.join(args.cache, new_name + ".tgz"), os.path.join(work, "n"))
            old_tar, new_tar = os.path.join(work, "old.tar"), os.path.join(work, "new.tar")
            run(["tar", "-cf", old_tar, "-C", os.path.dirname(old), "package"], work)
            run(["tar", "-cf", new_tar, "-C", os.path.dirname(new), "package"], work)
            times = {}

            def add(key, t):
                times.setdefault(key, []).append(t)
                times.setdefault(key + " peak", []).append(last_peak_kb)

            for _ in range(args.runs):
                for kw in keyword_sets:
                    for label, bin_dir in builds:
                        name = label + " " + " ".join(kw)
                        mt = os.path.join(bin_dir, "morlaxen-tree")
                        qu = os.path.join(bin_dir, "quorin")
                        out = os.path.join(work, "u.mlt")
                        add(name + " make", run([mt, old, new, out] + kw, work))
                        app = os.path.join(work, "app")
                        shutil.rmtree(app, ignore_errors=True)
                        shutil.copytree(old, app, symlinks=True)
                        # The copy on the disk first: the apply's sync would
                        # otherwise write it too, which no real old tree asks.
                        os.sync()
                        add(name + " apply", run([qu, out, "UPDATE", app], work))
                        if not same_tree(app, new):
                            raise RuntimeError("%s: the applied tree is not the new tree" % name)
                        times[name + " size"] = [os.path.getsize(out)]
                xd = os.path.join(work, "x.xd")
                add("xdelta3 make", run(["xdelta3", "-9", "-f", "-e", "-s", old_tar, new_tar, xd], work))
                add("xdelta3 apply", run(["xdelta3", "-f", "-d", "-s", old_tar, xd, os.path.join(work, "x.tar")], work))
                times["xdelta3 size"] = [os.path.getsize(xd)]
                zs = os.path.join(work, "z.zst")
                add("zstd make", run(["zstd", "-q", "-f", "-19", "--long=31", "--patch-from=" + old_tar,
                                      new_tar, "-o", zs], work))
                add("zstd apply", run(["zstd", "-q", "-f", "-d", "--long=31", "--patch-from=" + old_tar,
                                       zs, "-o", os.path.join(work, "z.tar")], work))
                times["zstd size"] = [os.path.getsize(zs)]
                x = os.path.join(work, "x")
                shutil.rmtree(x, ignore_errors=True)
                os.makedirs(x)
                os.sync()
                add("tar -x", run(["tar", "-xf", new_tar, "-C", x], work))
                # The same, on the disk when it ends, as an update must be.
                shutil.rmtree(x, ignore_errors=True)
                os.makedirs(x)
                os.sync()
                add("tar -x && sync", run(["sh", "-c", 'tar -xf "$0" -C "$1" && sync -f "$1"',
                                           new_tar, x], work))
            recipe = old_recipe_size(args.bin_dir, old, new, work)
            rows.append((old_name + " → " + new_name, times, recipe))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def mb(t, key):
        return max(t[key + " peak"]) / 1024

    print("| pair | tool | bytes | ÷ zstd -19 | ÷ xdelta3 -9 | make s | apply s | apply ÷ tar -x "
          "| apply ÷ tar -x && sync | make MB | apply MB |")
    print("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
    for pair, t, recipe in rows:
        z, x, tx = t["zstd size"][0], t["xdelta3 size"][0], median(t["tar -x"])
        ts = median(t["tar -x && sync"])
        tools = [label + " " + " ".join(k) for label, _ in builds for k in keyword_sets]
        for tool in tools + ["xdelta3", "zstd"]:
            size = t[tool + " size"][0]
            a = median(t[tool + " apply"])
            print("| %s | %s | %d | %.2f | %.2f | %.3f | %.3f | %.1f | %.1f | %.0f | %.0f |" % (
                pair, tool, size, size / z, size / x, median(t[tool + " make"]), a, a / tx, a / ts,
                mb(t, tool + " make"), mb(t, tool + " apply")))
        print("| %s | old recipe (MODE 1 + added.tar) | %d | %.2f | %.2f | | | | | | |" % (
            pair, recipe, recipe / z, recipe / x))
        print("| %s | tar -x of the new tree | | | | | %.3f | 1.0 | %.1f | | %.0f |" % (
            pair, tx, tx / ts, mb(t, "tar -x")))
        print("| %s | tar -x && sync -f of the new tree | | | | | %.3f | %.1f | 1.0 | | |" % (
            pair, ts, ts / tx))
    if args.base:
        print()
        print("| pair | keywords | bytes ÷ base | make s ÷ base | make MB ÷ base | apply s ÷ base "
              "| apply MB ÷ base |")
        print("|---|---|--:|--:|--:|--:|--:|")
        for pair, t, _ in rows:
            for k in keyword_sets:
                a, b = "tree " + " ".join(k), "base " + " ".join(k)
                print("| %s | %s | %.4f | %.2f | %.2f | %.2f | %.2f |" % (
                    pair, " ".join(k), t[a + " size"][0] / t[b + " size"][0],
                    median(t[a + " make"]) / median(t[b + " make"]),
                    mb(t, a + " make") / mb(t, b + " make"),
                    median(t[a + " apply"]) / median(t[b + " apply"]),
                    mb(t, a + " apply") / mb(t, b + " apply")))


if __name__ == "__main__":
    main()
