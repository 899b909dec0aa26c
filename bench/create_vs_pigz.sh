#!/usr/bin/env bash
# Archive creation speed: `qvr-bench create` against `tar -cf - DIR | pigz -9 -p N` on the same
# corpus and the same cores (cores 0..N-1 with taskset; N = all processors unless given).
#
#   bench/create_vs_pigz.sh [QVR_BENCH_BINARY] [N]
#
# The corpus (bench/corpus/, git-ignored) is gathered once by bench/make_corpus.sh. Each tool runs
# REPEAT times (default 3) on a warm page cache; the best
# time counts. Peak resident memory comes from /usr/bin/time -v. Prints the figures, the ratio, how
# busy the N cores were ((user + system time) / (N x wall time), of the best qvr run), and the peak
# resident memory of qvr on the corpus and on three times the corpus (the folder given three
# times, about 1.2 GB), which should be the same.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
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

run_timed() {  # run_timed LOG CMD... ; prints elapsed seconds, keeps /usr/bin/time -v output in LOG
  local log=$1; shift
  /usr/bin/time -v -o "$log" taskset -c "0-$((n - 1))" "$@" >/dev/null
  wall_seconds "$log"
}

qvr_times=(); pigz_times=(); qvr_best=""
for _ in $(seq "$repeat"); do
  rm -f "$work/out.qvr"
  t=$(run_timed "$work/qvr.time" "$bin" create "$work/out.qvr" --workers "$n" "$corpus")
  qvr_times+=("$t")
  if [ -z "$qvr_best" ] || awk -v a="$t" -v b="$qvr_best" 'BEGIN {exit !(a < b)}'; then
    qvr_best=$t; qvr_cpu=$(cpu_seconds "$work/qvr.time")
  fi
  pigz_times+=("$(run_timed "$work/pigz.time" sh -c "tar -cf - -C '$root/bench' corpus | pigz -9 -p $n > '$work/out.tgz'")")
done
qvr_t=$(printf '%s\n' "${qvr_times[@]}" | best)
pigz_t=$(printf '%s\n' "${pigz_times[@]}" | best)
qvr_size=$(stat -c %s "$work/out.qvr")
pigz_size=$(stat -c %s "$work/out.tgz")
qvr_rss=$(peak_rss "$work/qvr.time")
pigz_rss=$(peak_rss "$work/pigz.time")

awk -v b="$bytes" -v qt="$qvr_t" -v pt="$pigz_t" -v qs="$qvr_size" -v ps="$pigz_size" \
    -v qr="$qvr_rss" -v pr="$pigz_rss" -v n="$n" -v qc="$qvr_cpu" 'BEGIN {
  printf "qvr-bench create --workers %d: %.2f s  %.1f MB/s  size %d (%.2f%%)  peak RSS %d KiB  cores busy %.0f%%\n", n, qt, b/qt/1e6, qs, 100*qs/b, qr, 100*qc/(n*qt)
  printf "tar | pigz -9 -p %d:        %.2f s  %.1f MB/s  size %d (%.2f%%)  peak RSS %d KiB (shell)\n", n, pt, b/pt/1e6, ps, 100*ps/b, pr
  printf "throughput ratio qvr/pigz: %.2f   size ratio qvr/pigz: %.4f\n", pt/qt, qs/ps
}'

# Memory does not grow with the input: the corpus three times over, under three names (an archive
# holds each name once).
rm -f "$work/out.qvr"
mkdir -p "$work/thrice"
for c in 1 2 3; do ln -s "$corpus" "$work/thrice/corpus$c"; done
run_timed "$work/qvr3.time" "$bin" create "$work/out.qvr" --workers "$n" "$work/thrice/corpus1" \
  "$work/thrice/corpus2" "$work/thrice/corpus3" >/dev/null
echo "qvr peak RSS: $qvr_rss KiB on $bytes bytes, $(peak_rss "$work/qvr3.time") KiB on $((3 * bytes)) bytes"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
