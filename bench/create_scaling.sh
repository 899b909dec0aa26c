#!/usr/bin/env bash
# How archive creation scales with the number of cores: for each N, `qvr-bench create --workers N`
# and `tar -cf - corpus | pigz -9 -p N`, both confined to cores 0..N-1 with taskset and run back to
# back, best of REPEAT (default 2). Prints times, the qvr/pigz ratio, peak RSS, and the scaling
# efficiency T(1) / (N x T(N)) of each tool, with the load average around each pair of runs.
#
#   bench/create_scaling.sh [QVR_BENCH_BINARY] [N...]      (default N: 1 2 4 8)
#
# Uses the corpus of bench/create_vs_pigz.sh (made by bench/make_corpus.sh when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
repeat=${REPEAT:-2}
corpus=$root/bench/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -f "$corpus/.complete" ] || bench/make_corpus.sh
[ -x "$bin" ] || { echo "no qvr-bench at $bin" >&2; exit 1; }
command -v pigz >/dev/null || { echo "pigz is missing" >&2; exit 1; }
tar -cf - -C "$root/bench" corpus >/dev/null  # warm the page cache

timed() {  # timed CORES CMD... ; prints "seconds maxrss_kib"
  local cores=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cores" "$@" >/dev/null
  cat "$work/time"
}

declare -A qt pt
for n in "${counts[@]}"; do
  cores=0-$((n - 1))
  load0=$(cut -d' ' -f1 /proc/loadavg)
  qs=(); ps=(); rss=0
  for _ in $(seq "$repeat"); do
    rm -f "$work/out.qvr"
    read -r t r < <(timed "$cores" "$bin" create "$work/out.qvr" --workers "$n" "$corpus")
    qs+=("$t"); rss=$r
    read -r t _ < <(timed "$cores" sh -c "tar -cf - -C '$root/bench' corpus | pigz -9 -p $n > '$work/out.tgz'")
    ps+=("$t")
  done
  qt[$n]=$(printf '%s\n' "${qs[@]}" | best)
  pt[$n]=$(printf '%s\n' "${ps[@]}" | best)
  load1=$(cut -d' ' -f1 /proc/loadavg)
  awk -v n="$n" -v q="${qt[$n]}" -v p="${pt[$n]}" -v r="$rss" -v l0="$load0" -v l1="$load1" \
      -v q1="${qt[${counts[0]}]}" -v p1="${pt[${counts[0]}]}" -v n1="${counts[0]}" 'BEGIN {
    printf "N=%-2d qvr %6.2f s (eff %.2f, RSS %d KiB)  pigz %6.2f s (eff %.2f)  ratio %.2f  load %s -> %s\n",
           n, q, q1 * n1 / (n * q), r, p, p1 * n1 / (n * p), p / q, l0, l1
  }'
done
echo "sizes: qvr $(stat -c %s "$work/out.qvr")  pigz $(stat -c %s "$work/out.tgz")"
