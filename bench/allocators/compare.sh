#!/usr/bin/env bash
# Times `quillmoor-guide URL count` on guide files with the C library's allocator and with each
# allocator made for many threads that Debian packages (mimalloc, jemalloc; preloaded), in turns,
# so that every allocator meets the same machine load. Beside them, the standard tools that only
# decompress (zcat, xzcat) on the compressed files.
#
#   bench/allocators/compare.sh [--now EPOCH] TOOL ROUNDS FILE...
#
# The clock is pinned at EPOCH (default 1781000000, what scripts/bench generates its guides around),
# so that the loads keep what they keep in the other benchmarks. Prints one row a file and allocator (or tool): median and best wall seconds, median peak RSS in
# MB (10^6 bytes), each of ROUNDS runs; and the load average before and after.
set -euo pipefail
now=1781000000
if [ "${1:-}" = --now ]; then
  now=$2
  shift 2
fi
at=$(date -u -d "@$now" '+%Y%m%d%H%M%S +0000')
tool=$1 rounds=$2
shift 2
libdir=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
declare -A preload=([glibc]="" [mimalloc]="$libdir/libmimalloc.so.2" [jemalloc]="$libdir/libjemalloc.so.2")
allocators=(glibc)
for name in mimalloc jemalloc; do
  if [ -e "${preload[$name]}" ]; then allocators+=("$name"); fi
done
results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# One run: "<label> <seconds> <peak KB>".
run() {
  local label=$1
  shift
  /usr/bin/time -f "$label %e %M" -a -o "$results" "$@" >/dev/null 2>&1
}
for ((round = 0; round < rounds; ++round)); do
  for file in "$@"; do
    url="file://$(realpath "$file")"
    for name in "${allocators[@]}"; do
      run "$(basename "$file")|$name" env LD_PRELOAD="${preload[$name]}" "$tool" --at "$at" "$url" count
    done
    case $file in
      *.gz) run "$(basename "$file")|zcat" zcat "$file" ;;
      *.xz) run "$(basename "$file")|xzcat" xzcat "$file" ;;
    esac
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" <<'PY'
import collections, statistics, sys
runs = collections.OrderedDict()
for line in open(sys.argv[1]):
    label, seconds, kb = line.split()
    runs.setdefault(label, []).append((float(seconds), int(kb)))
print(f"{'file':36} {'allocator / tool':12} {'median s':>9} {'best s':>7} {'peak MB':>8}")
for label, values in runs.items():
    file, who = label.split("|")
    seconds = [s for s, _ in values]
    peak = statistics.median(kb for _, kb in values) * 1024 / 1e6
    print(f"{file:36} {who:12} {statistics.median(seconds):9.2f} {min(seconds):7.2f} {peak:8.1f}")
PY
