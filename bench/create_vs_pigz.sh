#!/usr/bin/env bash
# Archive creation speed: `qvr-bench create` against `tar -cf - DIR | pigz -9 -p N` on the same
# corpus and the same number of cores (N = all processors unless given).
#
#   bench/create_vs_pigz.sh [QVR_BENCH_BINARY] [N]
#
# The corpus (bench/corpus/, git-ignored) is gathered once by bench/make_corpus.sh. Each tool runs
# REPEAT times (default 3) on a warm page cache; the best
# time counts. Peak resident memory comes from /usr/bin/time -v. Prints the figures and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
n=${2:-$(nproc)}
repeat=${REPEAT:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v pigz >/dev/null || { echo "pigz is missing: scripts/deps.sh --bench" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }

corpus=$(bench/make_corpus.sh)
# Throughput is counted over the bytes of the regular files (tar also packs the few hidden files
# that the search skips, so pigz does slightly more work).
bytes=$(find "$corpus" -type f ! -name .complete -printf '%s\n' | awk '{s+=$1} END {print s}')
files=$(find "$corpus" -type f ! -name .complete | wc -l)
echo "corpus: $files files, $bytes bytes; N = $n; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Warm the page cache so that both tools read from memory.
tar -cf - -C "$root/bench" corpus >/dev/null

best() { sort -n | head -1; }
run_timed() {  # run_timed LOG CMD... ; prints elapsed seconds, keeps /usr/bin/time -v output in LOG
  local log=$1; shift
  /usr/bin/time -v -o "$log" "$@" >/dev/null
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$log"
}
rss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

qvr_times=(); pigz_times=()
for _ in $(seq "$repeat"); do
  rm -f "$work/out.qvr"
  qvr_times+=("$(run_timed "$work/qvr.time" "$bin" create "$work/out.qvr" --workers "$n" "$corpus")")
  pigz_times+=("$(run_timed "$work/pigz.time" sh -c "tar -cf - -C '$root/bench' corpus | pigz -9 -p $n > '$work/out.tgz'")")
done
qvr_t=$(printf '%s\n' "${qvr_times[@]}" | best)
pigz_t=$(printf '%s\n' "${pigz_times[@]}" | best)
qvr_size=$(stat -c %s "$work/out.qvr")
pigz_size=$(stat -c %s "$work/out.tgz")
qvr_rss=$(rss "$work/qvr.time")
pigz_rss=$(rss "$work/pigz.time")

awk -v b="$bytes" -v qt="$qvr_t" -v pt="$pigz_t" -v qs="$qvr_size" -v ps="$pigz_size" \
    -v qr="$qvr_rss" -v pr="$pigz_rss" -v n="$n" 'BEGIN {
  printf "qvr-bench create --workers %d: %.2f s  %.1f MB/s  size %d (%.2f%%)  peak RSS %d KiB\n", n, qt, b/qt/1e6, qs, 100*qs/b, qr
  printf "tar | pigz -9 -p %d:        %.2f s  %.1f MB/s  size %d (%.2f%%)  peak RSS %d KiB (shell)\n", n, pt, b/pt/1e6, ps, 100*ps/b, pr
  printf "throughput ratio qvr/pigz: %.2f   size ratio qvr/pigz: %.4f\n", pt/qt, qs/ps
}'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
