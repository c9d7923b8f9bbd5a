#!/usr/bin/env python3
"""Measures the memory a load takes on guides like the ones users load: for each GUIDE, on two CPUs
(the first two, or --pair A,B) and on all of them (as taskset pins them), quillmoor-bench-load's
file load (peak RSS and RSS after the load and malloc_trim, each above the load process's baseline
taken after it loaded a guide of one programme, --warm-baseline; and the same above the baseline
of a process that has loaded nothing yet, the "first" figures, which also count the loader's code
paged in for the first time) and `quillmoor-guide GUIDE count` (its peak above the same program's
peak on a guide of one programme), with the clock inside the guide; and how much the guide repeats
its texts (text_repetition.py). Writes one tab-separated row per guide and CPU set on standard
output.

  bench/realistic/real_guides.py --bin DIR [--repeat N] [--pair A,B] NAME=FILE@EPOCH...

NAME is the guide's name on the page, FILE a plain, gzip or xz guide, EPOCH the Unix second its
clock is pinned at.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import text_repetition  # noqa: E402

FIELDS = ["name", "file", "cpus", "runs", "document_bytes", "programmes_kept", "title_distinct",
          "desc_distinct", "texts_distinct", "peak_above_kb", "held_above_kb", "first_peak_above_kb",
          "first_held_above_kb", "tool_peak_above_kb", "median_s"]


def cpu_sets(pair):
    cpus = sorted(os.sched_getaffinity(0))
    sets = [("2", pair or cpus[:2])]
    if len(cpus) > 2:
        sets.append((str(len(cpus)), cpus))
    return sets


def pinned(cpus, command):
    return ["taskset", "-c", ",".join(map(str, cpus))] + command


def tool_baseline_kb(bin_dir, cpus, at):
    """The tool's peak RSS on a guide of one programme: what the program takes by itself."""
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False, encoding="utf-8") as f:
        # Names not ASCII, as quillmoor-bench-load's warm-up guide: the Unicode library's code
        # is then paged in by itself too.
        f.write('<tv><channel id="\u00e9.a"><display-name>\u00c9 \u0414</display-name></channel>'
                '<programme start="20990101000000 +0000" stop="20990101010000 +0000" '
                'channel="\u00e9.a"><title>T</title></programme></tv>\n')
        path = f.name
    try:
        best = None
        for _ in range(3):
            out = subprocess.run(pinned(cpus, ["/usr/bin/time", "-f", "%M",
                                               os.path.join(bin_dir, "quillmoor-guide"), "--at", at,
                                               path, "count"]),
                                 capture_output=True, text=True, check=True)
            kb = int(out.stderr.strip().splitlines()[-1])
            best = kb if best is None else min(best, kb)
        return best
    finally:
        os.unlink(path)


def guide_time(epoch):
    out = subprocess.run(["date", "-u", "-d", f"@{epoch}", "+%Y%m%d%H%M%S +0000"],
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def file_load(bin_dir, cpus, repeat, epoch, path, warm):
    """quillmoor-bench-load's rows of the file load and the tool on `path`."""
    out = subprocess.run(pinned(cpus, [os.path.join(bin_dir, "quillmoor-bench-load"), "--repeat",
                                       str(repeat), "--now", str(epoch), "--transport", "file"] +
                                (["--warm-baseline"] if warm else []) + ["--tsv", path]),
                         capture_output=True, text=True, check=True).stdout
    lines = [l.split("\t") for l in out.splitlines() if l.strip()]
    table = [dict(zip(lines[0], l)) for l in lines[1:]]
    return (next(r for r in table if r["measure"] == "load from file"),
            next(r for r in table if r["measure"] == "quillmoor-guide count"))


def measure(bin_dir, repeat, pair, name, path, epoch):
    programmes, t = text_repetition.measure(path)
    share = lambda e: e[2] / e[0] if e[0] else 0.0
    both = (t["title"][2] + t["desc"][2]) / max(1, t["title"][0] + t["desc"][0])
    rows = []
    for label, cpus in cpu_sets(pair):
        load, tool = file_load(bin_dir, cpus, repeat, epoch, path, True)
        first, _ = file_load(bin_dir, cpus, repeat, epoch, path, False)
        base = int(load["base_rss_kb"])
        first_base = int(first["base_rss_kb"])
        tool_base = tool_baseline_kb(bin_dir, cpus, guide_time(epoch))
        rows.append({
            "name": name, "file": os.path.basename(path), "cpus": label, "runs": str(repeat),
            "document_bytes": load["document_bytes"], "programmes_kept": load["programmes"],
            "title_distinct": f"{share(t['title']):.3f}", "desc_distinct": f"{share(t['desc']):.3f}",
            "texts_distinct": f"{both:.3f}",
            "peak_above_kb": str(int(load["peak_rss_kb"]) - base),
            "held_above_kb": str(int(load["rss_trimmed_kb"]) - base),
            "first_peak_above_kb": str(int(first["peak_rss_kb"]) - first_base),
            "first_held_above_kb": str(int(first["rss_trimmed_kb"]) - first_base),
            "tool_peak_above_kb": str(int(tool["peak_rss_kb"]) - tool_base),
            "median_s": load["median_s"],
        })
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--pair", help="the two CPUs of the 2-core set, A,B (default: the first two)")
    ap.add_argument("guides", nargs="+", help="NAME=FILE@EPOCH")
    args = ap.parse_args()
    print("\t".join(FIELDS))
    for spec in args.guides:
        m = re.match(r"([^=]+)=(.+)@(\d+)$", spec)
        if not m:
            sys.exit(f"real_guides.py: {spec}: expected NAME=FILE@EPOCH")
        pair = [int(c) for c in args.pair.split(",")] if args.pair else None
        for row in measure(args.bin, args.repeat, pair, m.group(1), m.group(2), int(m.group(3))):
            print("\t".join(row[f] for f in FIELDS), flush=True)


if __name__ == "__main__":
    main()
