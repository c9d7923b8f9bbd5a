#!/usr/bin/env python3
"""Peak memory of one guide by cores and format: `quillmoor-guide --at NOW FILE count` on the first
1, 2, 8 and all of the CPUs this process may use (as taskset pins it), and once more on each under
an address-space limit (as ulimit -v sets it).

  peak_by_cores.py --tool BIN --now EPOCH --document PLAIN [--repeat N] [--address-space-kib K]
                   FILE...

PLAIN is the plain guide whose document every FILE holds (its size is the document's). Writes a
tab-separated table on standard output, one row a core count and FILE: cores, file, format,
document_bytes, runs, median peak RSS (KiB, the child's ru_maxrss) and seconds, and whether the
load ended well under the limit (status, and the last line it wrote on standard error when it did
not). Standard library only.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time


def core_counts(available):
    counts = [c for c in (1, 2, 8) if c < len(available)]
    return counts + [len(available)]


def run(command, cpus, address_space=None):
    """(status, peak KiB, seconds, last line of standard error) of one child on `cpus`."""
    def pin():
        os.sched_setaffinity(0, cpus)
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             preexec_fn=pin)
    err = child.stderr.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    lines = [line for line in err.splitlines() if line.strip()]
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss, seconds, lines[-1] if lines else ""


def format_of(path):
    if path.endswith(".gz"):
        return "gzip"
    if path.endswith(".xz"):
        return "xz"
    return "plain"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--tool", required=True)
    p.add_argument("--now", type=int, required=True)
    p.add_argument("--document", required=True)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--address-space-kib", type=int, default=1200000)
    p.add_argument("files", nargs="+")
    a = p.parse_args()
    at = time.strftime("%Y%m%d%H%M%S +0000", time.gmtime(a.now))
    document = os.path.getsize(a.document)
    available = sorted(os.sched_getaffinity(0))
    print("\t".join(("cores", "file", "format", "document_bytes", "runs", "peak_rss_kb",
                     "median_s", "limited_status", "limited_error")))
    for cores in core_counts(available):
        cpus = set(available[:cores])
        for path in a.files:
            command = [a.tool, "--at", at, path, "count"]
            peaks, times = [], []
            for _ in range(a.repeat):
                status, peak, seconds, err = run(command, cpus)
                if status != 0:
                    sys.exit(f"peak_by_cores.py: {path} on {cores} cores ended with {status}: {err}")
                peaks.append(peak)
                times.append(seconds)
            status, _, _, err = run(command, cpus, a.address_space_kib * 1024)
            print("\t".join(str(x) for x in (
                cores, path, format_of(path), document, a.repeat, int(statistics.median(peaks)),
                f"{statistics.median(times):.3f}", status, "" if status == 0 else err)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
