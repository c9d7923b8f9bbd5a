#!/usr/bin/env python3
"""Writes docs/benchmarks.md and docs/benchmarks.png from the results scripts/bench collected.

Inputs (in --results): load.tsv (quillmoor-bench-load --tsv, with the rows of quillmoor-bench-pugixml
--tsv added), queries.json (quillmoor-bench-queries in Google Benchmark's JSON form),
roundtrip-free.json and roundtrip-pinned.json (quillmoor-bench-scripthost), cores.tsv (the medium
guide's peak memory by cores and format, bench/load/peak_by_cores.py), machine.txt (key=value
lines), loadavg.txt (one sample a line).

The explanation after the tables comes from the template in --notes (bench/report/analysis.md),
filled in with figures of the same run, so that the text and the tables always agree:

  ${name}        a figure or phrase of this run (see figures() for the names). A name the report
                 does not know is an error; a known figure this run did not measure (a row
                 missing from load.tsv) leaves out the paragraph that quotes it.
  {if name}      as the first line of a paragraph: the paragraph is kept only when the figure
  {unless name}  `name` holds (a goal missed, fewer than 4 cores...), or only when it does not.

A heading whose section is left with nothing under it is left out too. Standard library only; the
plot is drawn by gnuplot.
"""
import argparse
import json
import os
import re
import subprocess
import sys

MB = 1e6

# The goals, in the terms of the tables.
TIME_GOAL = 0.7         # quillmoor-guide URL count, start to exit, over expat with no handlers
REFERENCE_GOAL = 0.8    # the same over the pugixml whole-tree reference's time
# A compressed load over the larger of its decompression (the load's own decoders alone) and its
# plain load, by format.
COMPRESSED_GOALS = {"gzip": 1.0, "xz": 1.1}
# The medium guide loaded from a file (getEpg to its callback) over expat with no handlers: on all
# of the machine's cores, and with one parser.
FILE_CORES_GOAL = 0.25
FILE_ONE_GOAL = 1.3
AFTER_GOAL = 0.5        # RSS after the load over the document
PEAK_GOAL = 0.6         # peak RSS over the document
ADDRESS_SPACE_KIB = 1200000  # the ulimit -v the medium guide loads under, on every core count
GROWTH_GOAL = 1.15      # per MB, large over medium
QUERY_FLAT = 1.5        # a query's time, largest store over the loaded one
SCRIPT_GOAL = 1.3       # a round trip over the no-op round trip and JSON.parse of the same answer
PINNED_GOAL = 1.5       # the no-op round trip with threads free over the same pinned to one CPU
PUT_GOAL = 2.0          # a channel map put, made into its block, over the same map held as it is
CACHE_GOAL = 1.05       # a revalidated HTTP load (0 body bytes moved) over the file load
FIRST_LOAD_GOAL = 1.1   # the first HTTP load, which writes the cache, over the --no-cache load
CACHED_PEAK_GOAL = 1.1  # a load served from the cache (304 or fresh): peak RSS over the file load's
# Real guides of 10 to 30 MB, on 2 cores and all: above the process's baseline, over the document.
REAL_PEAK_GOAL = 0.6
REAL_HELD_GOAL = 0.4
REAL_GOAL_MB = (10, 30)  # the guides the goals hold for, by their size in whole MB
# A guide of a million channels with one programme each, loaded from a file on all cores.
MILLION_GOAL_S = 1.5

# Bytes of a kept programme fixed by the design: its record in the load's block (three indices of
# shared texts, and where its title and description lie in the text pool).
RECORD_BYTES = 3 * 4 + 2 * 8

# Row names of quillmoor-bench-load and quillmoor-bench-pugixml.
READ = "read"
DECOMPRESS = "decompress"
EXPAT = "expat, no handlers"
HTTP = "load over HTTP"
FILE = "load from file"
TOOL = "quillmoor-guide count"
REFERENCE = "pugixml DOM, grouped (reference)"
PARSER_COUNTS = (1, 2, 4)


def parsers_row(n):
    return f"{FILE}, {n} parser" + ("" if n == 1 else "s")


GUIDES = ["small", "c1000", "medium", "c5000", "large"]
SIZES = {"small": "200 x 3 days", "c1000": "1,000 x 7", "medium": "2,000 x 7",
         "c5000": "5,000 x 7", "large": "10,000 x 7", "million": "1,000,000 x 1 programme"}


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


class Loads:
    def __init__(self, rows):
        self.rows = rows
        for r in rows:
            # The reference reports no ratio of its own: set it beside the same bytes' floor.
            if r["measure"] == REFERENCE and not r["x_expat"]:
                floor = self.get(guide_name(r["file"]), r["format"], EXPAT)
                if floor:
                    r["x_expat"] = r["median_s"] / floor["median_s"]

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


def fmt_ratio(x):
    return f"{x:.2f}" if x else "-"


def exceeds(value, limit):
    """Whether a ratio misses its limit, as the ratio reads with two decimals."""
    return round(value, 2) > limit


def shortfall(value, limit):
    """How far a missed ratio is past its limit, as a phrase: " by 12 %", ": 2.1 x the limit"."""
    if value >= 2 * limit:
        return f": {value / limit:.1f} x the limit"
    return f" by {(value / limit - 1) * 100:.0f} %"


def verdict(value, limit):
    """The goals table's verdict: "met" or "**missed** by 12 %"."""
    return f"**missed**{shortfall(value, limit)}" if exceeds(value, limit) else "met"


def outcome(value, limit):
    """The verdict as a phrase for the text: "meets the goal" or "misses the goal by 12 %"."""
    return f"misses the goal{shortfall(value, limit)}" if exceeds(value, limit) else "meets the goal"


def mb_of_kb(kb):
    return kb * 1024 / MB


class Run:
    """Everything one scripts/bench run wrote into its results folder."""

    def __init__(self, results):
        self.machine = {}
        with open(os.path.join(results, "machine.txt"), encoding="utf-8") as f:
            for line in f:
                k, _, v = line.rstrip("\n").partition("=")
                self.machine[k] = v
        self.samples = []
        path = os.path.join(results, "loadavg.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                self.samples = [float(x) for x in f.read().split()]
        self.loads = Loads(read_tsv(os.path.join(results, "load.tsv")))
        self.context, self.q = {}, {}
        path = os.path.join(results, "queries.json")
        if os.path.exists(path):
            self.context, self.q = query_results(path)
        # The no-op round trip with the threads free to run on any CPU, and pinned to one.
        self.per_trip = {}
        for mode in ("free", "pinned"):
            path = os.path.join(results, f"roundtrip-{mode}.json")
            if os.path.exists(path):
                # Named "BM_RoundTripInScript/real_time" when timed in real time.
                b = next((b for n, b in query_results(path)[1].items()
                          if n.split("/")[0] == "BM_RoundTripInScript"), None)
                if b and b.get("per_round_trip"):
                    self.per_trip[mode] = b["per_round_trip"] * 1e9
        # The medium guide by cores and format (peak_by_cores.py), when the run measured them.
        self.by_cores = []
        path = os.path.join(results, "cores.tsv")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
            self.by_cores = [dict(zip(rows[0], r)) for r in rows[1:]]
        # Real guides' memory on 2 cores and all (bench/realistic/real_guides.py), when measured.
        self.real = []
        path = os.path.join(results, "real.tsv")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
            self.real = [dict(zip(rows[0], r)) for r in rows[1:]]
        # The HTTP cache's rows (quillmoor-bench-cache), when the run measured them.
        self.cache = []
        path = os.path.join(results, "cache.tsv")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
            self.cache = [dict(zip(rows[0], r)) for r in rows[1:]]

    @property
    def cores(self):
        try:
            return int(self.machine.get("cores", ""))
        except ValueError:
            return None

    def channels_queried(self):
        return int(self.context.get("channels", "0") or 0)

    def store_sizes(self):
        return sorted({int(m.group(1)) for n in self.q
                       for m in [re.search(r"store:(\d+)", n)] if m})


# --- the figures the text quotes ---

def figures(run):
    """Every figure the template may quote, by name: a text, True/False for a condition, or None
    when this run did not measure it."""
    fig = {}
    loads = run.loads
    cores = run.cores

    def put(name, compute):
        try:
            value = compute()
        except (TypeError, KeyError, ZeroDivisionError, ValueError):
            value = None
        fig[name] = value

    def row(name, measure, fmt="plain"):
        return loads.get(name, fmt, measure)

    put("cores", lambda: str(cores) if cores else None)
    for name, goal in (("time_goal", TIME_GOAL), ("after_goal", AFTER_GOAL),
                       ("peak_goal", PEAK_GOAL), ("growth_goal", GROWTH_GOAL),
                       ("gzip_goal", COMPRESSED_GOALS["gzip"]), ("xz_goal", COMPRESSED_GOALS["xz"]),
                       ("reference_goal", REFERENCE_GOAL), ("script_goal", SCRIPT_GOAL),
                       ("cache_goal", CACHE_GOAL)):
        fig[name] = str(goal)
    put("fewer_than_4_cores", lambda: cores < 4)
    # The loads read on several parsers (the rows of a parser count are there).
    fig["real"] = bool(run.real) or None  # real_guides.py measured this run
    fig["parallel"] = any(r["measure"].startswith(f"{FILE}, ") for r in loads.rows) or None
    million = row("million", FILE)
    fig["million"] = bool(million) or None
    put("million.mb", lambda: f"{million['document_bytes'] / MB:.0f}")
    put("million.s", lambda: f"{million['median_s']:.2f}")
    put("million.expat_s", lambda: f"{row('million', EXPAT)['median_s']:.2f}")
    put("million.x_expat", lambda: f"{million['x_expat']:.2f}")
    put("million.goal_s", lambda: str(MILLION_GOAL_S))
    put("million.missed", lambda: exceeds(million["median_s"], MILLION_GOAL_S))

    for g in ("medium", "large"):
        expat = lambda g=g: row(g, EXPAT)["median_s"]
        doc = lambda g=g: row(g, EXPAT)["document_bytes"]
        kept = lambda g=g: row(g, HTTP)["programmes"]
        p1 = lambda g=g: row(g, parsers_row(1))["median_s"]
        tool = lambda g=g: row(g, TOOL)["median_s"]
        http = lambda g=g: row(g, HTTP)
        put(f"{g}.doc_mb", lambda: f"{doc() / MB:.0f}")
        put(f"{g}.read_s", lambda g=g: f"{row(g, READ)['median_s']:.2f}")
        put(f"{g}.expat_s", lambda: f"{expat():.2f}")
        put(f"{g}.expat_ms_per_mb", lambda: f"{expat() / doc() * MB * 1e3:.1f}")
        put(f"{g}.goal_s", lambda: f"{TIME_GOAL * expat():.2f}")
        put(f"{g}.file_s", lambda g=g: f"{row(g, FILE)['median_s']:.2f}")
        put(f"{g}.file_x", lambda g=g: f"{row(g, FILE)['x_expat']:.2f}")
        put(f"{g}.http_s", lambda: f"{http()['median_s']:.2f}")
        put(f"{g}.http_x", lambda: f"{http()['x_expat']:.2f}")
        put(f"{g}.http_slower", lambda g=g: http()["median_s"] > row(g, FILE)["median_s"])
        for n in PARSER_COUNTS:
            put(f"{g}.p{n}_s", lambda g=g, n=n: f"{row(g, parsers_row(n))['median_s']:.2f}")
            put(f"{g}.p{n}_x", lambda g=g, n=n: f"{row(g, parsers_row(n))['x_expat']:.2f}")
            put(f"{g}.p{n}_vs_p1",
                lambda g=g, n=n: speed_phrase(p1() / row(g, parsers_row(n))["median_s"]))
        # Whether two parsers gained anything over one in this run.
        put(f"{g}.split_gains", lambda g=g: p1() / row(g, parsers_row(2))["median_s"] > 1.05)
        put(f"{g}.split_no_gain", lambda g=g: not fig[f"{g}.split_gains"]
            if fig[f"{g}.split_gains"] is not None else None)
        put(f"{g}.kept", lambda: f"{int(kept()):,}")
        put(f"{g}.work_us", lambda: f"{(p1() - expat()) / kept() * 1e6:.2f}")
        put(f"{g}.ideal_s", lambda: f"{p1() / cores:.2f}")
        put(f"{g}.ideal_x", lambda: f"{p1() / cores / expat():.2f}")
        put(f"{g}.ideal_misses", lambda: exceeds(p1() / cores / expat(), TIME_GOAL))
        put(f"{g}.tool_s", lambda: f"{tool():.2f}")
        put(f"{g}.tool_x", lambda: f"{tool() / expat():.2f}")
        put(f"{g}.tool_outcome", lambda: outcome(tool() / expat(), TIME_GOAL))
        put(f"{g}.tool_missed", lambda: exceeds(tool() / expat(), TIME_GOAL))
        put(f"{g}.missed_by_cores", lambda g=g: fig[f"{g}.tool_missed"] and fig[f"{g}.ideal_misses"])
        put(f"{g}.missed_by_serial", lambda g=g: fig[f"{g}.tool_missed"]
            and not fig[f"{g}.ideal_misses"] and fig[f"{g}.split_gains"])
        put(f"{g}.tool_vs_file", lambda g=g: extra_phrase(tool() - row(g, FILE)["median_s"]))
        put(f"{g}.tool_peak_mb", lambda g=g: f"{mb_of_kb(row(g, TOOL)['peak_rss_kb']):.0f}")
        put(f"{g}.ref_s", lambda g=g: f"{row(g, REFERENCE)['median_s']:.2f}")
        put(f"{g}.ref_x", lambda g=g: f"{row(g, REFERENCE)['x_expat']:.2f}")
        put(f"{g}.ref_below_floor", lambda g=g: row(g, REFERENCE)["median_s"] < expat())
        put(f"{g}.ref_peak_mb", lambda g=g: f"{mb_of_kb(row(g, REFERENCE)['peak_rss_kb']):.0f}")
        put(f"{g}.ref_peak_x",
            lambda g=g: f"{row(g, REFERENCE)['peak_rss_kb'] * 1024 / doc():.1f}")
        # Memory, from the load over HTTP.
        after = lambda: http()["rss_after_kb"] * 1024
        peak = lambda: http()["peak_rss_kb"] * 1024
        base = lambda: http()["base_rss_kb"] * 1024
        put(f"{g}.after_mb", lambda: f"{after() / MB:.0f}")
        put(f"{g}.after_x", lambda: f"{after() / doc():.2f}")
        put(f"{g}.after_outcome", lambda: outcome(after() / doc(), AFTER_GOAL))
        put(f"{g}.after_missed", lambda: exceeds(after() / doc(), AFTER_GOAL))
        put(f"{g}.peak_mb", lambda: f"{peak() / MB:.0f}")
        put(f"{g}.peak_x", lambda: f"{peak() / doc():.2f}")
        put(f"{g}.peak_outcome", lambda: outcome(peak() / doc(), PEAK_GOAL))
        trimmed = lambda: http()["rss_trimmed_kb"] * 1024
        put(f"{g}.trimmed_mb", lambda: f"{trimmed() / MB:.0f}")
        put(f"{g}.trimmed_x", lambda: f"{trimmed() / doc():.2f}")
        # Memory freed during the load but not yet given back to the system (over 1 % of the
        # document), which malloc_trim(0) returns.
        put(f"{g}.unreturned", lambda: after() - trimmed() > 0.01 * doc())
        put(f"{g}.p1_after_mb",
            lambda g=g: f"{mb_of_kb(row(g, parsers_row(1))['rss_after_kb']):.0f}")
        put(f"{g}.base_mb", lambda: f"{base() / MB:.1f}")
        put(f"{g}.bkept", lambda: f"{http()['bytes_per_programme']:.0f}")
        put(f"{g}.doc_per_kept", lambda: f"{doc() / kept():.0f}")
        put(f"{g}.record_bytes", lambda: str(RECORD_BYTES))
        put(f"{g}.rest_bytes", lambda: f"{http()['bytes_per_programme'] - RECORD_BYTES:.0f}")
        put(f"{g}.need_bytes", lambda: f"{(AFTER_GOAL * doc() - base()) / kept():.0f}")
        put(f"{g}.channels", lambda: f"{int(http()['channels']):,}")
        put(f"{g}.per_channel", lambda: f"{kept() / http()['channels']:.0f}")

    def per_mb(g, key):
        r = row(g, HTTP)
        return r[key] / r["document_bytes"]

    put("growth_time", lambda: f"{per_mb('large', 'median_s') / per_mb('medium', 'median_s'):.2f}")
    put("growth_after",
        lambda: f"{per_mb('large', 'rss_after_kb') / per_mb('medium', 'rss_after_kb'):.2f}")

    # Compressed bodies: each beside its decompression floor and the same transport's plain load.
    missed = []
    for g, fmt in (("medium", "gzip"), ("medium", "xz"), ("large", "gzip")):
        key = f"{g}.{fmt}"
        dec = lambda g=g, fmt=fmt: row(g, DECOMPRESS, fmt)["median_s"]
        plain = lambda g=g: row(g, FILE)["median_s"]
        load = lambda g=g, fmt=fmt: row(g, FILE, fmt)["median_s"]
        put(f"{key}.dec_s", lambda: f"{dec():.2f}")
        put(f"{key}.dec_x_plain", lambda: f"{dec() / plain():.2f}")
        put(f"{key}.file_s", lambda: f"{load():.2f}")
        put(f"{key}.x_limit", lambda: f"{load() / max(dec(), plain()):.2f}")
        put(f"{key}.x_plain", lambda: f"{load() / plain():.2f}")
        for transport in (HTTP, FILE):
            r = compressed_ratio(loads, g, fmt, transport)
            if r is not None and exceeds(r, COMPRESSED_GOALS[fmt]):
                missed.append(key)
    fig["compressed_missed_parallel"] = bool(missed) and fig["parallel"]

    # Queries on the medium guide.
    q = run.q
    sizes = run.store_sizes()
    channels = run.channels_queried()

    def query_range(kind):
        times = [ns(q[f"BM_{kind}/store:{s}"]) for s in sizes if s and f"BM_{kind}/store:{s}" in q]
        lo, hi = human_ns(min(times)), human_ns(max(times))
        return lo if lo == hi else f"{lo} to {hi}"

    put("snapshot_range", lambda: query_range("Snapshot"))
    put("lookup_range", lambda: query_range("GetEpgWithId"))
    put("page_range", lambda: query_range("Page"))
    put("queried_channels", lambda: f"{channels:,}" if channels else None)
    put("largest_store", lambda: f"{max(sizes):,}")
    put("search_ns_per_channel",
        lambda: f"{q[f'BM_SearchNone/store:{channels}']['per_channel'] * 1e9:.0f}")
    put("search_native", lambda: human_ns(ns(q[f"BM_SearchOnePercent/store:{channels}"])))
    put("search_none_native", lambda: human_ns(ns(q[f"BM_SearchNone/store:{channels}"])))
    put("page_allocs", lambda: f"{q[f'BM_Page/store:{channels}']['allocs']:.0f}")
    put("page_native", lambda: human_ns(ns(q[f"BM_Page/store:{channels}"])))
    for name, key in (("getEpgWithId", "epg"), ("page", "page"), ("searchOnePercent", "search")):
        put(f"{key}_text", lambda name=name: human_ns(ns(q[f"BM_AnswerText/{name}"])))
        put(f"{key}_text_units", lambda name=name: f"{q[f'BM_AnswerText/{name}']['units']:,.0f}")
    put("epg_channel", lambda: run.context["getEpgWithId_channel"])
    for name, key in (("noop", None), ("getEpgWithId", "epg"), ("getCurrentEPGById", "current"),
                      ("page", "page"), ("searchOnePercent", "search"),
                      ("searchNone", "search_none")):
        if key is None:
            continue
        b = lambda name=name: q[f"BM_Script/{name}/manual_time"]
        put(f"{key}_trip", lambda b=b: human_ns(b()["round_trip_us"] * 1e3))
        put(f"{key}_noop", lambda b=b: human_ns(b()["noop_round_trip_us"] * 1e3))
        put(f"{key}_parse", lambda b=b: human_ns(b()["parse_us"] * 1e3))
        put(f"{key}_x", lambda b=b: f"{b()['x_noop_and_parse']:.2f}")
        put(f"{key}_x_noop", lambda b=b: f"{b()['x_noop']:.1f}")
        put(f"{key}_missed", lambda b=b: exceeds(b()["x_noop_and_parse"], SCRIPT_GOAL))
    known = [fig[f"{k}_missed"] for k in ("epg", "current", "page", "search", "search_none")
             if fig[f"{k}_missed"] is not None]
    fig["script_missed"] = any(known) if known else None
    put("loadavg_mean", lambda: f"{sum(run.samples) / len(run.samples):.1f}")
    put("trip_free", lambda: human_ns(run.per_trip["free"]))
    put("trip_pinned", lambda: human_ns(run.per_trip["pinned"]))
    put("trip_free_x", lambda: f"{run.per_trip['free'] / run.per_trip['pinned']:.2f}")
    return fig


def speed_phrase(ratio):
    """A time beside the one-parser load's, as a phrase: "1.73 x as fast as with one"."""
    if ratio >= 1.005:
        return f"{ratio:.2f} x as fast as with one"
    if ratio <= 0.995:
        return f"{1 / ratio:.2f} x as long as with one"
    return "as long as with one"


def extra_phrase(seconds):
    """How much longer than another time, as a phrase: "0.12 s longer than"."""
    if seconds >= 0.005:
        return f"{seconds:.2f} s longer than"
    if seconds <= -0.005:
        return f"{-seconds:.2f} s shorter than"
    return "as long as"


def compressed_ratio(loads, name, fmt, transport):
    """A compressed load over the larger of its own decompression floor and the same transport's
    plain load; None when a row is missing."""
    r = loads.get(name, fmt, transport)
    dec = loads.get(name, fmt, DECOMPRESS)
    plain = loads.get(name, "plain", transport)
    if not r or not dec or not plain:
        return None
    return r["median_s"] / max(dec["median_s"], plain["median_s"])


# --- the template ---

PLACEHOLDER = re.compile(r"\$\{([A-Za-z0-9_.]+)\}")
CONDITION = re.compile(r"^\{(if|unless) ([A-Za-z0-9_.]+)\}\n?")


class TemplateError(Exception):
    pass


def fill(template, fig):
    """The template with every ${name} replaced by its figure, paragraphs whose figures this run
    did not measure or whose condition fails left out, and headings left with nothing under them
    left out. A paragraph is written on one line, as the rest of the page is."""
    kept = []
    for block in re.split(r"\n\s*\n", template.strip()):
        m = CONDITION.match(block)
        if m:
            kind, name = m.groups()
            if name not in fig:
                raise TemplateError(f"unknown figure in a condition: {name}")
            if fig[name] is None or bool(fig[name]) != (kind == "if"):
                continue
            block = block[m.end():]
        names = PLACEHOLDER.findall(block)
        unknown = [n for n in names if n not in fig]
        if unknown:
            raise TemplateError(f"unknown figure: {', '.join(unknown)}")
        if any(isinstance(fig[n], bool) for n in names):
            raise TemplateError(f"a condition quoted as a figure: {', '.join(names)}")
        if any(fig[n] is None for n in names):
            continue
        block = PLACEHOLDER.sub(lambda m: str(fig[m.group(1)]), block)
        if not block.startswith(("|", "#")):
            block = " ".join(line.strip() for line in block.splitlines())  # one line a paragraph
        kept.append(block)

    def level(block):
        m = re.match(r"(#+) ", block)
        return len(m.group(1)) if m else None

    out = []
    for i, block in enumerate(kept):
        lv = level(block)
        if lv is not None:
            following = next((level(b) or 99 for b in kept[i + 1:]), 0)
            if following <= lv:
                continue
        out.append(block)
    return "\n\n".join(out) + "\n"


# --- the goals ---

def goals(run, fig):
    loads = run.loads
    cores = run.cores
    rows = []

    def add(goal, target, measured, value, limit, why):
        v = verdict(value, limit)
        rows.append((goal, target, measured, v, why if "missed" in v else ""))

    for g in ("medium", "large"):
        expat = loads.get(g, "plain", EXPAT)
        tool = loads.get(g, "plain", TOOL)
        http = loads.get(g, "plain", HTTP)
        if not expat or not http:
            continue
        floor = expat["median_s"]
        if tool:
            x = tool["median_s"] / floor
            if fig[f"{g}.split_no_gain"]:
                why = ("two parsers gained nothing over one in this run: the second core was "
                       "busy (where a load's time goes)")
            elif fig[f"{g}.ideal_misses"]:
                why = (f"even split perfectly over this machine's {cores} cores, the one-parser load "
                       f"would take {fig[f'{g}.ideal_x']} x the floor (where a load's time goes)")
            else:
                why = ("the parts that stay on one thread, and the process's start and exit "
                       "(where a load's time goes)")
            add(f"{g}: `quillmoor-guide URL count`, start to exit",
                f"<= {TIME_GOAL} x expat with no handlers on the same bytes",
                f"{tool['median_s']:.2f} s = {x:.2f} x ({floor:.2f} s floor)", x, TIME_GOAL, why)
        else:
            rows.append((f"{g}: `quillmoor-guide URL count`, start to exit",
                         f"<= {TIME_GOAL} x expat with no handlers on the same bytes",
                         "not in this run", "-", ""))
        for measure, goal, what in ((FILE, FILE_CORES_GOAL, f"all {cores} cores"),
                                    (parsers_row(1), FILE_ONE_GOAL, "one parser")):
            r = loads.get(g, "plain", measure)
            if g != "medium" or not r:
                continue
            x = r["median_s"] / floor
            add(f"{g}: load from file, {what}", f"<= {goal} x expat with no handlers on the "
                "same bytes", f"{r['median_s']:.3f} s = {x:.2f} x ({floor:.3f} s floor)", x, goal,
                "the handlers' work beside expat's: the texts' lookups, the records' copies, the "
                "memory the kept records take (where a load's time goes)" if measure != FILE else
                "the parts that stay on one thread: cutting the body, the merge, the block's "
                "build and the memory given back at the end (where a load's time goes)")
        ref = loads.get(g, "plain", REFERENCE)
        ours = tool or loads.get(g, "plain", FILE)
        if ref and ours:
            t = ours["median_s"] / ref["median_s"]
            add(f"{g}: ahead of the whole-tree way", f"time <= {REFERENCE_GOAL} x the pugixml "
                "reference's", f"{ours['median_s']:.2f} s = {t:.2f} x, "
                f"{mb_of_kb(ours['peak_rss_kb']):.0f} MB peak, against {ref['median_s']:.2f} s, "
                f"{mb_of_kb(ref['peak_rss_kb']):.0f} MB", t, REFERENCE_GOAL,
                "pugixml parses the file in place, held whole in memory, and checks less than "
                "expat does (where a load's time goes)")
        doc = http["document_bytes"]
        after = http["rss_after_kb"] * 1024 / doc
        trimmed = http["rss_trimmed_kb"] * 1024 / doc
        add(f"{g}: RSS after the load", f"<= {AFTER_GOAL} x document",
            f"{mb_of_kb(http['rss_after_kb']):.0f} MB = {after:.2f} x (after malloc_trim "
            f"{trimmed:.2f} x)", after, AFTER_GOAL,
            f"{fig[f'{g}.bkept']} bytes a kept programme where the goal allows "
            f"{fig[f'{g}.need_bytes']}: most are the programme's own texts"
            + ("; and memory the parsers freed is not yet given back" if fig[f"{g}.unreturned"]
               else "") + " (where a load's memory goes)")
        peak = http["peak_rss_kb"] * 1024 / doc
        add(f"{g}: peak RSS", f"<= {PEAK_GOAL} x document",
            f"{mb_of_kb(http['peak_rss_kb']):.0f} MB = {peak:.2f} x", peak, PEAK_GOAL,
            "the peak is what the load keeps, and the pieces in flight (where a load's memory goes)")

    for g, fmt in (("medium", "gzip"), ("medium", "xz"), ("large", "gzip"), ("large", "xz")):
        for transport in (HTTP, FILE):
            ratio = compressed_ratio(loads, g, fmt, transport)
            if ratio is None:
                continue
            r = loads.get(g, fmt, transport)
            dec = loads.get(g, fmt, DECOMPRESS)["median_s"]
            plain = loads.get(g, "plain", transport)["median_s"]
            add(f"{g} {fmt}: {transport}",
                f"<= {COMPRESSED_GOALS[fmt]} x the larger of its decompression and the plain load",
                f"{r['median_s']:.2f} s = {ratio:.2f} x ({dec:.2f} s decompressing, {plain:.2f} s "
                "plain)", ratio, COMPRESSED_GOALS[fmt],
                f"decompressing and parsing share this machine's {cores} cores (compressed bodies)"
                if fig["parallel"] else
                "decompression runs on the parsing thread, adding its whole cost")

    med, lar = loads.get("medium", "plain", HTTP), loads.get("large", "plain", HTTP)
    if med and lar:
        for what, key in (("time", "median_s"), ("peak memory", "peak_rss_kb"),
                          ("memory after", "rss_after_kb")):
            ratio = (lar[key] / lar["document_bytes"]) / (med[key] / med["document_bytes"])
            add(f"linear growth: {what} per MB, large / medium", f"<= {GROWTH_GOAL}",
                f"{ratio:.2f}", ratio, GROWTH_GOAL, "see the growth table")

    revalidated = revalidated_row(run)
    if revalidated:
        x = float(revalidated["x_file"])
        moved = revalidated["bytes_moved"]
        v = verdict(x, CACHE_GOAL)
        if moved != "0":
            v = f"**missed**: {moved} body bytes moved"
        rows.append(("HTTP cache: a revalidated load",
                     f"0 body bytes moved, <= {CACHE_GOAL} x the file load",
                     f"{moved} bytes moved, {float(revalidated['median_s']):.2f} s = {x:.2f} x", v,
                     "starting the program and asking the server (the HTTP cache)"
                     if "missed" in v else ""))
    first = first_load_ratio(run)
    if first:
        x, first_s, plain_s = first
        add("HTTP cache: the first load, which writes the cache",
            f"<= {FIRST_LOAD_GOAL} x the --no-cache load",
            f"{first_s:.2f} s = {x:.2f} x ({plain_s:.2f} s with --no-cache)", x, FIRST_LOAD_GOAL,
            "writing the body into the cache beside the load (the HTTP cache)")
    served = cached_peak_row(run)
    if served:
        x = float(served["x_file_peak"])
        add("HTTP cache: a load served from the cache, peak RSS",
            f"<= {CACHED_PEAK_GOAL} x the file load's",
            f"{float(served['peak_mib']):.0f} MiB = {x:.2f} x ({served['measure']})", x,
            CACHED_PEAK_GOAL, "the cached body's pieces beside the load's (the HTTP cache)")

    if run.by_cores:
        worst = max(run.by_cores, key=core_peak_ratio)
        x = core_peak_ratio(worst)
        add("medium: peak RSS on 1, 2, 8 and all cores, plain, gzip and xz",
            f"<= {PEAK_GOAL} x document",
            f"at most {mb_of_kb(int(worst['peak_rss_kb'])):.0f} MB = {x:.2f} x "
            f"({worst['format']}, {worst['cores']} cores)", x, PEAK_GOAL,
            "the kept programmes' texts and records alone take most of it (peak memory by cores)")
        failed = [r for r in run.by_cores if r["limited_status"] != "0"]
        rows.append(("medium: loads under `ulimit -v` on every core count",
                     f"{ADDRESS_SPACE_KIB} KiB, plain, gzip and xz",
                     f"{len(run.by_cores) - len(failed)} of {len(run.by_cores)} loads",
                     "met" if not failed else f"**missed**: {len(failed)} failed",
                     "" if not failed else "see peak memory by cores"))

    for r in run.real:
        if not in_real_goal(r):
            continue  # shown in the real guides' table, but no goal is set at its size
        what = f"{r['name']} ({int(r['document_bytes']) / MB:.1f} MB, {r['cpus']} cores)"
        peak, held = real_ratio(r, "peak_above_kb"), real_ratio(r, "held_above_kb")
        add(f"{what}: peak RSS above the process's baseline", f"<= {REAL_PEAK_GOAL} x document",
            f"{int(r['peak_above_kb']) * 1024 / MB:.1f} MB = {peak:.2f} x", peak, REAL_PEAK_GOAL,
            "the pieces in flight, the parsers' buffers and what the parser threads' allocator "
            "caches keep of what they freed (real guides)")
        add(f"{what}: RSS above the baseline after the load", f"<= {REAL_HELD_GOAL} x document",
            f"{int(r['held_above_kb']) * 1024 / MB:.1f} MB = {held:.2f} x", held, REAL_HELD_GOAL,
            "the distinct texts and the records, and what the parser threads' allocator caches "
            "keep of what they freed (real guides)")

    million = loads.get("million", "plain", FILE)
    if million:
        add(f"million: {int(million['channels']):,} channels of one programme each, load from file",
            f"<= {MILLION_GOAL_S} s on {cores} cores", f"{million['median_s']:.2f} s, "
            f"{mb_of_kb(million['peak_rss_kb']):.0f} MB peak", million["median_s"], MILLION_GOAL_S,
            "the load's end runs on one thread and touches fresh memory for each channel, and the "
            "parsers bound the reading (a million channels)")

    rows += query_goals(run)
    return rows


def real_ratio(r, key):
    return int(r[key]) * 1024 / int(r["document_bytes"])


def in_real_goal(r):
    """Whether the real guides' goals are set for a guide of this size."""
    return REAL_GOAL_MB[0] <= round(int(r["document_bytes"]) / MB) <= REAL_GOAL_MB[1]


def core_peak_ratio(r):
    return int(r["peak_rss_kb"]) * 1024 / int(r["document_bytes"])


def revalidated_row(run):
    """quillmoor-bench-cache's row of the load the server answered with 304, or None."""
    return next((r for r in run.cache if r["measure"].startswith("HTTP, revalidated")), None)


def first_load_ratio(run):
    """The first HTTP load's median over the --no-cache load's, with both; None when not run."""
    first = next((r for r in run.cache if r["measure"] == "HTTP, first load"), None)
    plain = next((r for r in run.cache if r["measure"] == "HTTP, --no-cache"), None)
    if not first or not plain:
        return None
    first_s, plain_s = float(first["median_s"]), float(plain["median_s"])
    return first_s / plain_s, first_s, plain_s


def cached_peak_row(run):
    """The row served from the cache with the highest peak over the file load's, or None."""
    served = [r for r in run.cache if r["source"].startswith("cache") and "x_file_peak" in r]
    return max(served, key=lambda r: float(r["x_file_peak"])) if served else None


def query_goals(run):
    q = run.q
    rows = []
    channels = run.channels_queried()
    sizes = run.store_sizes()

    def flat(kind):
        """Growth of a query's time from the loaded store to the largest one."""
        pts = [(s, ns(q[f"BM_{kind}/store:{s}"])) for s in sizes if f"BM_{kind}/store:{s}" in q]
        times = dict(pts)
        largest = max(times)
        base = times.get(channels) or times[min(s for s in times if s > 0)]
        growth = times[largest] / base
        text = ", ".join(f"{human_ns(t)} at {s:,}" for s, t in pts)
        text += f" ({largest:,} / {channels:,} entries: {growth:.2f} x)"
        return text, growth

    target = f"no growth from the loaded store to 10 x its size (within {QUERY_FLAT} x)"
    if sizes:
        for goal, kind in (("snapshot O(1) whatever the store holds", "Snapshot"),
                           ("getEpgWithId: a hash probe", "GetEpgWithId"),
                           ("a page reads at most 20 entries", "Page")):
            text, growth = flat(kind)
            allocs = q.get(f"BM_Page/store:{channels}")
            if kind == "Page" and allocs:
                text += f"; {allocs['allocs']:.0f} allocations a page"
            v = verdict(growth, QUERY_FLAT)
            rows.append((goal, target, text, v, "(queries)" if "missed" in v else ""))
        per = [(s, q.get(f"BM_SearchNone/store:{s}")) for s in sizes if s >= channels]
        per = [(s, b["per_channel"] * 1e9, b["allocs"]) for s, b in per if b]
        if len(per) >= 2:
            growth = per[-1][1] / per[0][1]
            allocs = {p[2] for p in per}
            text = ", ".join(f"{t:.0f} ns a channel at {s:,}" for s, t, _ in per)
            text += f"; allocations a call: {', '.join(str(int(x)) for x in sorted(allocs))}"
            if exceeds(growth, QUERY_FLAT):
                v = f"**missed**: the time a channel grows {growth:.2f} x"
            elif len(allocs) > 1:
                v = "**missed**: allocations grow with the store"
            else:
                v = "met"
            rows.append(("search linear in channels, no allocation per channel",
                         "same time a channel and same allocations at 1 x and 10 x the loaded store",
                         text, v, "(queries)" if "missed" in v else ""))
    put_row = maps_put_row(q, channels)
    if put_row:
        rows.append(put_row)
    for name, label in (("getEpgWithId", "getEpgWithId"), ("getCurrentEPGById", "getCurrentEPGById"),
                        ("page", "getEPGListWithPaging"),
                        ("searchOnePercent", "getEpgListWithSearch, 1 % match"),
                        ("searchNone", "getEpgListWithSearch, no match")):
        b = q.get(f"BM_Script/{name}/manual_time")
        if not b:
            continue
        t, t0, parse = b["round_trip_us"] * 1e3, b["noop_round_trip_us"] * 1e3, b["parse_us"] * 1e3
        x = b["x_noop_and_parse"]
        v = verdict(x, SCRIPT_GOAL)
        rows.append((f"from JavaScript: {label}",
                     f"<= {SCRIPT_GOAL} x the no-op round trip + JSON.parse of the same answer",
                     f"{human_ns(t)} = {x:.2f} x ({human_ns(t0)} no-op + {human_ns(parse)} "
                     "JSON.parse)", v,
                     "running the query, writing the answer's JSON text and handing it over "
                     "(queries)"
                     if "missed" in v else ""))
    if len(run.per_trip) == 2:
        ratio = run.per_trip["free"] / run.per_trip["pinned"]
        v = verdict(ratio, PINNED_GOAL)
        rows.append(("no-op round trip, threads not pinned",
                     f"<= {PINNED_GOAL} x the same bundle pinned to one CPU",
                     f"{human_ns(run.per_trip['free'])} free, {human_ns(run.per_trip['pinned'])} "
                     f"pinned = {ratio:.2f} x", v,
                     "a hand-off wakes a thread on another CPU (queries)" if "missed" in v else ""))
    return rows


def maps_put_row(q, channels):
    """The goals row of channel maps put into the store, or None when the run lacks them. The goal
    holds the store's change (what the module's change does) to the same maps held as they are."""
    held = q.get(f"BM_PutMapsHeld/store:{channels}")
    change = q.get(f"BM_PutMapsChange/store:{channels}")
    if not held or not held.get("per_channel") or not change or not change.get("per_channel"):
        return None
    base = held["per_channel"]
    x = change["per_channel"] / base
    text = (f"{human_ns(change['per_channel'] * 1e9)} a channel through a change = {x:.2f} x "
            f"({human_ns(base * 1e9)} held as a map)")
    if change.get("locked_per_channel"):
        text += f", {human_ns(change['locked_per_channel'] * 1e9)} of it under the lock"
    for name, how in (("BM_PutMapsTogether", "in one store put"), ("BM_PutMaps", "one by one")):
        b = q.get(f"{name}/store:{channels}")
        if b and b.get("per_channel"):
            text += f"; {human_ns(b['per_channel'] * 1e9)} {how} = {b['per_channel'] / base:.2f} x"
    blocks = q.get(f"BM_PutMaps/store:{channels}", {}).get("block_bytes")
    if blocks:
        text += f" ({blocks / 1024:.1f} KiB of block a channel)"
    v = verdict(x, PUT_GOAL)
    return ("channel maps put into the store, held as blocks",
            f"<= {PUT_GOAL} x the same maps held as they are", text, v,
            "each channel's titles, descriptions and times are copied into its block, where a map "
            "held as it is costs one reference (queries)" if "missed" in v else "")


# --- the page ---

def plot(loads, docs, results):
    points = []
    for name in GUIDES:
        http = loads.get(name, "plain", HTTP)
        expat = loads.get(name, "plain", EXPAT)
        if not http or not expat:
            continue
        tool = loads.get(name, "plain", TOOL)
        doc = http["document_bytes"] / MB
        points.append((doc, http["median_s"], expat["median_s"], mb_of_kb(http["peak_rss_kb"]),
                       mb_of_kb(http["rss_after_kb"]), tool["median_s"] if tool else float("nan")))
    dat = os.path.join(results, "growth.dat")
    with open(dat, "w", encoding="utf-8") as f:
        f.write("# document_MB load_s expat_s peak_MB after_MB tool_s\n")
        for p in points:
            f.write(" ".join(f"{x:.4f}" for x in p) + "\n")
    png = os.path.join(docs, "benchmarks.png")
    tool_line = ""
    if any(p[5] == p[5] for p in points):  # some tool time is a number
        tool_line = (f", \\\n     '{dat}' using 1:6 with linespoints lw 2 pt 9 "
                     "title 'quillmoor-guide count, start to exit'")
    script = f"""
set terminal pngcairo size 1200,520 font ',11'
set output '{png}'
set multiplot layout 1,2 title 'Guide load against the document size'
set grid
set key top left
set xlabel 'document size (MB)'
set ylabel 'seconds'
set title 'Load time'
plot '{dat}' using 1:2 with linespoints lw 2 pt 7 title 'load over HTTP', \\
     '{dat}' using 1:3 with linespoints lw 2 pt 5 title 'expat floor (no handlers)', \\
     '{dat}' using 1:($3*{TIME_GOAL}) with lines dt 2 lc rgb 'gray40' title 'goal: {TIME_GOAL} x floor'{tool_line}
set ylabel 'MB'
set title 'Memory (load over HTTP)'
plot '{dat}' using 1:4 with linespoints lw 4 pt 7 ps 1.5 title 'peak RSS', \\
     '{dat}' using 1:5 with linespoints lw 1.5 dt 2 pt 5 lc rgb 'black' title 'RSS after the load', \\
     '{dat}' using 1:($1*{PEAK_GOAL}) with lines dt 2 lc rgb 'gray40' title 'goal for peak: {PEAK_GOAL} x document', \\
     '{dat}' using 1:($1*{AFTER_GOAL}) with lines dt 3 lc rgb 'gray60' title 'goal after: {AFTER_GOAL} x document'
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def render(run, notes=None):
    """The page's Markdown. notes: the explanation's template text, or None."""
    loads, machine, samples, q, context = run.loads, run.machine, run.samples, run.q, run.context
    fig = figures(run)
    out = []
    w = out.append
    w("# Benchmarks\n")
    w(f"Written by `scripts/bench` on {machine.get('date')} at commit {machine.get('commit')}; run it "
      "again to refresh this page and the plot. Guides come from `quillmoor-guide-gen` (seeded, "
      "15 % of each channel's span before \"now\", 30 % non-ASCII names) and are loaded with the "
      "clock pinned at that \"now\", so about 85 % of the programmes are kept. MB are 10^6 bytes; "
      "every figure is the median of the runs. Every figure on this page, in the tables and in the "
      "text, comes from this one run.\n")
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
          "work may have shared the machine, and timings move with it; memory does not) |")
    w("")

    w("## Goals\n")
    w("| goal | target | measured | verdict | why, when missed |\n|---|---|---|---|---|")
    for g in goals(run, fig):
        w("| " + " | ".join(g) + " |")
    w("\nThe names in brackets are the sections of the explanation below the tables.\n")

    parser_table(run, w)

    w("## Loads\n")
    text = ("`quillmoor-bench-load`, every measure in a process of its own, all files in one run. "
            "\"x expat\" is the time over expat with no handlers on the same bytes (for a compressed "
            "file that floor includes decompressing it); \"x plain\" the time over the same "
            "transport's load of the plain file. ")
    if fig["parallel"]:
        text += "A load uses as many parsers as the machine has cores unless its row names a number. "
    if any(r["measure"] == TOOL for r in loads.rows):
        text += ("\"quillmoor-guide count\" is that program on the file URL, timed from its start to "
                 "its exit. ")
    text += ("Memory ratios are to the uncompressed document. \"after\" is VmRSS when the load "
             "ended; \"trimmed\" after malloc_trim(0); B/kept is the trimmed RSS above the "
             "process's own baseline per kept programme. The pugixml row is the whole-tree reference "
             "(`quillmoor-bench-pugixml`), timed from opening the file to its grouped records.\n")
    w(text)
    w("| guide | format | document MB | measure | seconds | x expat | x plain | peak MB (x doc) | "
      "after MB (x doc) | trimmed MB (x doc) | kept programmes | B/kept |")
    w("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in loads.rows:
        doc = r["document_bytes"]
        name = guide_name(r["file"])

        def mem(key):
            if not r[key]:
                return "-"
            return f"{mb_of_kb(r[key]):.1f} ({r[key] * 1024 / doc:.2f})"

        cells = [f"{name} ({SIZES.get(name, '')})", r["format"], f"{doc / MB:.1f}", r["measure"],
                 f"{r['median_s']:.3f}", fmt_ratio(r["x_expat"]), fmt_ratio(r["x_plain_load"]),
                 mem("peak_rss_kb")]
        if r["measure"].startswith("load"):
            cells += [mem("rss_after_kb"), mem("rss_trimmed_kb"), f"{int(r['programmes']):,}",
                      f"{r['bytes_per_programme']:.0f}"]
        elif r["measure"] == REFERENCE:
            cells += ["-", "-", f"{int(r['programmes']):,}", "-"]
        else:
            cells += ["-"] * 4
        w("| " + " | ".join(cells) + " |")
    w("")

    w("## Growth\n")
    small = loads.get("small", "plain", HTTP)
    if small:
        w(f"The small guide's memory ratios are mostly the process's own baseline "
          f"({mb_of_kb(small['base_rss_kb']):.1f} MB before any guide), which the larger guides "
          "share out over more programmes.\n")
    w("![load time and memory against the document size](benchmarks.png)\n")
    w("| guide | document MB | load s/MB (HTTP) | expat s/MB | peak RSS / document | "
      "RSS after / document |")
    w("|---|---:|---:|---:|---:|---:|")
    for name in GUIDES:
        h = loads.get(name, "plain", HTTP)
        e = loads.get(name, "plain", EXPAT)
        if not h or not e:
            continue
        doc = h["document_bytes"]
        w(f"| {name} ({SIZES[name]}) | {doc / MB:.1f} | {h['median_s'] / doc * MB * 1000:.2f} ms | "
          f"{e['median_s'] / doc * MB * 1000:.2f} ms | {h['peak_rss_kb'] * 1024 / doc:.2f} | "
          f"{h['rss_after_kb'] * 1024 / doc:.2f} |")
    w("")

    if run.by_cores:
        cores_table(run, w)
    if run.cache:
        cache_table(run, w)
    if run.real:
        real_table(run, w)
    if q:
        query_tables(run, w)
    if notes:
        w(fill(notes, fig))
    return "\n".join(out)


def parser_table(run, w):
    """The loads of each plain guide with 1, 2 and 4 parsers, beside the default and the tool."""
    loads = run.loads
    cores = run.cores
    names = [n for n in GUIDES if any(loads.get(n, "plain", parsers_row(p)) for p in PARSER_COUNTS)]
    if not names:
        return
    w("## Parsers\n")
    text = (f"Loads from a file with 1, 2 and 4 parsers. This machine has {cores} cores; a load "
            f"uses as many parsers as there are cores ({cores}) unless told otherwise. ")
    if cores and cores < 4:
        text += (f"With {cores} cores, 4 parsers cannot all run at once: the 4-parser rows show "
                 "what the extra threads cost here, not what 4 cores would give. ")
    elif cores:
        text += "With 4 cores or more, the 4-parser rows show what 4 cores give. "
    text += ("\"x 1 parser\" is the one-parser load's time over the row's (how many times faster); "
             "\"quillmoor-guide count\" is the whole program, from its start to its exit.\n")
    w(text)
    w("| guide | document MB | parsers | seconds | x expat | x 1 parser | peak MB |")
    w("|---|---:|---|---:|---:|---:|---:|")
    for name in names:
        one = loads.get(name, "plain", parsers_row(1))
        rows = [(str(p), loads.get(name, "plain", parsers_row(p))) for p in PARSER_COUNTS]
        rows.append((f"as many as the cores ({cores})", loads.get(name, "plain", FILE)))
        rows.append((f"`quillmoor-guide count` ({cores})", loads.get(name, "plain", TOOL)))
        for label, r in rows:
            if not r:
                continue
            speed = f"{one['median_s'] / r['median_s']:.2f}" if one else "-"
            w(f"| {name} ({SIZES.get(name, '')}) | {r['document_bytes'] / MB:.1f} | {label} | "
              f"{r['median_s']:.3f} | {fmt_ratio(r['x_expat'])} | {speed} | "
              f"{mb_of_kb(r['peak_rss_kb']):.1f} |")
    w("")


def cores_table(run, w):
    """The medium guide's peak memory by cores and format (bench/load/peak_by_cores.py)."""
    rows = run.by_cores
    w("## Peak memory by cores\n")
    w("`quillmoor-guide FILE count` on the medium guide, plain, gzip and xz, pinned to the first 1, "
      "2, 8 and all of the machine's CPUs (as `taskset` does), each the median of "
      f"{rows[0]['runs']} runs; then once more under an address-space limit of "
      f"{ADDRESS_SPACE_KIB} KiB (as `ulimit -v` sets it). Peak RSS is the program's own, from its "
      "start to its exit, over the uncompressed document.\n")
    w(f"| cores | format | peak MB | x document | seconds | under ulimit -v {ADDRESS_SPACE_KIB} |")
    w("|---:|---|---:|---:|---:|---|")
    for r in rows:
        limited = "loads" if r["limited_status"] == "0" else (
            f"fails ({r['limited_status']}): {r['limited_error']}")
        w(f"| {r['cores']} | {r['format']} | {mb_of_kb(int(r['peak_rss_kb'])):.1f} | "
          f"{core_peak_ratio(r):.2f} | {float(r['median_s']):.3f} | {limited} |")
    w("")


def real_table(run, w):
    """Memory on guides like the ones users load (bench/realistic/real_guides.py)."""
    rows = run.real
    w("## Real guides\n")
    w("The load from a file (`quillmoor-bench-load`) on guides that repeat their texts as real ones "
      "do, pinned to 2 CPUs and to all of them, each the median of "
      f"{rows[0]['runs']} runs with the clock inside the guide: \"repeating\" is generated with "
      "`--repeat-shows` (each channel's day of slots aired every day with its shows' titles and, "
      "but for half of the airings, their descriptions), \"sample\" the samples' 30 MB guide and "
      "\"sample 8 MB\" their 8 MB guide, below the sizes the goals are set for. Peak and held "
      "(after the load and malloc_trim) are above the baseline of the load's process once it has "
      "loaded a guide of one programme, its channel's id and name not ASCII (`--warm-baseline`: "
      "the loader's code paged in, its parser threads started); the \"first load\" figures are above the baseline of a process that has "
      "loaded nothing yet, and count that code too. The tool's peak is `quillmoor-guide FILE "
      "count`'s above its peak on a guide of one programme. \"distinct\" is the share of the title "
      "and description bytes that are distinct texts (bench/realistic/text_repetition.py).\n")
    w("| guide | cores | document MB | titles distinct | descriptions distinct | kept | peak MB | "
      "x doc | held MB | x doc | first load: peak MB | x doc | held MB | x doc | tool's peak MB | "
      "x doc | seconds |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        first = [f"{int(r[k]) * 1024 / MB:.1f} | {real_ratio(r, k):.2f}" if r.get(k) else "- | -"
                 for k in ("first_peak_above_kb", "first_held_above_kb")]
        w(f"| {r['name']} | {r['cpus']} | {int(r['document_bytes']) / MB:.1f} | "
          f"{float(r['title_distinct']) * 100:.0f} % | {float(r['desc_distinct']) * 100:.0f} % | "
          f"{int(r['programmes_kept']):,} | {int(r['peak_above_kb']) * 1024 / MB:.1f} | "
          f"{real_ratio(r, 'peak_above_kb'):.2f} | {int(r['held_above_kb']) * 1024 / MB:.1f} | "
          f"{real_ratio(r, 'held_above_kb'):.2f} | {first[0]} | {first[1]} | "
          f"{int(r['tool_peak_above_kb']) * 1024 / MB:.1f} | "
          f"{real_ratio(r, 'tool_peak_above_kb'):.2f} | {float(r['median_s']):.3f} |")
    w("")


def cache_table(run, w):
    """quillmoor-bench-cache's rows: one guide loaded again and again by quillmoor-guide."""
    rows = run.cache
    w("## The HTTP cache\n")
    w(f"`quillmoor-bench-cache` on `{guide_name(rows[0]['file'])}`: `quillmoor-guide URL count` "
      "timed from its start to its exit, one run of each row in each round, side by side; the cache "
      "is a folder of the benchmark's own, emptied at the start of each round. \"x file\" is the "
      "row's time over the file load's. Where the body came from and the body bytes moved are "
      "what `quillmoor-guide URL check --json` reported in a run of each row after the rounds.\n")
    # Runs before the peak was measured have no peak columns.
    peaks = all("peak_mib" in r for r in rows)
    if peaks:
        w("\"peak MiB\" is the program's peak resident memory (median), \"x peak\" its ratio to the "
          "file load's.\n")
        w("| row | runs | median s | best s | x file | peak MiB | x peak | body from | body bytes moved |")
        w("|---|---:|---:|---:|---:|---:|---:|---|---:|")
    else:
        w("| row | runs | median s | best s | x file | body from | body bytes moved |")
        w("|---|---:|---:|---:|---:|---|---:|")
    for r in rows:
        moved = f"{int(r['bytes_moved']):,}" if r["bytes_moved"].isdigit() else r["bytes_moved"]
        peak = (f" {float(r['peak_mib']):.1f} | {float(r['x_file_peak']):.3f} |" if peaks else "")
        w(f"| {r['measure']} | {r['runs']} | {float(r['median_s']):.3f} | "
          f"{float(r['best_s']):.3f} | {float(r['x_file']):.3f} |{peak} {r['source']} | {moved} |")
    revalidated = revalidated_row(run)
    if revalidated:
        x = float(revalidated["x_file"])
        w(f"\nGoal: a revalidated load moves 0 body bytes and takes at most {CACHE_GOAL} x the file "
          f"load: {revalidated['bytes_moved']} bytes moved, {x:.3f} x (see the goals).")
    first = first_load_ratio(run)
    if first:
        w(f"\nGoal: the first load, which writes the cache, takes at most {FIRST_LOAD_GOAL} x the "
          f"--no-cache load: {first[0]:.3f} x.")
    served = cached_peak_row(run)
    if served:
        w(f"\nGoal: a load served from the cache peaks at most {CACHED_PEAK_GOAL} x the file "
          f"load: {float(served['x_file_peak']):.3f} x at most ({served['measure']}).")
    w("")


def query_tables(run, w):
    q, context = run.q, run.context
    channels = run.channels_queried()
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
      "or callback) that answers with nothing, and right before a batch of 50 JSON.parse calls on "
      "the same answer's text; the ratios are the batches' times (a callback method is awaited "
      "through a Promise wrapper). \"answer's text\" is the time the host takes to write the "
      "answer's JSON text (UTF-16, what the engine's JSON reader is handed), measured natively.\n")
    w("| method | round trip | no-op round trip | ratio | JSON.parse of the answer | x (no-op + parse) "
      "| answer's text |\n|---|---:|---:|---:|---:|---:|---:|")
    for name, label in (("getEpgWithId", "getEpgWithId"), ("getCurrentEPGById", "getCurrentEPGById"),
                        ("getCount", "getCount (callback)"), ("getCountPromise", "getCountPromise"),
                        ("page", "getEPGListWithPaging"),
                        ("searchOnePercent", "getEpgListWithSearch, 1 % match"),
                        ("searchNone", "getEpgListWithSearch, no match")):
        b = q.get(f"BM_Script/{name}/manual_time")
        if not b:
            continue
        text = q.get(f"BM_AnswerText/{name}")
        w(f"| {label} | {human_ns(b['round_trip_us'] * 1e3)} | "
          f"{human_ns(b['noop_round_trip_us'] * 1e3)} | {b['x_noop']:.2f} | "
          f"{human_ns(b.get('parse_us', 0) * 1e3)} | {b.get('x_noop_and_parse', 0):.2f} | "
          f"{human_ns(ns(text)) if text else '-'} |")
    w("")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--docs", required=True)
    ap.add_argument("--notes", help="the explanation's template (bench/report/analysis.md)")
    ap.add_argument("--no-plot", action="store_true", help="write the page without the plot")
    a = ap.parse_args()

    run = Run(a.results)
    notes = None
    if a.notes:
        with open(a.notes, encoding="utf-8") as f:
            notes = f.read()
    try:
        page = render(run, notes)
    except TemplateError as e:
        print(f"write_report.py: {a.notes}: {e}", file=sys.stderr)
        return 1
    os.makedirs(a.docs, exist_ok=True)
    if not a.no_plot:
        plot(run.loads, a.docs, a.results)
    with open(os.path.join(a.docs, "benchmarks.md"), "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
