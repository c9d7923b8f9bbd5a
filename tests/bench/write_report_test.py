#!/usr/bin/env python3
"""Tests of bench/report/write_report.py on a results folder made here: the page's text quotes the
run's own figures, agrees with the goals table, leaves out what the run did not measure, and the
template quotes no figure of its own.

usage: write_report_test.py REPORT_DIR   (the folder holding write_report.py and analysis.md)
"""
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

REPORT_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "bench", "report")
SCRIPT = os.path.join(REPORT_DIR, "write_report.py")
TEMPLATE = os.path.join(REPORT_DIR, "analysis.md")

spec = importlib.util.spec_from_file_location("write_report", SCRIPT)
wr = importlib.util.module_from_spec(spec)
spec.loader.exec_module(wr)

COLUMNS = ["file", "format", "measure", "runs", "file_bytes", "document_bytes", "median_s", "best_s",
           "x_expat", "x_plain_load", "peak_rss_kb", "rss_after_kb", "rss_trimmed_kb",
           "base_rss_kb", "channels", "programmes", "bytes_per_programme"]
MEDIUM_DOC, LARGE_DOC = 150e6, 750e6
BASE = 6.5e6


def kb(bytes_):
    return bytes_ / 1024


def guide_rows(name, doc, fmt, seconds, memory):
    """Rows of one file: seconds by measure, memory by load measure as (peak, after, trimmed,
    programmes) in bytes."""
    path = f"/data/{name}-now1781000000.xml" + {"plain": "", "gzip": ".gz", "xz": ".xz"}[fmt]
    expat = seconds[wr.EXPAT]
    rows = []
    for measure, s in seconds.items():
        r = dict.fromkeys(COLUMNS, 0)
        r.update(file=path, format=fmt, measure=measure, runs=3, file_bytes=doc,
                 document_bytes=doc, median_s=s, best_s=s, x_expat=s / expat)
        if measure in memory:
            peak, after, trimmed, kept = memory[measure]
            r.update(peak_rss_kb=kb(peak), rss_after_kb=kb(after), rss_trimmed_kb=kb(trimmed),
                     base_rss_kb=kb(BASE), channels=2000, programmes=kept,
                     bytes_per_programme=(trimmed - BASE) / kept if kept else 0)
        else:
            r.update(peak_rss_kb=kb(4e6))
        rows.append(r)
    return rows


def plain_guide(name, doc, expat, http, file, parsers, tool, memory):
    seconds = {wr.READ: expat / 20, wr.EXPAT: expat, wr.HTTP: http, wr.FILE: file}
    for n, s in parsers.items():
        seconds[wr.parsers_row(n)] = s
    seconds[wr.TOOL] = tool
    loads = {m: memory for m in seconds if m.startswith("load")}
    rows = guide_rows(name, doc, "plain", seconds, loads)
    for r in rows:
        if r["measure"] == wr.TOOL:
            r["peak_rss_kb"] = kb(memory[0] + 2e6)
    return rows


def packed_guide(name, doc, fmt, decompress, http, file, plain_http, plain_file, memory):
    seconds = {wr.READ: 0.01, wr.DECOMPRESS: decompress, wr.EXPAT: decompress + 1.0, wr.HTTP: http,
               wr.FILE: file}
    rows = guide_rows(name, doc, fmt, seconds, {wr.HTTP: memory, wr.FILE: memory})
    for r in rows:
        if r["measure"] == wr.HTTP:
            r["x_plain_load"] = http / plain_http
        if r["measure"] == wr.FILE:
            r["x_plain_load"] = file / plain_file
    return rows


def reference(name, doc, seconds, peak, kept):
    r = dict.fromkeys(COLUMNS, 0)
    r.update(file=f"/data/{name}-now1781000000.xml", format="plain", measure=wr.REFERENCE,
             runs=3, file_bytes=doc, document_bytes=doc, median_s=seconds, best_s=seconds,
             peak_rss_kb=kb(peak), channels=2000, programmes=kept)
    return r


def standard_rows():
    medium_memory = (110e6, 105e6, 104e6, 300_000)
    large_memory = (480e6, 470e6, 465e6, 1_500_000)
    rows = plain_guide("small", 6.5e6, 0.04, 0.03, 0.03, {1: 0.05, 2: 0.03, 4: 0.035}, 0.06,
                       (14e6, 14e6, 13.8e6, 13_000))
    rows += plain_guide("medium", MEDIUM_DOC, 1.00, 0.70, 0.65, {1: 1.30, 2: 0.75, 4: 0.80}, 0.93,
                        medium_memory)
    rows += plain_guide("large", LARGE_DOC, 5.00, 3.50, 3.30, {1: 6.50, 2: 3.80, 4: 4.00}, 4.50,
                        large_memory)
    rows += packed_guide("medium", MEDIUM_DOC, "gzip", 0.30, 0.75, 0.70, 0.70, 0.65, medium_memory)
    rows += packed_guide("medium", MEDIUM_DOC, "xz", 0.85, 1.10, 1.05, 0.70, 0.65, medium_memory)
    rows += packed_guide("large", LARGE_DOC, "gzip", 1.50, 3.70, 3.60, 3.50, 3.30, large_memory)
    rows.append(reference("medium", MEDIUM_DOC, 0.60, 500e6, 300_000))
    return rows


def bench(name, ns, **counters):
    b = {"name": name, "run_name": name, "run_type": "aggregate", "aggregate_name": "median",
         "real_time": ns, "time_unit": "ns"}
    b.update(counters)
    return b


def queries():
    benchmarks = []
    for s in (0, 200, 2000, 20000):
        benchmarks.append(bench(f"BM_Snapshot/store:{s}", 25 + s / 20000, allocs=0))
        benchmarks.append(bench(f"BM_GetEpgWithId/store:{s}", 250, allocs=1))
        benchmarks.append(bench(f"BM_Page/store:{s}", 11000, allocs=56))
        benchmarks.append(bench(f"BM_SearchNone/store:{s}", 133 * s, allocs=2,
                                per_channel=133e-9 if s else 0))
        benchmarks.append(bench(f"BM_SearchOnePercent/store:{s}", 140 * s, allocs=2,
                                per_channel=140e-9 if s else 0))
    benchmarks.append(bench("BM_PutMaps/store:2000", 16e6, per_channel=8e-6, block_bytes=40960))
    benchmarks.append(bench("BM_PutMapsHeld/store:2000", 440e3, per_channel=220e-9))
    benchmarks.append(bench("BM_PutMapsTogether/store:2000", 14e6, per_channel=7e-6))
    benchmarks.append(bench("BM_PutMapsChange/store:2000", 15e6, per_channel=7.5e-6,
                            locked_per_channel=300e-9))
    for name, trip, noop, parse in (("getEpgWithId", 80, 6, 50), ("getCurrentEPGById", 9, 6, 2),
                                    ("page", 40, 6, 25), ("searchOnePercent", 60, 6, 40),
                                    ("searchNone", 30, 6, 0.1)):
        benchmarks.append(bench(f"BM_Script/{name}/manual_time", trip * 1e3, round_trip_us=trip,
                                noop_round_trip_us=noop, parse_us=parse, x_noop=trip / noop,
                                x_noop_and_parse=trip / (noop + parse)))
    for name, ns, units in (("getEpgWithId", 8800, 46396), ("page", 4300, 14868),
                            ("searchOnePercent", 6000, 11776)):
        benchmarks.append(bench(f"BM_AnswerText/{name}", ns, units=units))
    context = {"channels": "2000", "search_one_percent": "news (20 names)",
               "getEpgWithId_channel": "c0042.example (151 programmes)"}
    return {"context": context, "benchmarks": benchmarks}


def cache_rows(revalidated_s=0.95, revalidated_moved="0", first_s=1.10, fresh_peak=None):
    """quillmoor-bench-cache's rows against a 0.93 s file load; with `fresh_peak`, the peak
    columns too (the file load's peak 100 MiB, every other row's 105 but the fresh entry's)."""
    rows = [("file URL", 0.93, "file", "-"), ("HTTP, first load", first_s, "network", "150000000"),
            ("HTTP, revalidated (304)", revalidated_s, "cache, revalidated", revalidated_moved),
            ("HTTP, fresh entry", 0.92, "cache", "0"), ("HTTP, --no-cache", 1.05, "network",
                                                         "150000000")]
    out = [{"file": "/data/medium-now1781000000.xml", "measure": m, "runs": "3",
            "median_s": f"{s:.4f}", "best_s": f"{s:.4f}", "x_file": f"{s / 0.93:.3f}",
            "source": src, "bytes_moved": moved} for m, s, src, moved in rows]
    if fresh_peak is not None:
        for r in out:
            peak = 100.0 if r["measure"] == "file URL" else (
                fresh_peak if r["measure"] == "HTTP, fresh entry" else 105.0)
            r["peak_mib"], r["x_file_peak"] = f"{peak:.1f}", f"{peak / 100.0:.3f}"
    return out


CACHE_COLUMNS = ["file", "measure", "runs", "median_s", "best_s", "x_file", "source", "bytes_moved"]
CORES_COLUMNS = ["cores", "file", "format", "document_bytes", "runs", "peak_rss_kb", "median_s",
                 "limited_status", "limited_error"]


def cores_rows(peak_mb=80, failing=None):
    """peak_by_cores.py's rows of the medium guide: `peak_mb` everywhere, the xz load on 2 cores
    1 MB more; `failing` (cores, format) ends with status 134 under the address-space limit."""
    rows = []
    for cores in (1, 2, 8, 16):
        for fmt, ext in (("plain", ""), ("gzip", ".gz"), ("xz", ".xz")):
            peak = peak_mb + (1 if (cores, fmt) == (2, "xz") else 0)
            bad = failing == (cores, fmt)
            rows.append({"cores": str(cores), "file": "/data/medium-now1781000000.xml" + ext,
                         "format": fmt, "document_bytes": str(int(MEDIUM_DOC)), "runs": "3",
                         "peak_rss_kb": str(int(kb(peak * 1e6))), "median_s": "0.500",
                         "limited_status": "134" if bad else "0",
                         "limited_error": "terminate called after std::bad_alloc" if bad else ""})
    return rows


REAL_COLUMNS = ["name", "file", "cpus", "runs", "document_bytes", "programmes_kept",
                "title_distinct", "desc_distinct", "texts_distinct", "peak_above_kb",
                "held_above_kb", "first_peak_above_kb", "first_held_above_kb",
                "tool_peak_above_kb", "median_s"]


def real_row(name, cpus, peak_mb, held_mb, document_mb=25):
    """real_guides.py's row of a guide (25 MB unless told); its first load takes 2 MB more."""
    return {"name": name, "file": name + ".xml", "cpus": str(cpus), "runs": "3",
            "document_bytes": str(int(document_mb * 1e6)), "programmes_kept": "50000",
            "title_distinct": "0.113", "desc_distinct": "0.619", "texts_distinct": "0.574",
            "peak_above_kb": str(int(kb(peak_mb * 1e6))), "held_above_kb": str(int(kb(held_mb * 1e6))),
            "first_peak_above_kb": str(int(kb((peak_mb + 2) * 1e6))),
            "first_held_above_kb": str(int(kb((held_mb + 2) * 1e6))),
            "tool_peak_above_kb": str(int(kb(peak_mb * 1e6))), "median_s": "0.100"}


class ResultsFolder:
    """A results folder as scripts/bench writes it, with rows that a test may change."""

    def __init__(self, rows=None, cores=2, cache=None, by_cores=None, real=None):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name
        rows = standard_rows() if rows is None else rows
        with open(os.path.join(self.path, "load.tsv"), "w", encoding="utf-8") as f:
            f.write("\t".join(COLUMNS) + "\n")
            for r in rows:
                f.write("\t".join(str(r[c]) for c in COLUMNS) + "\n")
        with open(os.path.join(self.path, "queries.json"), "w", encoding="utf-8") as f:
            json.dump(queries(), f)
        if cache is not None:
            with open(os.path.join(self.path, "cache.tsv"), "w", encoding="utf-8") as f:
                columns = CACHE_COLUMNS + [c for c in cache[0] if c not in CACHE_COLUMNS]
                f.write("\t".join(columns) + "\n")
                for r in cache:
                    f.write("\t".join(r[c] for c in columns) + "\n")
        if by_cores is not None:
            with open(os.path.join(self.path, "cores.tsv"), "w", encoding="utf-8") as f:
                f.write("\t".join(CORES_COLUMNS) + "\n")
                for r in by_cores:
                    f.write("\t".join(r[c] for c in CORES_COLUMNS) + "\n")
        if real is not None:
            with open(os.path.join(self.path, "real.tsv"), "w", encoding="utf-8") as f:
                f.write("\t".join(REAL_COLUMNS) + "\n")
                for r in real:
                    f.write("\t".join(r[c] for c in REAL_COLUMNS) + "\n")
        for mode, seconds in (("free", 9e-6), ("pinned", 6e-6)):
            with open(os.path.join(self.path, f"roundtrip-{mode}.json"), "w", encoding="utf-8") as f:
                json.dump({"benchmarks": [bench("BM_RoundTripInScript/real_time", 1,
                                                 per_round_trip=seconds)]},
                          f)
        with open(os.path.join(self.path, "machine.txt"), "w", encoding="utf-8") as f:
            f.write(f"cpu=Test CPU\ncores={cores}\nmemory=8.0 GiB\ndate=2026-12-14 22:00 UTC\n"
                    "commit=abc1234\n")
        with open(os.path.join(self.path, "loadavg.txt"), "w", encoding="utf-8") as f:
            f.write("1.5\n2.0\n")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.dir.cleanup()


def page_of(rows=None, cores=2, cache=None, by_cores=None, real=None):
    """The page write_report.py makes of a results folder with these rows and cores."""
    with ResultsFolder(rows, cores, cache, by_cores, real) as folder, \
            open(TEMPLATE, encoding="utf-8") as f:
        return wr.render(wr.Run(folder.path), f.read())


def goal_row(page, goal):
    for line in page.splitlines():
        if line.startswith(f"| {goal} |"):
            return line
    raise AssertionError(f"no goal row {goal!r}")


class PageFromTheRun(unittest.TestCase):
    def test_the_text_quotes_the_runs_figures_and_agrees_with_the_goals(self):
        page = page_of()
        for leftover in ("${", "{if ", "{unless "):
            self.assertNotIn(leftover, page)
        # The tool: 0.93 s over a 1.00 s floor misses 0.7 x by 33 %, in the table and the text.
        self.assertIn("**missed** by 33 %", goal_row(page, "medium: `quillmoor-guide URL count`, "
                                                          "start to exit"))
        self.assertIn("takes 0.93 s on the medium guide, 0.93 x the floor", page)
        self.assertIn("and it misses the goal by 33 %", page)
        # 1.30 s on one parser split over 2 cores is 0.65 x: the one-thread part is the cause.
        self.assertIn("The split alone would bring it within the goal (0.65 x the floor", page)
        self.assertNotIn("cannot be reached by splitting", page)
        self.assertIn("0.28 s longer than a load from a file", page)
        # Memory: (104 - 6.5) MB over 300,000 programmes; 0.5 x 150 MB allows 228 bytes.
        self.assertIn("allows 228 bytes a kept programme above the process's own memory", page)
        self.assertIn("holds 0.70 x the document after the load, so it misses the goal by 40 %; "
                      "the store itself keeps 325 bytes a kept programme", page)
        self.assertIn("**missed** by 40 %", goal_row(page, "medium: RSS after the load"))
        # 110 MB over 150 MB is 0.73 x, past 0.6 x; the large guide's 480 MB over 750 MB too.
        self.assertIn("**missed** by 22 %", goal_row(page, "medium: peak RSS"))
        self.assertIn("**missed** by 7 %", goal_row(page, "large: peak RSS"))
        self.assertIn("| 297 |", page)  # the rest of a programme: 325 - its 28-byte record
        # xz: 1.05 s against 0.85 s decompressing and a 0.65 s plain load misses 1.1 x by 12 %.
        self.assertIn("1.24 x the larger of the two", page)
        self.assertIn("**missed** by 12 %", goal_row(page, "medium xz: load from file"))
        # gzip has a goal of its own: 0.75 s against a 0.70 s plain load misses 1.0 x by 7 %.
        self.assertIn("<= 1.0 x the larger", goal_row(page, "medium gzip: load over HTTP"))
        self.assertIn("**missed** by 7 %", goal_row(page, "medium gzip: load over HTTP"))
        self.assertIn("Where a compressed load misses its goal", page)
        self.assertNotIn("gained nothing", page)
        self.assertNotIn("not yet given back", page)
        # 60 µs over 6 + 40 µs reads 1.30 x: at the limit, not past it.
        self.assertEqual(goal_row(page, "from JavaScript: getEpgListWithSearch, 1 % match")
                         .split(" | ")[3], "met")
        # 30 µs over 6 + 0.1 µs is 4.92 x: the search that finds nothing has a goal row too.
        self.assertIn("4.92 x", goal_row(page, "from JavaScript: getEpgListWithSearch, no match"))
        self.assertIn("**missed**: 3.8 x the limit",
                      goal_row(page, "from JavaScript: getEpgListWithSearch, no match"))
        # The reference's goal is its time: 0.93 s against 0.60 s misses 0.8 x by 94 %.
        self.assertIn("0.93 s = 1.55 x, 112 MB peak, against 0.60 s, 500 MB | **missed** by 94 %",
                      goal_row(page, "medium: ahead of the whole-tree way"))
        self.assertIn("With two parsers the medium guide takes 0.75 s, 1.73 x as fast", page)
        self.assertIn("9.0 µs free, 6.0 µs pinned = 1.50 x",
                      goal_row(page, "no-op round trip, threads not pinned"))
        # 7.5 µs a channel through a change over 220 ns held as a map is 34.09 x, past 2 x.
        self.assertIn("7.5 µs a channel through a change = 34.09 x (220 ns held as a map), 300 ns "
                      "of it under the lock; 7.0 µs in one store put = 31.82 x; 8.0 µs one by one "
                      "= 36.36 x (40.0 KiB of block a channel) | **missed**: 17.0 x the limit",
                      goal_row(page, "channel maps put into the store, held as blocks"))
        self.assertIn("takes 280.0 µs when called natively", page)
        # Each answer's text beside its round trip, in the table and the text; none for the others.
        self.assertIn("| getEpgWithId | 80.0 µs | 6.0 µs | 13.33 | 50.0 µs | 1.43 | 8.8 µs |", page)
        self.assertIn("| getCurrentEPGById | 9.0 µs | 6.0 µs | 1.50 | 2.0 µs | 1.12 | - |", page)
        self.assertIn("The channel's answer is 46,396 characters long as the engine counts them, "
                      "written in 8.8 µs; a page's 14,868, in 4.3 µs", page)
        self.assertIn("A search that matches nothing takes 266.0 µs on the loaded guide", page)

    def test_a_changed_result_changes_the_text(self):
        rows = standard_rows()
        for r in rows:
            if r["measure"] == wr.TOOL and "medium" in r["file"]:
                r["median_s"] = 0.70
        page = page_of(rows)
        self.assertEqual(goal_row(page, "medium: `quillmoor-guide URL count`, start to exit")
                         .split(" | ")[3], "met")
        self.assertIn("and it meets the goal.", page)
        self.assertNotIn("what keeps the program above it", page)

    def test_a_busy_machine_and_unreturned_memory_are_named_as_causes(self):
        rows = standard_rows()
        for r in rows:
            if "medium" in r["file"] and r["format"] == "plain":
                if r["measure"] == wr.parsers_row(2):
                    r["median_s"] = 1.40  # slower than the 1.30 s of one parser
                if r["measure"] == wr.HTTP:
                    r["rss_after_kb"] = r["rss_after_kb"] + 14e6 / 1024  # freed, not given back
        page = page_of(rows)
        self.assertIn("With two parsers the medium guide takes 1.40 s, 1.08 x as long as with one",
                      page)
        self.assertIn("In this run two parsers gained nothing over one.", page)
        self.assertIn("the load average during the run was 1.8 on 2 cores", page)
        self.assertNotIn("The split alone would bring it within the goal", page)
        self.assertIn("two parsers gained nothing over one in this run",
                      goal_row(page, "medium: `quillmoor-guide URL count`, start to exit"))
        self.assertIn("119 MB after the load, 104 MB (0.69 x the document) once malloc_trim", page)
        self.assertIn("memory the parsers freed is not yet given back",
                      goal_row(page, "medium: RSS after the load"))

    def test_the_core_count_decides_what_the_four_parser_rows_say(self):
        two = page_of(cores=2)
        self.assertIn("With 2 cores, 4 parsers cannot all run at once", two)
        self.assertIn("four parsers cannot all run at once", two)
        four = page_of(cores=4)
        self.assertIn("the 4-parser rows show what 4 cores give", four)
        self.assertIn("With four parsers it takes 0.80 s, 1.62 x as fast as with one.", four)
        self.assertNotIn("cannot all run at once", four)
        # 1.30 s split over 4 cores is 0.33 x.
        self.assertIn("Split perfectly over 4 cores, the one-parser load would take 0.33 s", four)

    def test_rows_the_run_lacks_leave_out_what_quotes_them(self):
        rows = [r for r in standard_rows()
                if not r["measure"].startswith(wr.FILE + ", ") and r["measure"] != wr.TOOL
                and r["format"] != "xz"]
        for r in rows:
            if r["format"] == "gzip" and r["measure"] == wr.FILE and "medium" in r["file"]:
                r["median_s"] = 1.0
        page = page_of(rows)
        # Without parser rows the run measured one parser: the cause is named for that design.
        self.assertIn("decompression runs on the parsing thread",
                      goal_row(page, "medium gzip: load from file"))
        self.assertNotIn("Where a compressed load misses its goal", page)
        for leftover in ("${", "{if ", "{unless "):
            self.assertNotIn(leftover, page)
        self.assertNotIn("## Parsers", page)
        self.assertNotIn("pieces of about 1 MB", page)
        self.assertNotIn("xz body", page)
        self.assertIn("not in this run",
                      goal_row(page, "medium: `quillmoor-guide URL count`, start to exit"))
        # Against the reference, the load from a file stands in for the program.
        self.assertIn("0.65 s = 1.08 x, 110 MB peak, against 0.60 s, 500 MB",
                      goal_row(page, "medium: ahead of the whole-tree way"))
        self.assertIn("allows 228 bytes", page)  # memory needs no parser rows

    def test_the_http_caches_goal_row_follows_its_revalidated_load(self):
        self.assertNotIn("HTTP cache", page_of())  # a run without the cache's rows
        met = goal_row(page_of(cache=cache_rows()), "HTTP cache: a revalidated load")
        self.assertIn("0 bytes moved, 0.95 s = 1.02 x", met)
        self.assertEqual(met.split(" | ")[3], "met")
        slow = goal_row(page_of(cache=cache_rows(revalidated_s=1.10)),
                        "HTTP cache: a revalidated load")
        self.assertIn("**missed** by 13 %", slow)
        moved = goal_row(page_of(cache=cache_rows(revalidated_moved="150000000")),
                         "HTTP cache: a revalidated load")
        self.assertIn("**missed**: 150000000 body bytes moved", moved)

    def test_the_http_caches_first_load_and_cached_peak_goal_rows(self):
        first = "HTTP cache: the first load, which writes the cache"
        peak = "HTTP cache: a load served from the cache, peak RSS"
        met = page_of(cache=cache_rows(fresh_peak=108.0))
        self.assertIn("1.10 s = 1.05 x (1.05 s with --no-cache) | met", goal_row(met, first))
        self.assertIn("108 MiB = 1.08 x (HTTP, fresh entry) | met", goal_row(met, peak))
        missed = page_of(cache=cache_rows(first_s=1.26, fresh_peak=121.0))
        self.assertIn("= 1.20 x (1.05 s with --no-cache) | **missed** by 9 %",
                      goal_row(missed, first))
        self.assertIn("121 MiB = 1.21 x (HTTP, fresh entry) | **missed** by 10 %",
                      goal_row(missed, peak))
        # A run before the peak was measured has no peak row.
        self.assertNotIn(f"| {peak} |", page_of(cache=cache_rows()))

    def test_the_file_loads_goal_rows_hold_all_cores_and_one_parser_against_the_floor(self):
        page = page_of()
        self.assertIn("0.650 s = 0.65 x (1.000 s floor) | **missed**: 2.6 x the limit",
                      goal_row(page, "medium: load from file, all 2 cores"))
        self.assertIn("1.300 s = 1.30 x (1.000 s floor) | met |  |",
                      goal_row(page, "medium: load from file, one parser"))
        self.assertNotIn("| large: load from file", page)  # the goals are the medium guide's
        slower = [r for r in standard_rows() if not (r["measure"] == wr.parsers_row(1)
                                                    and "medium" in r["file"])]
        slower += [dict(r, median_s=1.45) for r in standard_rows()
                   if r["measure"] == wr.parsers_row(1) and "medium" in r["file"]]
        self.assertIn("1.450 s = 1.45 x (1.000 s floor) | **missed** by 12 %",
                      goal_row(page_of(slower), "medium: load from file, one parser"))

    def test_the_parser_table_lists_each_count_the_default_and_the_program(self):
        page = page_of()
        table = page[page.index("## Parsers"):page.index("## Loads")]
        rows = [l for l in table.splitlines() if l.startswith("| medium")]
        self.assertEqual([l.split(" | ")[2] for l in rows],
                         ["1", "2", "4", "as many as the cores (2)", "`quillmoor-guide count` (2)"])
        self.assertIn("| 0.750 | 0.75 | 1.73 |", rows[1])


class Template(unittest.TestCase):
    def test_the_cores_table_gives_each_row_and_the_worst_against_the_goals(self):
        page = page_of(by_cores=cores_rows(peak_mb=80))
        self.assertIn("## Peak memory by cores", page)
        self.assertIn("| 8 | gzip | 80.0 | 0.53 | 0.500 | loads |", page)
        peak = goal_row(page, "medium: peak RSS on 1, 2, 8 and all cores, plain, gzip and xz")
        self.assertIn("81 MB = 0.54 x (xz, 2 cores)", peak)
        self.assertIn("| met |", peak)
        self.assertIn("| 12 of 12 loads | met |",
                      goal_row(page, "medium: loads under `ulimit -v` on every core count"))

        page = page_of(by_cores=cores_rows(peak_mb=100, failing=(16, "xz")))
        self.assertIn("**missed** by", goal_row(
            page, "medium: peak RSS on 1, 2, 8 and all cores, plain, gzip and xz"))
        self.assertIn("| 11 of 12 loads | **missed**: 1 failed |",
                      goal_row(page, "medium: loads under `ulimit -v` on every core count"))
        self.assertIn("| 16 | xz | 100.0 | 0.67 | 0.500 | fails (134): terminate called after "
                      "std::bad_alloc |", page)
        # A run that did not measure them has neither the table nor its goals.
        page = page_of()
        self.assertNotIn("## Peak memory by cores", page)
        self.assertNotIn("on every core count", page)

    def test_the_real_guides_rows_hold_each_guide_and_core_count_against_their_goals(self):
        page = page_of(real=[real_row("repeating", 2, 12.5, 9.0), real_row("repeating", 16, 20.0, 11.0),
                             real_row("small", 2, 4.0, 3.0, document_mb=8)])
        self.assertIn("## Real guides", page)
        self.assertIn("| repeating | 2 | 25.0 | 11 % | 62 % | 50,000 | 12.5 | 0.50 | 9.0 | 0.36 | "
                      "14.5 | 0.58 | 11.0 | 0.44 |", page)
        # A guide below the sizes the goals are set for is shown, and held against no goal.
        self.assertIn("| small | 2 | 8.0 |", page)
        self.assertNotIn("small (8.0 MB", page)
        two = "repeating (25.0 MB, 2 cores)"
        self.assertIn("| 12.5 MB = 0.50 x | met |",
                      goal_row(page, f"{two}: peak RSS above the process's baseline"))
        self.assertIn("| 9.0 MB = 0.36 x | met |",
                      goal_row(page, f"{two}: RSS above the baseline after the load"))
        all_cores = "repeating (25.0 MB, 16 cores)"
        self.assertIn("| 20.0 MB = 0.80 x | **missed** by 33 % |",
                      goal_row(page, f"{all_cores}: peak RSS above the process's baseline"))
        self.assertIn("| 11.0 MB = 0.44 x | **missed** by 10 % |",
                      goal_row(page, f"{all_cores}: RSS above the baseline after the load"))
        page = page_of()
        self.assertNotIn("## Real guides", page)
        self.assertNotIn("above the process's baseline", page)

    def test_unknown_names_are_errors(self):
        fig = {"known": "1", "flag": True}
        for text in ("a ${unknown} b", "{if unknown}\ntext", "{unless unknown}\ntext",
                     "a ${flag} b"):
            with self.assertRaises(wr.TemplateError, msg=text):
                wr.fill(text, fig)

    def test_paragraphs_and_headings_follow_what_was_measured(self):
        fig = {"a": "1.5", "gone": None, "yes": True, "no": False}
        text = ("## One\n\n${gone} here\n\n## Two\n\n{if yes}\nkept ${a}\n\n{if no}\ndropped\n\n"
                "{unless no}\nalso kept\n\n{if gone}\ndropped too")
        self.assertEqual(wr.fill(text, fig), "## Two\n\nkept 1.5\n\nalso kept\n")

    def test_the_template_types_no_figure_of_a_run(self):
        # Only facts of the design may be written as numbers: 1 MB pieces, 20 entries a page, 1 %
        # of the names, 50 µs of watching.
        with open(TEMPLATE, encoding="utf-8") as f:
            text = f.read()
        text = wr.PLACEHOLDER.sub("", text)
        text = re.sub(r"^\{(if|unless) [^}]*\}$", "", text, flags=re.M)
        text = text.replace("bench/report/analysis.md", "")
        numbers = set(re.findall(r"\d+(?:\.\d+)?", text))
        self.assertLessEqual(numbers, {"1", "20", "50"})

    def test_the_program_fails_on_a_faulty_template_and_writes_the_page_otherwise(self):
        with ResultsFolder() as folder, tempfile.TemporaryDirectory() as docs:
            bad = os.path.join(docs, "bad.md")
            with open(bad, "w", encoding="utf-8") as f:
                f.write("## Notes\n\n${no_such_figure}\n")
            run = subprocess.run([sys.executable, SCRIPT, "--results", folder.path, "--docs", docs,
                                  "--notes", bad, "--no-plot"], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("unknown figure: no_such_figure", run.stderr)
            self.assertFalse(os.path.exists(os.path.join(docs, "benchmarks.md")))
            run = subprocess.run([sys.executable, SCRIPT, "--results", folder.path, "--docs", docs,
                                  "--notes", TEMPLATE, "--no-plot"], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(docs, "benchmarks.md"), encoding="utf-8") as f:
                self.assertIn("### Where a load's memory goes", f.read())


if __name__ == "__main__":
    unittest.main()
