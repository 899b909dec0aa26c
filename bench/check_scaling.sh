#!/usr/bin/env bash
# Speed of `qvr-bench check` (the whole command: opening the archive, then every block's SHA-256
# against the block table) confined with taskset to cores 0..N-1 for each N; beside it the two
# halves measured apart by the micro benchmarks BM_ArchiveOpen and BM_ArchiveCheckBlocks
# (bench/bench_check.cpp, in quindrell_bench next to qvr-bench), so that what the opening costs can
# be set against the check.
#
#   bench/check_scaling.sh [QVR_BENCH_BINARY] [N...]      (default N: 1 2 4 and all processors)
#
# The archive is made once (qvr-bench create, all processors): with CORPUS=large, of the 1 GiB file
# of bench/make_large_corpus.sh under three names (an archive of 1.1 GB); otherwise of the corpus of
# bench/make_corpus.sh. The runs on the N counts take turns (bench/interleaved.sh), REPEAT times
# each (default 7), on a warm page cache; each figure is the median, with the speed in archive bytes
# per second (1 GB/s = 10^9 bytes/s) and against the first N. Peak resident memory comes from
# /usr/bin/time. The load average is printed before and after: figures taken on a busy machine are
# low.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 "$(nproc)")
repeat=${REPEAT:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/deps.sh --bench)" >&2; exit 1; }
micro=$(dirname "$bin")/quindrell_bench

# shellcheck source=bench/interleaved.sh
source bench/interleaved.sh
if [ "${CORPUS:-}" = large ]; then
  large=$(bench/make_large_corpus.sh)
  for c in a b c; do ln -s "$large/one/one.bin" "$work/one_$c.bin"; done
  "$bin" create "$work/c.qvr" --workers "$(nproc)" "$work/one_a.bin" "$work/one_b.bin" "$work/one_c.bin" >/dev/null
else
  corpus=$(bench/make_corpus.sh)
  "$bin" create "$work/c.qvr" --workers "$(nproc)" "$corpus" >/dev/null
fi
size=$(stat -c %s "$work/c.qvr")
entries=$("$bin" list "$work/c.qvr" | wc -l)
verdict=$("$bin" check "$work/c.qvr" | tail -1)
echo "archive: $size bytes, $entries entries, check says: $verdict"
cat "$work/c.qvr" >/dev/null  # warm the page cache

halves() {  # halves CORES ; prints "open_ms blocks_ms" (median of 5 repetitions), or "- -"
  if [ ! -x "$micro" ]; then echo "- -"; return; fi
  QVR_BENCH_ARCHIVE="$work/c.qvr" taskset -c "$1" "$micro" --benchmark_filter='BM_Archive(Open|CheckBlocks)' \
      --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { if ($1 ~ /Open/) o = $3; else b = $3 } END { if (o == "" || b == "") print "- -"; else printf "%.1f %.1f\n", o, b }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
runs=()
for n in "${counts[@]}"; do runs+=("N$n" true "taskset -c 0-$((n - 1)) '$bin' check '$work/c.qvr'"); done
interleave "$repeat" "0-$(($(nproc) - 1))" "${runs[@]}"
first=${counts[0]}
for n in "${counts[@]}"; do
  read -r om bm < <(halves "0-$((n - 1))")
  awk -v n="$n" -v c="${WALL[N$n]}" -v c1="${WALL[N$first]}" -v n1="$first" -v s="$size" -v r="${RSS[N$n]}" \
      -v om="$om" -v bm="$bm" 'BEGIN {
    printf "N=%-2d qvr-bench check: %.3f s  %.2f GB/s (archive bytes), %.2fx N=%d  peak RSS %d KiB;  open %s ms, blocks %s ms\n",
           n, c, s / c / 1e9, c1 / c, n1, r, om, bm
  }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
