#!/usr/bin/env python3
"""Writes docs/benchmarks.md and docs/benchmarks.png from the results scripts/bench collected.

Inputs (in --results): load.tsv (quillmoor-bench-load --tsv), queries.json (quillmoor-bench-queries
in Google Benchmark's JSON form), machine.txt (key=value lines), loadavg.txt (one sample a line).
The analysis in --notes is copied in after the measured tables. Standard library only; the plot is
drawn by gnuplot.
"""
import argparse
import json
import os
import re
import subprocess
import sys

MB = 1e6


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    head, rows = lines[0], lines[1:]
    out = []
    for r in rows:
        row = dict(zip(head, r))
        for k, v in row.items():
            if k not in ("file", "format", "measure"):
                row[k] = float(v)
        out.append(row)
    return out


def guide_name(path):
    base = os.path.basename(path)
    m = re.match(r"([a-z0-9]+)-now\d+\.xml(\.(gz|xz))?$", base)
    return m.group(1) if m else base


SIZES = {"small": "200 x 3 days", "c1000": "1,000 x 7", "medium": "2,000 x 7",
         "c5000": "5,000 x 7", "large": "10,000 x 7"}


# Short causes of a missed goal, from the profiles in the analysis (bench/report/analysis.md).
WHY = [
    ("time", "records, Values and the fresh pages of the memory kept are made on expat's own thread "
             "(analysis: where a load's time goes)"),
    ("RSS after", "the programme maps and their texts (analysis: where a load's memory goes)"),
    ("peak RSS", "the peak is the held memory (analysis: where a load's memory goes)"),
    ("gzip", "decompression runs on the parsing thread, adding its whole cost "
             "(analysis: compressed bodies)"),
    ("xz", "xz decompression alone costs about 0.8 x a plain load and runs on the parsing thread "
           "(analysis: compressed bodies)"),
    ("from JavaScript", "the host converts the whole answer to new script objects, about "
                        "0.5 µs a property (analysis: queries)"),
    ("whole-tree", "pugixml parses the file in place faster than expat streams it; the reference "
                   "holds the whole document and its tree, several times ours "
                   "(analysis: where a load's time goes)"),
    ("linear", "see the growth table"),
]


def why(goal):
    for key, text in WHY:
        if key in goal:
            return text
    return "see the analysis"


def fmt_ratio(x):
    return f"{x:.2f}" if x else "-"


def verdict(value, limit):
    if value <= limit:
        return "met"
    if value >= 2 * limit:
        return f"**missed**: {value / limit:.1f} x the limit"
    return f"**missed** by {value / limit - 1:.0%}"


# The whole-tree reference (bench/reference), whose rows scripts/bench adds to load.tsv.
REFERENCE = "pugixml DOM, grouped (reference)"


class Loads:
    def __init__(self, rows):
        self.rows = rows

    def get(self, name, fmt, measure):
        for r in self.rows:
            if guide_name(r["file"]) == name and r["format"] == fmt and r["measure"] == measure:
                return r
        return None


def query_results(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        out[name] = b
    return data.get("context", {}), out


def ns(b):
    unit = b.get("time_unit", "ns")
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    return b["real_time"] * scale


def human_ns(t):
    if t >= 1e6:
        return f"{t / 1e6:.2f} ms"
    if t >= 1e3:
        return f"{t / 1e3:.1f} µs"
    return f"{t:.0f} ns"


def plot(loads, docs, results):
    points = []
    for name in ["small", "c1000", "medium", "c5000", "large"]:
        http = loads.get(name, "plain", "load over HTTP")
        expat = loads.get(name, "plain", "expat, no handlers")
        if not http or not expat:
            continue
        doc = http["document_bytes"] / MB
        points.append((doc, http["median_s"], expat["median_s"], http["peak_rss_kb"] * 1024 / MB,
                       http["rss_after_kb"] * 1024 / MB))
    dat = os.path.join(results, "growth.dat")
    with open(dat, "w", encoding="utf-8") as f:
        f.write("# document_MB load_s expat_s peak_MB after_MB\n")
        for p in points:
            f.write(" ".join(f"{x:.4f}" for x in p) + "\n")
    png = os.path.join(docs, "benchmarks.png")
    script = f"""
set terminal pngcairo size 1200,520 font ',11'
set output '{png}'
set multiplot layout 1,2 title 'Guide load (getEpg over loopback HTTP) against the document size'
set grid
set key top left
set xlabel 'document size (MB)'
set ylabel 'seconds'
set title 'Load time'
plot '{dat}' using 1:2 with linespoints lw 2 pt 7 title 'whole load', \\
     '{dat}' using 1:3 with linespoints lw 2 pt 5 title 'expat floor (no handlers)', \\
     '{dat}' using 1:($3*1.2) with lines dt 2 lc rgb 'gray40' title 'goal: 1.2 x floor'
set ylabel 'MB'
set title 'Memory'
plot '{dat}' using 1:4 with linespoints lw 4 pt 7 ps 1.5 title 'peak RSS', \\
     '{dat}' using 1:5 with linespoints lw 1.5 dt 2 pt 5 lc rgb 'black' title 'RSS after the load', \\
     '{dat}' using 1:1 with lines dt 2 lc rgb 'gray40' title 'goal for peak: 1.0 x document', \\
     '{dat}' using 1:($1*0.8) with lines dt 3 lc rgb 'gray60' title 'goal after: 0.8 x document'
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--docs", required=True)
    ap.add_argument("--notes")
    a = ap.parse_args()

    machine = {}
    with open(os.path.join(a.results, "machine.txt"), encoding="utf-8") as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            machine[k] = v
    with open(os.path.join(a.results, "loadavg.txt"), encoding="utf-8") as f:
        samples = [float(x) for x in f.read().split()]
    loads = Loads(read_tsv(os.path.join(a.results, "load.tsv")))
    context, q = query_results(os.path.join(a.results, "queries.json"))
    os.makedirs(a.docs, exist_ok=True)
    plot(loads, a.docs, a.results)

    out = []
    w = out.append
    w("# Benchmarks\n")
    w(f"Written by `scripts/bench` on {machine.get('date')} at commit {machine.get('commit')}; run it "
      "again to refresh this page and the plot. Guides come from `quillmoor-guide-gen` (seeded, "
      "15 % of each channel's span before \"now\", 30 % non-ASCII names) and are loaded with the "
      "clock pinned at that \"now\", so about 85 % of the programmes are kept. MB are 10^6 bytes; "
      "every figure is the median of the runs.\n")
    w("## Machine\n")
    w("| | |\n|---|---|")
    w(f"| CPU | {machine.get('cpu')} |")
    w(f"| cores | {machine.get('cores')} |")
    w(f"| memory | {machine.get('memory')} |")
    w(f"| kernel | {machine.get('kernel')} |")
    w(f"| compiler | {machine.get('compiler')} |")
    build_type = machine.get("build_type") or "RelWithDebInfo (the project's default)"
    w(f"| build type | {build_type} |")
    if samples:
        w(f"| load average during the run | {min(samples):.2f} to {max(samples):.2f}, "
          f"mean {sum(samples) / len(samples):.2f} (1-minute figure, sampled every 5 s; other "
          "builds shared the machine) |")
    w("")

    # --- goals ---
    goals = []
    med = {m: loads.get("medium", "plain", m) for m in ("load over HTTP", "load from file",
                                                        "expat, no handlers")}
    lar = {m: loads.get("large", "plain", m) for m in ("load over HTTP", "load from file",
                                                       "expat, no handlers")}

    def load_goals(label, d):
        http = d["load over HTTP"]
        doc = http["document_bytes"]
        goals.append((f"{label}: load over HTTP, time", "<= 1.2 x expat floor",
                      f"{http['median_s']:.2f} s = {http['x_expat']:.2f} x "
                      f"({d['expat, no handlers']['median_s']:.2f} s floor)",
                      verdict(http["x_expat"], 1.2)))
        peak = http["peak_rss_kb"] * 1024 / doc
        goals.append((f"{label}: peak RSS", "<= 0.8 x document",
                      f"{http['peak_rss_kb'] * 1024 / MB:.0f} MB = {peak:.2f} x", verdict(peak, 0.8)))
        after = http["rss_after_kb"] * 1024 / doc
        trimmed = http["rss_trimmed_kb"] * 1024 / doc
        goals.append((f"{label}: RSS after the load", "<= 0.6 x document",
                      f"{http['rss_after_kb'] * 1024 / MB:.0f} MB = {after:.2f} x "
                      f"(after malloc_trim {trimmed:.2f} x)", verdict(after, 0.6)))
        ref = loads.get(label, "plain", REFERENCE)
        if ref:
            ours = max(http["median_s"] / ref["median_s"], http["peak_rss_kb"] / ref["peak_rss_kb"])
            goals.append((f"{label}: ahead of the whole-tree way", "time and peak RSS below the "
                          "pugixml reference's", f"{http['median_s']:.2f} s, "
                          f"{http['peak_rss_kb'] * 1024 / MB:.0f} MB against "
                          f"{ref['median_s']:.2f} s, {ref['peak_rss_kb'] * 1024 / MB:.0f} MB",
                          verdict(ours, 1.0)))

    if all(med.values()):
        load_goals("medium", med)
    if all(lar.values()):
        load_goals("large", lar)
    for name, fmt in (("medium", "gzip"), ("medium", "xz"), ("large", "gzip"), ("large", "xz")):
        for transport in ("load over HTTP", "load from file"):
            r = loads.get(name, fmt, transport)
            if r and r["x_plain_load"]:
                goals.append((f"{name} {fmt}: {transport}", "<= 1.3 x its plain load",
                              f"{r['median_s']:.2f} s = {r['x_plain_load']:.2f} x",
                              verdict(r["x_plain_load"], 1.3)))
    if all(med.values()) and all(lar.values()):
        mh, lh = med["load over HTTP"], lar["load over HTTP"]
        for what, key in (("time", "median_s"), ("peak memory", "peak_rss_kb"),
                          ("memory after", "rss_after_kb")):
            per_med = mh[key] / mh["document_bytes"]
            per_lar = lh[key] / lh["document_bytes"]
            ratio = per_lar / per_med
            goals.append((f"linear growth: {what} per MB, large / medium", "<= 1.15",
                          f"{ratio:.2f}", verdict(ratio, 1.15)))

    def qget(name):
        return q.get(name)

    channels = int(context.get("channels", "0") or 0)
    sizes = sorted({int(m.group(1)) for n in q for m in [re.search(r"store:(\d+)", n)] if m})

    def flat(kind, tolerance):
        """Growth of a query's time from the loaded store to the largest one (10 x as many)."""
        pts = [(s, ns(qget(f"BM_{kind}/store:{s}"))) for s in sizes if qget(f"BM_{kind}/store:{s}")]
        times = dict(pts)
        largest = max(times)
        base = times.get(channels) or times[min(s for s in times if s > 0)]
        growth = times[largest] / base
        text = ", ".join(f"{human_ns(t)} at {s:,}" for s, t in pts)
        text += f" ({largest:,} / {channels:,} entries: {growth:.2f} x)"
        return text, growth, verdict(growth, tolerance)

    if sizes:
        text, ratio, v = flat("Snapshot", 1.5)
        goals.append(("snapshot O(1) whatever the store holds",
                      "no growth from the loaded store to 10 x its size (within 1.5 x)", text, v))
        text, ratio, v = flat("GetEpgWithId", 1.5)
        goals.append(("getEpgWithId: a hash probe", "no growth from the loaded store to 10 x its size (within 1.5 x)",
                      text, v))
        text, ratio, v = flat("Page", 1.5)
        allocs = qget(f"BM_Page/store:{channels}")
        goals.append(("a page reads at most 20 entries",
                      "no growth from the loaded store to 10 x its size (within 1.5 x)",
                      text + (f"; {allocs['allocs']:.0f} allocations a page" if allocs else ""), v))
        per = [(s, qget(f"BM_SearchNone/store:{s}")) for s in sizes if s >= channels]
        per = [(s, b["per_channel"] * 1e9, b["allocs"]) for s, b in per if b]
        if len(per) >= 2:
            growth = per[-1][1] / per[0][1]
            allocs = {p[2] for p in per}
            text = ", ".join(f"{t:.0f} ns a channel at {s:,}" for s, t, _ in per)
            text += f"; allocations a call: {', '.join(str(int(x)) for x in sorted(allocs))}"
            if growth > 1.5:
                v = f"**missed**: the time a channel grows {growth:.2f} x"
            elif len(allocs) > 1:
                v = "**missed**: allocations grow with the store"
            else:
                v = "met"
            goals.append(("search linear in channels, no allocation per channel",
                          "same time a channel and same allocations at 1 x and 10 x the loaded store",
                          text, v))
    noop = qget("BM_Script/noop/manual_time")
    script_rows = []
    for name, label in (("getEpgWithId", "getEpgWithId"),
                        ("getCurrentEPGById", "getCurrentEPGById"),
                        ("getCount", "getCount (callback)"),
                        ("getCountPromise", "getCountPromise"),
                        ("page", "getEPGListWithPaging"),
                        ("searchOnePercent", "getEpgListWithSearch, 1 % match"),
                        ("searchNone", "getEpgListWithSearch, no match")):
        b = qget(f"BM_Script/{name}/manual_time")
        if not b:
            continue
        t, t0, ratio = b["round_trip_us"] * 1e3, b["noop_round_trip_us"] * 1e3, b["x_noop"]
        parse = b.get("parse_us", 0) * 1e3
        floor_ratio = b.get("x_noop_and_parse", 0)
        script_rows.append((label, t, t0, ratio, parse, floor_ratio))
        if name in ("getEpgWithId", "getCurrentEPGById", "page", "searchOnePercent"):
            goals.append((f"from JavaScript: {label}",
                          "<= 1.3 x the no-op round trip + JSON.parse of the same answer",
                          f"{human_ns(t)} = {floor_ratio:.2f} x ({human_ns(t0)} no-op + "
                          f"{human_ns(parse)} JSON.parse)",
                          verdict(floor_ratio, 1.3)))

    # The no-op round trip with the threads free to run on any CPU, against the same bundle pinned
    # to one (where no hand-off wakes a thread on another CPU).
    per_trip = {}
    for mode in ("free", "pinned"):
        path = os.path.join(a.results, f"roundtrip-{mode}.json")
        if os.path.exists(path):
            b = query_results(path)[1].get("BM_RoundTripInScript")
            if b and b.get("per_round_trip"):
                per_trip[mode] = b["per_round_trip"] * 1e9
    if len(per_trip) == 2:
        ratio = per_trip["free"] / per_trip["pinned"]
        goals.append(("no-op round trip, threads not pinned",
                      "<= 1.5 x the same bundle pinned to one CPU",
                      f"{human_ns(per_trip['free'])} free, {human_ns(per_trip['pinned'])} pinned "
                      f"= {ratio:.2f} x", verdict(ratio, 1.5)))

    w("## Goals\n")
    w("| goal | target | measured | verdict | why, when missed |\n|---|---|---|---|---|")
    for g in goals:
        w("| " + " | ".join(g) + f" | {why(g[0]) if 'missed' in g[3] else ''} |")
    w("\nWhy a goal is missed, and what would close it, is in the analysis at the end.\n")

    # --- loads ---
    w("## Loads\n")
    w("`quillmoor-bench-load`, every measure in a process of its own, all files in one run. "
      "\"x expat\" is the time over expat with no handlers on the same bytes (for a compressed file "
      "that floor includes decompressing it); \"x plain\" the time over the same transport's load of "
      "the plain file. Memory ratios are to the uncompressed document. \"after\" is VmRSS when the "
      "callback ran; \"trimmed\" after malloc_trim(0); B/kept is the trimmed RSS above the "
      "process's own baseline per kept programme.\n")
    w("| guide | format | document MB | measure | seconds | x expat | x plain | peak MB (x doc) | "
      "after MB (x doc) | trimmed MB (x doc) | kept programmes | B/kept |")
    w("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in loads.rows:
        if r["measure"] == REFERENCE and not r["x_expat"]:
            floor = loads.get(guide_name(r["file"]), r["format"], "expat, no handlers")
            if floor:
                r["x_expat"] = r["median_s"] / floor["median_s"]
        doc = r["document_bytes"]
        load = r["measure"].startswith("load")
        name = guide_name(r["file"])

        def mem(key):
            if not r[key]:
                return "-"
            return f"{r[key] * 1024 / MB:.1f} ({r[key] * 1024 / doc:.2f})"

        cells = [f"{name} ({SIZES.get(name, '')})", r["format"], f"{doc / MB:.1f}", r["measure"],
                 f"{r['median_s']:.3f}", fmt_ratio(r["x_expat"]), fmt_ratio(r["x_plain_load"]),
                 mem("peak_rss_kb")]
        if load:
            cells += [mem("rss_after_kb"), mem("rss_trimmed_kb"), f"{int(r['programmes']):,}",
                      f"{r['bytes_per_programme']:.0f}"]
        elif r["measure"] == REFERENCE:
            cells += ["-", "-", f"{int(r['programmes']):,}", "-"]
        else:
            cells += ["-"] * 4
        w("| " + " | ".join(cells) + " |")
    w("")
    w("## Growth\n")
    w("The small guide's memory ratios are those of the process's own baseline (about 6.5 MB "
      "before any guide), which the larger guides share out over more programmes.\n")
    w("![load time and peak memory against the document size](benchmarks.png)\n")
    w("| guide | document MB | load s/MB (HTTP) | expat s/MB | peak RSS / document | "
      "RSS after / document |")
    w("|---|---:|---:|---:|---:|---:|")
    for name in ["small", "c1000", "medium", "c5000", "large"]:
        h = loads.get(name, "plain", "load over HTTP")
        e = loads.get(name, "plain", "expat, no handlers")
        if not h or not e:
            continue
        doc = h["document_bytes"]
        w(f"| {name} ({SIZES[name]}) | {doc / MB:.1f} | {h['median_s'] / doc * MB * 1000:.2f} ms | "
          f"{e['median_s'] / doc * MB * 1000:.2f} ms | {h['peak_rss_kb'] * 1024 / doc:.2f} | "
          f"{h['rss_after_kb'] * 1024 / doc:.2f} |")
    w("")

    # --- queries ---
    w("## Queries\n")
    w(f"`quillmoor-bench-queries` on the medium guide ({channels:,} channels stored; the 1 % search "
      f"looks for {context.get('search_one_percent', '?')}). Native calls go straight to the "
      "module's methods; \"store\" is the number of entries of the store asked (the loaded guide, "
      "and stores made from its channels); \"allocs\" counts operator new calls of one call, the "
      "benchmark's own promise (1) and callback (2) included.\n")
    w("| query | store | time | allocations | per channel |\n|---|---:|---:|---:|---:|")
    order = ["Snapshot", "GetEpgWithId", "GetCurrentEPGById", "GetCount", "Page",
             "SearchOnePercent", "SearchNone"]
    native = []
    for name, b in q.items():
        m = re.match(r"BM_(\w+)/store:(\d+)$", name)
        if m and m.group(1) in order:
            native.append((order.index(m.group(1)), int(m.group(2)), m, b))
    for _, _, m, b in sorted(native, key=lambda x: (x[0], x[1])):
        per = b.get("per_channel")
        w(f"| {m.group(1)} | {int(m.group(2)):,} | {human_ns(ns(b))} | {b.get('allocs', 0):.0f} | "
          f"{(f'{per * 1e9:.1f} ns' if per and per < 1 else '-')} |")
    w("")
    w("From JavaScript, through the real script host, on one CPU: each timed batch is 50 awaited "
      "calls of the method, run right after a batch of 50 calls of a method of the same kind (promise "
      "or callback) that answers with nothing; the ratio is the two batches' time (a callback method "
      "is awaited through a Promise wrapper).\n")
    w("| method | round trip | no-op round trip | ratio | JSON.parse of the answer | x (no-op + parse) |"
      "\n|---|---:|---:|---:|---:|---:|")
    for label, t, t0, ratio, parse, floor_ratio in script_rows:
        w(f"| {label} | {human_ns(t)} | {human_ns(t0)} | {ratio:.2f} | {human_ns(parse)} | "
          f"{floor_ratio:.2f} |")
    w("")
    if a.notes and os.path.exists(a.notes):
        with open(a.notes, encoding="utf-8") as f:
            w(f.read().rstrip() + "\n")
    with open(os.path.join(a.docs, "benchmarks.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())
