#!/usr/bin/env bash
# Speed of `qvr-bench check` (the whole command: opening the archive, then every block's SHA-256
# against the block table) on the archive of the benchmark corpus, confined with taskset to cores
# 0..N-1 for each N; beside it the two halves measured apart by the micro benchmarks
# BM_ArchiveOpen and BM_ArchiveCheckBlocks (bench/bench_check.cpp, in quindrell_bench next to
# qvr-bench), so that what the opening costs can be set against the check.
#
#   bench/check_scaling.sh [QVR_BENCH_BINARY] [N...]      (default N: 1 2 4 and all processors)
#
# The archive is made once (qvr-bench create, all processors) from the corpus of
# bench/make_corpus.sh, on a warm page cache. Each figure is the best of REPEAT runs (default 5),
# timed to the nanosecond; speeds are archive bytes per second (1 GB/s = 10^9 bytes/s). Peak
# resident memory comes from /usr/bin/time -v. The load average is printed around each N: figures
# taken on a busy machine are low.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 "$(nproc)")
repeat=${REPEAT:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/deps.sh --bench)" >&2; exit 1; }
micro=$(dirname "$bin")/quindrell_bench

corpus=$(bench/make_corpus.sh)
"$bin" create "$work/c.qvr" --workers "$(nproc)" "$corpus" >/dev/null
size=$(stat -c %s "$work/c.qvr")
entries=$("$bin" list "$work/c.qvr" | wc -l)
verdict=$("$bin" check "$work/c.qvr" | tail -1)
echo "archive: $size bytes, $entries entries, check says: $verdict"
cat "$work/c.qvr" >/dev/null  # warm the page cache

best() {  # best CORES CMD... ; prints the shortest wall time of REPEAT runs, in seconds
  local cores=$1; shift
  local t0 t1 best=""
  for _ in $(seq "$repeat"); do
    t0=$(date +%s%N)
    taskset -c "$cores" "$@" >/dev/null
    t1=$(date +%s%N)
    best=$(printf '%s\n%s\n' "$best" "$(( t1 - t0 ))" | sed '/^$/d' | sort -n | head -1)
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}
rss() {  # rss CORES CMD... ; peak resident memory in KiB
  local cores=$1; shift
  /usr/bin/time -v -o "$work/time" taskset -c "$cores" "$@" >/dev/null
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time"
}

halves() {  # halves CORES ; prints "open_ms blocks_ms" (median of 5 repetitions), or "- -"
  if [ ! -x "$micro" ]; then echo "- -"; return; fi
  QVR_BENCH_ARCHIVE="$work/c.qvr" taskset -c "$1" "$micro" --benchmark_filter='BM_Archive(Open|CheckBlocks)' \
      --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { if ($1 ~ /Open/) o = $3; else b = $3 } END { if (o == "" || b == "") print "- -"; else printf "%.1f %.1f\n", o, b }'
}

for n in "${counts[@]}"; do
  cores=0-$((n - 1))
  load0=$(cut -d' ' -f1 /proc/loadavg)
  ct=$(best "$cores" "$bin" check "$work/c.qvr")
  cr=$(rss "$cores" "$bin" check "$work/c.qvr")
  read -r om bm < <(halves "$cores")
  load1=$(cut -d' ' -f1 /proc/loadavg)
  awk -v n="$n" -v c="$ct" -v s="$size" -v r="$cr" -v om="$om" -v bm="$bm" -v l0="$load0" -v l1="$load1" 'BEGIN {
    printf "N=%-2d qvr-bench check: %.3f s  %.2f GB/s (archive bytes)  peak RSS %d KiB;  open %s ms, blocks %s ms;  load %s -> %s\n",
           n, c, s / c / 1e9, r, om, bm, l0, l1
  }'
done
