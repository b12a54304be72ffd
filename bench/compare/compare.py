#!/usr/bin/env python3
"""Morlaxen and Quorin against the patch tools users know.

For real file pairs (consecutive versions of npm packages: a prebuilt
executable, a large JavaScript file, a small minified file) this measures, for
every Morlaxen mode with Quorin as the applier and for xdelta3, bsdiff and
zstd's patch mode: the patch size, its size after xz -9, the diff and apply
times (medians of several runs, the diffs of all tools taking turns, so that
a shared machine's changing load weighs on each alike) and the peak memory of
both. Every rebuilt
file is compared with the new file by cmp; a tool that rebuilds a wrong file
is reported as failed.

It prints a Markdown report on standard output (or writes it to --out) and
writes one SVG bar chart per pair (patch size and diff time per tool).

Needs the network for the first run (npm pack); downloads are cached outside
the repository. Missing peers are installed with apt-get.

    bench/compare/compare.py [BIN_DIR] [--runs N] [--timeout S] ...
"""

import argparse
import datetime
import gzip
import io
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# Consecutive versions, so that the pair is what an update would ship.
PAIRS = [
    {
        "name": "esbuild",
        "what": "prebuilt executable",
        "package": "@esbuild/linux-x64",
        "old": "0.20.1",
        "new": "0.20.2",
        "member": "package/bin/esbuild",
    },
    {
        "name": "typescript",
        "what": "large JavaScript file",
        "package": "typescript",
        "old": "5.4.4",
        "new": "5.4.5",
        "member": "package/lib/typescript.js",
    },
    {
        "name": "swc",
        "what": "large shared object (Rust)",
        "package": "@swc/core-linux-x64-gnu",
        "old": "1.7.0",
        "new": "1.7.1",
        "member": "package/swc.linux-x64-gnu.node",
    },
    {
        "name": "typescript-minor",
        "what": "large JavaScript file, a minor release apart",
        "package": "typescript",
        "old": "5.4.5",
        "new": "5.5.2",
        "member": "package/lib/typescript.js",
    },
    {
        "name": "jquery",
        "what": "small minified file",
        "package": "jquery",
        "old": "3.7.0",
        "new": "3.7.1",
        "member": "package/dist/jquery.min.js",
    },
    # The pairs that the speed goals are measured on (bench/record records
    # the bytes written on them).
    {
        "name": "jquery-3.6",
        "what": "small minified file",
        "package": "jquery",
        "old": "3.6.0",
        "new": "3.7.0",
        "member": "package/dist/jquery.min.js",
    },
    {
        "name": "identical",
        "what": "prebuilt executable, old == new",
        "package": "@esbuild/linux-x64",
        "old": "0.19.12",
        "new": "0.19.12",
        "member": "package/bin/esbuild",
    },
    {
        "name": "esbuild-0.19",
        "what": "prebuilt executable",
        "package": "@esbuild/linux-x64",
        "old": "0.19.11",
        "new": "0.19.12",
        "member": "package/bin/esbuild",
    },
    {
        "name": "typescript-5.4",
        "what": "large JavaScript file",
        "package": "typescript",
        "old": "5.3.3",
        "new": "5.4.2",
        "member": "package/lib/typescript.js",
    },
    {
        "name": "swc-1.3",
        "what": "large shared object (Rust)",
        "package": "@swc/core-linux-x64-gnu",
        "old": "1.3.100",
        "new": "1.3.101",
        "member": "package/swc.linux-x64-gnu.node",
    },
    {
        "name": "next-swc",
        "what": "very large shared object, nearly identical",
        "package": "@next/swc-linux-x64-gnu",
        "old": "16.5.2",
        "new": "16.5.3",
        "member": "package/next-swc.linux-x64-gnu.node",
    },
    {
        "name": "tar",
        "what": "uncompressed tar of two releases of a package",
        "package": "typescript",
        "old": "5.3.3",
        "new": "5.4.2",
        "member": None,  # the whole package, as an uncompressed tar
    },
    {
        "name": "tar-releases",
        "what": "uncompressed tar of two releases of five packages (about 160 MB)",
        "package": "jquery, prettier, typescript, @esbuild/linux-x64, @next/swc-linux-x64-gnu",
        "old": "old",
        "new": "new",
        "member": None,
        # One tar of the old versions and one of the new, each package under
        # its own folder (bundle_files).
        "packages": [
            ("jquery", "3.6.0", "3.7.0"),
            ("prettier", "2.8.8", "3.0.0"),
            ("typescript", "5.3.3", "5.4.2"),
            ("@esbuild/linux-x64", "0.19.11", "0.19.12"),
            ("@next/swc-linux-x64-gnu", "16.5.2", "16.5.3"),
        ],
    },
]

# The pairs of the speed goals, in the order they are reported.
GOAL_PAIRS = ["jquery-3.6", "identical", "esbuild-0.19", "typescript-5.4", "swc-1.3", "next-swc",
              "tar", "tar-releases"]

# Program -> Debian package that provides it.
PEER_PACKAGES = {
    "xdelta3": "xdelta3",
    "bsdiff": "bsdiff",
    "bspatch": "bsdiff",
    "zstd": "zstd",
    "xz": "xz-utils",
    "cmp": "diffutils",
    "npm": "npm",
}
TIME_PROGRAM = "/usr/bin/time"
COMMIT = []


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Set-up: peers, downloads
# ---------------------------------------------------------------------------


def ensure_programs(no_install):
    missing = sorted({pkg for prog, pkg in PEER_PACKAGES.items() if shutil.which(prog) is None})
    if not os.access(TIME_PROGRAM, os.X_OK):
        missing.append("time")
    if not missing:
        return
    if no_install:
        sys.exit("missing programs (packages %s); run without --no-install" % " ".join(missing))
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    log("installing", " ".join(missing), "with apt-get")
    subprocess.run(prefix + ["apt-get", "update", "-q"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(prefix + ["apt-get", "install", "-y", "-q"] + missing, check=True,
                   stdout=subprocess.DEVNULL)


def fetch_member(cache, package, version, member):
    """The file `member` of package@version, from the cache or npm; without
    a member, the package itself as an uncompressed tar."""
    safe = package.replace("@", "").replace("/", "-")
    target = os.path.join(cache, "%s-%s-%s" % (safe, version, os.path.basename(member)
                                               if member else "package.tar"))
    if os.path.exists(target):
        return target
    tarball = os.path.join(cache, "%s-%s.tgz" % (safe, version))
    if not os.path.exists(tarball):
        log("fetching %s@%s" % (package, version))
        out = subprocess.run(["npm", "pack", "%s@%s" % (package, version), "--pack-destination",
                              cache, "--json", "--ignore-scripts"],
                             cwd=cache, check=True, capture_output=True, text=True).stdout
        produced = os.path.join(cache, json.loads(out)[0]["filename"])
        os.replace(produced, tarball)
    if member:
        with tarfile.open(tarball, "r:gz") as tar:
            data = tar.extractfile(member).read()
    else:
        with gzip.open(tarball) as packed:
            data = packed.read()
    with open(target + ".part", "wb") as f:
        f.write(data)
    os.replace(target + ".part", target)
    return target


# ---------------------------------------------------------------------------
# Tools
# ---------------------------------------------------------------------------


def bundle_files(cache, pair, side):
    """One uncompressed tar of the packages of a pair in their old or new
    versions: the members of each package's tarball in their order, under
    the package's name, with the tarball's own times and modes and no owner,
    so that it has the same bytes whenever it is built."""
    target = os.path.join(cache, "%s-%s.tar" % (pair["name"], side))
    if os.path.exists(target):
        return target
    with open(target + ".part", "wb") as out:
        with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as bundle:
            for package, old, new in pair["packages"]:
                packed = fetch_member(cache, package, old if side == "old" else new, None)
                folder = package.replace("@", "").replace("/", "-")
                with tarfile.open(packed, "r:") as tar:
                    for info in tar.getmembers():
                        data = tar.extractfile(info).read() if info.isfile() else None
                        info.name = folder + "/" + info.name.split("/", 1)[-1]
                        info.uid = info.gid = 0
                        info.uname = info.gname = ""
                        bundle.addfile(info, io.BytesIO(data) if data is not None else None)
    os.replace(target + ".part", target)
    return target


def pair_files(cache, pair):
    """The old and the new file of a pair, fetched into the cache."""
    if pair.get("packages"):
        return bundle_files(cache, pair, "old"), bundle_files(cache, pair, "new")
    return (fetch_member(cache, pair["package"], pair["old"], pair["member"]),
            fetch_member(cache, pair["package"], pair["new"], pair["member"]))


def morlaxen_tools(bin_dir, label_prefix="morlaxen "):
    m = os.path.join(bin_dir, "morlaxen")
    q = os.path.join(bin_dir, "quorin")
    variants = [("quick", []), ("MODE 1", ["MODE", "1"]), ("MODE 2", ["MODE", "2"]),
                ("MODE 3", ["MODE", "3"]), ("MODE 4", ["MODE", "4"]), ("AUTO", ["AUTO"]),
                ("AUTO DEEP", ["AUTO", "DEEP"])]
    tools = []
    for label, extra in variants:
        tools.append({
            "name": label_prefix + label,
            "ours": True,
            "diff": lambda o, n, p, extra=extra: [m, o, n, p] + extra,
            "apply": lambda o, p, out: [q, o, out, p],
        })
    return tools


def peer_tools():
    return [
        {"name": "xdelta3 -9", "ours": False,
         "diff": lambda o, n, p: ["xdelta3", "-9", "-e", "-f", "-s", o, n, p],
         "apply": lambda o, p, out: ["xdelta3", "-d", "-f", "-s", o, p, out]},
        {"name": "bsdiff", "ours": False,
         "diff": lambda o, n, p: ["bsdiff", o, n, p],
         "apply": lambda o, p, out: ["bspatch", o, out, p]},
        {"name": "zstd -19 --long=31", "ours": False,
         "diff": lambda o, n, p: ["zstd", "-q", "-f", "-19", "--long=31", "--patch-from=" + o, n,
                                  "-o", p],
         "apply": lambda o, p, out: ["zstd", "-q", "-f", "-d", "--long=31", "--patch-from=" + o,
                                     p, "-o", out]},
        {"name": "zstd -3 (default)", "ours": False,
         "diff": lambda o, n, p: ["zstd", "-q", "-f", "--patch-from=" + o, n, "-o", p],
         # --long=31 only lifts the decoder's window limit.
         "apply": lambda o, p, out: ["zstd", "-q", "-f", "-d", "--long=31", "--patch-from=" + o,
                                     p, "-o", out]},
    ]


# ---------------------------------------------------------------------------
# Measuring
# ---------------------------------------------------------------------------


class Timeout(Exception):
    pass


def timed(argv, work, timeout):
    """Runs argv; returns (seconds, peak KiB). Raises on failure or timeout."""
    stats = os.path.join(work, "time.txt")
    start = time.perf_counter()
    try:
        r = subprocess.run([TIME_PROGRAM, "-v", "-o", stats] + argv, cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Timeout()
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError("%s ended with %d: %s" % (" ".join(argv), r.returncode,
                                                     r.stderr.decode(errors="replace")[-300:]))
    peak = 0
    with open(stats) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    return seconds, peak


def xz_size(path):
    r = subprocess.run(["xz", "-9", "-c", "-T1", path], check=True, capture_output=True)
    return len(r.stdout)


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def remove(path):
    if os.path.exists(path):
        os.remove(path)


def measure(tools, old, new, work, args, pair_name):
    """Every tool on one pair: a result dict each, in the order of `tools`.

    The diffs take turns, one run of every tool after the other, so that a
    change in the machine's load weighs on all of them alike and the ratios
    between them stay fair; a tool whose first run is slow is timed once.
    """
    results = []
    for i, tool in enumerate(tools):
        results.append({"tool": tool["name"], "ours": tool["ours"], "status": "ok",
                        "single": False, "times": [], "peaks": [], "sizes": set(),
                        "patch_path": os.path.join(work, "patch%d" % i)})
    for run in range(args.runs):
        for tool, result in zip(tools, results):
            if result["status"] != "ok" or (run > 0 and result["single"]):
                continue
            log("%s: %s, run %d" % (pair_name, tool["name"], run + 1))
            patch = result["patch_path"]
            # Morlaxen would append to an existing patch file, or refuse it.
            remove(patch)
            try:
                seconds, peak = timed(tool["diff"](old, new, patch), work, args.timeout)
            except Timeout:
                result["status"] = "timeout"
                continue
            result["times"].append(seconds)
            result["peaks"].append(peak)
            result["sizes"].add(os.path.getsize(patch))
            if run == 0 and seconds > args.once_after:
                result["single"] = True
    for tool, result in zip(tools, results):
        finish_measure(tool, result, old, new, work, args)
        log("   ", {k: v for k, v in result.items() if k not in ("times", "peaks", "sizes")})
    return results


def finish_measure(tool, result, old, new, work, args):
    """The patch's sizes and its application, for one tool's result."""
    patch = result.pop("patch_path")
    diff_times, diff_peaks, sizes = result.pop("times"), result.pop("peaks"), result.pop("sizes")
    if result["status"] != "ok":
        remove(patch)
        return
    if len(sizes) != 1:
        result["status"] = "patch size varies"
        remove(patch)
        return
    out = os.path.join(work, "rebuilt")
    result["patch"] = sizes.pop()
    result["xz"] = xz_size(patch)
    apply_times, apply_peaks = [], []
    try:
        for run in range(len(diff_times) if result["single"] else args.runs):
            remove(out)
            seconds, peak = timed(tool["apply"](old, patch, out), work, args.timeout)
            if not same_file(out, new):
                result["status"] = "wrong output"
                remove(patch)
                return
            apply_times.append(seconds)
            apply_peaks.append(peak)
    except Timeout:
        result["status"] = "apply timeout"
        remove(patch)
        return
    result["diff_s"] = statistics.median(diff_times)
    result["apply_s"] = statistics.median(apply_times)
    result["diff_peak"] = max(diff_peaks)
    result["apply_peak"] = max(apply_peaks)
    remove(patch)
    remove(out)


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------


def first_line(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    text = (r.stdout or r.stderr).strip().splitlines()
    return text[0].strip() if text else "?"


def package_version(package):
    return first_line(["dpkg-query", "-W", "-f=${Version}", package])


def machine():
    cpu = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            mem = "%.0f GiB" % (kib / 1048576)
    except (OSError, ValueError, IndexError):
        pass
    system = platform.system() + " " + platform.release()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"') + ", " + system
    except OSError:
        pass
    return "%s, %d CPUs, %s memory; %s" % (cpu, os.cpu_count() or 0, mem, system)


def commit():
    """The repository's commit, taken before this run writes its charts."""
    if COMMIT:
        return COMMIT[0]
    head = first_line(["git", "-C", REPO, "rev-parse", "--short", "HEAD"])
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    COMMIT.append(head + (" (with uncommitted changes)" if dirty else ""))
    return COMMIT[0]


def fmt_int(n):
    return "{:,}".format(n)


def fmt_s(s):
    return "%.3f" % s if s < 10 else "%.1f" % s


def fmt_mib(kib):
    return "%.1f" % (kib / 1024)


def pair_table(pair, results):
    lines = [
        "| tool | patch bytes | % of new | after xz -9 | diff s | apply s | diff MiB | apply MiB |",
        "|---|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for r in results:
        name = ("**%s**" % r["tool"]) if r["ours"] else r["tool"]
        if r["status"] != "ok":
            lines.append("| %s | %s | | | | | | |" % (name, r["status"]))
            continue
        mark = " ¹" if r["single"] else ""
        lines.append("| %s | %s | %.2f | %s | %s%s | %s%s | %s | %s |" % (
            name, fmt_int(r["patch"]), 100.0 * r["patch"] / max(pair["new_size"], 1),
            fmt_int(r["xz"]), fmt_s(r["diff_s"]), mark, fmt_s(r["apply_s"]), mark,
            fmt_mib(r["diff_peak"]), fmt_mib(r["apply_peak"])))
    return "\n".join(lines)


def modes_table(pairs, all_results):
    """Morlaxen's modes side by side: patch bytes and diff time for each pair."""
    head = "| mode | " + " | ".join("%s bytes | s" % p["name"] for p in pairs) + " |"
    rule = "|---|" + "--:|--:|" * len(pairs)
    lines = [head, rule]
    names = [r["tool"] for r in all_results[0] if r["ours"]] if all_results else []
    for name in names:
        cells = []
        for results in all_results:
            r = next((x for x in results if x["tool"] == name), None)
            if r is None or r["status"] != "ok":
                cells += [r["status"] if r else "", ""]
            else:
                cells += [fmt_int(r["patch"]), fmt_s(r["diff_s"]) + (" ¹" if r["single"] else "")]
        lines.append("| %s | %s |" % (name.replace("morlaxen ", ""), " | ".join(cells)))
    return "\n".join(lines)


def report(pairs, all_results, args, bin_dir, svg_paths):
    """The report as two Markdown parts: Morlaxen's modes, and the comparison."""
    about = []
    about.append("Measured %s on %s." % (datetime.date.today().isoformat(), machine()))
    about.append("")
    about.append("Morlaxen: `%s`, commit %s. Peers: xdelta3 %s, bsdiff %s, zstd %s, xz %s." % (
        first_line([os.path.join(bin_dir, "morlaxen"), "?"]), commit(),
        package_version("xdelta3"), package_version("bsdiff"), package_version("zstd"),
        package_version("xz-utils")))
    about.append("")
    about.append("Times are wall-clock medians of %d run(s); memory is the peak resident set "
                 "size (`/usr/bin/time -v`); every rebuilt file was checked with `cmp`. "
                 "Morlaxen's patches are applied by Quorin. ¹ timed once: the first run took "
                 "more than %g s." % (args.runs, args.once_after))
    modes = [modes_table(pairs, all_results), "",
             "Patch file bytes and diff seconds; measured %s, commit %s, by "
             "`bench/compare/compare.py`." % (datetime.date.today().isoformat(), commit())]
    peers = list(about)
    for pair, results, svg in zip(pairs, all_results, svg_paths):
        peers.append("")
        peers.append("#### %s: %s `%s` %s → %s" % (pair["name"], pair["what"], pair["package"],
                                                pair["old"], pair["new"]))
        peers.append("")
        peers.append("`%s`: old %s bytes, new %s bytes." % (
            pair["member"].split("/", 1)[1] if pair["member"] else "package.tar",
            fmt_int(pair["old_size"]), fmt_int(pair["new_size"])))
        peers.append("")
        peers.append(pair_table(pair, results))
        if svg:
            peers.append("")
            peers.append("![%s](%s)" % (pair["name"], os.path.relpath(svg, REPO)))
    return "\n".join(modes) + "\n", "\n".join(peers) + "\n"


def replace_block(text, name, content):
    """Puts `content` between the lines <!-- name:begin --> and <!-- name:end -->."""
    begin, end = "<!-- %s:begin -->\n" % name, "<!-- %s:end -->" % name
    a, b = text.find(begin), text.find(end)
    if a < 0 or b < a:
        sys.exit("no %s block in the README: add the lines %s and %s" % (name, begin.strip(), end))
    return text[:a + len(begin)] + content + text[b:]


# ---------------------------------------------------------------------------
# Chart
# ---------------------------------------------------------------------------


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def human_bytes(n):
    for unit, size in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= size:
            return "%.1f %s" % (n / size, unit)
    return "%d B" % n


def write_svg(path, pair, results, made):
    """Two panels of horizontal bars: patch size (xz -9 size inside) and diff time."""
    rows = [r for r in results if r["status"] == "ok"]
    failed = [r for r in results if r["status"] != "ok"]
    label_w, panel_w, gap, value_w = 170, 300, 30, 90
    row_h, top = 22, 58
    height = top + row_h * (len(rows) + len(failed)) + 40
    width = label_w + 2 * (panel_w + value_w) + gap + 10
    ours_color, peer_color, xz_ours, xz_peer = "#2b6cb0", "#a0a0a0", "#90cdf4", "#e2e2e2"
    max_size = max([r["patch"] for r in rows] or [1])
    max_time = max([r["diff_s"] for r in rows] or [1e-9])
    s = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
         'font-family="sans-serif" font-size="12">' % (width, height),
         '<rect width="100%" height="100%" fill="white"/>',
         '<text x="10" y="20" font-size="14" font-weight="bold">%s</text>' % esc(
             "%s: %s %s → %s (new file %s)" % (pair["name"], pair["package"], pair["old"],
                                              pair["new"], human_bytes(pair["new_size"]))),
         '<text x="%d" y="44" font-weight="bold">patch size (lighter: after xz -9)</text>'
         % label_w,
         '<text x="%d" y="44" font-weight="bold">diff time (median)</text>'
         % (label_w + panel_w + value_w + gap)]
    x_time = label_w + panel_w + value_w + gap
    for i, r in enumerate(rows):
        y = top + i * row_h
        main, light = (ours_color, xz_ours) if r["ours"] else (peer_color, xz_peer)
        w = max(1.0, panel_w * r["patch"] / max_size)
        wx = max(1.0, panel_w * min(r["xz"], r["patch"]) / max_size)
        tw = max(1.0, panel_w * r["diff_s"] / max_time)
        s.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (label_w - 8, y + 14,
                                                                        esc(r["tool"])))
        s.append('<rect x="%d" y="%d" width="%.1f" height="16" fill="%s"/>' % (label_w, y + 2, w,
                                                                                 main))
        s.append('<rect x="%d" y="%d" width="%.1f" height="8" fill="%s"/>' % (label_w, y + 6, wx,
                                                                                light))
        s.append('<text x="%.1f" y="%d">%s</text>' % (label_w + w + 4, y + 14,
                                                     esc(human_bytes(r["patch"]))))
        s.append('<rect x="%d" y="%d" width="%.1f" height="16" fill="%s"/>' % (x_time, y + 2, tw,
                                                                                 main))
        s.append('<text x="%.1f" y="%d">%s s%s</text>' % (x_time + tw + 4, y + 14,
                                                          fmt_s(r["diff_s"]),
                                                          " ¹" if r["single"] else ""))
    for j, r in enumerate(failed):
        y = top + (len(rows) + j) * row_h
        s.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (label_w - 8, y + 14,
                                                                        esc(r["tool"])))
        s.append('<text x="%d" y="%d" fill="#c53030">%s</text>' % (label_w, y + 14,
                                                                    esc(r["status"])))
    s.append('<text x="10" y="%d" fill="#555">blue: Morlaxen (applied by Quorin); grey: peers. '
             '%s</text>' % (height - 12, esc(made)))
    s.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(s) + "\n")


# ---------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bin_dir", nargs="?", default=os.path.join(REPO, "build", "release"),
                    help="folder with the built morlaxen and quorin (default build/release)")
    ap.add_argument("--runs", type=int, default=3, help="runs per measurement (default 3)")
    ap.add_argument("--once-after", type=float, default=60.0,
                    help="time a diff only once when its first run takes longer (seconds)")
    ap.add_argument("--timeout", type=float, default=3600.0,
                    help="give up on one command after this many seconds")
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache",
                                                     "morlaxen-compare"),
                    help="folder for downloads (default ~/.cache/morlaxen-compare)")
    ap.add_argument("--svg-dir", default=os.path.join(REPO, "docs", "compare"),
                    help="folder for the charts (default docs/compare)")
    ap.add_argument("--no-svg", action="store_true", help="write no charts")
    ap.add_argument("--out", help="write the report to this file instead of standard output")
    ap.add_argument("--readme", help="replace the measured blocks of this README "
                    "(between <!-- modes:begin/end --> and <!-- compare:begin/end -->)")
    ap.add_argument("--pairs", help="comma-separated pair names, or goal for those of the "
                    "speed goals (default all: %s)" %
                    ",".join(p["name"] for p in PAIRS))
    ap.add_argument("--tools", help="only tools whose name contains one of these "
                    "comma-separated words")
    ap.add_argument("--no-install", action="store_true", help="do not run apt-get")
    ap.add_argument("--also", help="a folder with another build of morlaxen and quorin, "
                    "measured in the same turns (e.g. the state before a change)")
    ap.add_argument("--also-name", default="base", help="its name in the report")
    ap.add_argument("--json", help="also write every result to this file as JSON")
    args = ap.parse_args()

    bin_dir = os.path.abspath(args.bin_dir)
    for prog in ("morlaxen", "quorin"):
        if not os.access(os.path.join(bin_dir, prog), os.X_OK):
            sys.exit("%s not found in %s: build first (cmake --workflow --preset release)"
                     % (prog, bin_dir))
    ensure_programs(args.no_install)
    commit()
    os.makedirs(args.cache, exist_ok=True)

    pairs = PAIRS
    if args.pairs:
        wanted = GOAL_PAIRS if args.pairs == "goal" else args.pairs.split(",")
        pairs = [p for p in PAIRS if p["name"] in wanted]
    tools = morlaxen_tools(bin_dir)
    if args.also:
        # Another build beside this one, in the same turns.
        tools += morlaxen_tools(os.path.abspath(args.also), "morlaxen@%s " % args.also_name)
    tools += peer_tools()
    if args.tools:
        words = args.tools.split(",")
        tools = [t for t in tools if any(w in t["name"] for w in words)]

    all_results, svg_paths = [], []
    for pair in pairs:
        pair = dict(pair)
        old_src, new_src = pair_files(args.cache, pair)
        pair["old_size"] = os.path.getsize(old_src)
        pair["new_size"] = os.path.getsize(new_src)
        with tempfile.TemporaryDirectory(prefix="morlaxen-compare-") as work:
            old = os.path.join(work, "old")
            new = os.path.join(work, "new")
            shutil.copyfile(old_src, old)
            shutil.copyfile(new_src, new)
            results = measure(tools, old, new, work, args, pair["name"])
        svg = None
        if not args.no_svg:
            os.makedirs(args.svg_dir, exist_ok=True)
            svg = os.path.join(args.svg_dir, pair["name"] + ".svg")
            write_svg(svg, pair, results, "%s, commit %s" % (
                datetime.date.today().isoformat(), commit()))
        pairs_done = pair
        all_results.append((pairs_done, results))
        svg_paths.append(svg)

    modes, peers = report([p for p, _ in all_results], [r for _, r in all_results], args,
                          bin_dir, svg_paths)
    text = "### Morlaxen's modes\n\n" + modes + "\n### Compared with other tools\n\n" + peers
    if args.readme:
        with open(args.readme) as f:
            readme = f.read()
        readme = replace_block(replace_block(readme, "modes", modes), "compare", peers)
        with open(args.readme, "w") as f:
            f.write(readme)
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"pair": p["name"], "old_size": p["old_size"], "new_size": p["new_size"],
                        "results": r} for p, r in all_results], f, indent=1)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    elif not args.readme:
        sys.stdout.write(text)

if __name__ == "__main__":
    main()
