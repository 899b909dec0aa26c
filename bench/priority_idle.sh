#!/usr/bin/env bash
# What the priority list leaves to other programs: one busy loop on every core (python3, pinned with
# taskset, counting) runs for SECONDS alone, then beside `qvr-bench create --priority 3` (Normal),
# then beside `qvr-bench create --priority 0` (Idle), the archive made again and again until the
# time is up. Prints the work the busy loops got done in each case against alone, how many
# archives were finished, and the load average around each run. Then checks that the priority does
# not change what is written: archives made at 0 and at 3 list and extract alike, ZIP archives are
# the same bytes.
#
#   bench/priority_idle.sh [QVR_BENCH_BINARY] [SECONDS]      (default 10 s)
#
# Packs the corpus of bench/make_corpus.sh (made when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
seconds=${2:-10}
corpus=$root/bench/corpus
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
[ -f "$corpus/.complete" ] || bench/make_corpus.sh >/dev/null
[ -x "$bin" ] || { echo "no qvr-bench at $bin" >&2; exit 1; }
cores=$(nproc)
tar -cf - -C "$root/bench" corpus >/dev/null  # warm the page cache

# Starts the busy loops; each prints its count when it is told to stop.
start_loops() {
  pids=()
  for ((c = 0; c < cores; c++)); do
    taskset -c "$c" python3 -c '
import signal, sys
n = 0
def stop(*_):
    print(n)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    n += 1
' >"$work/loop$c" &
    pids+=($!)
  done
}
stop_loops() {
  kill -TERM "${pids[@]}"
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
  cat "$work"/loop* | awk '{ s += $1 } END { print s }'
}

# run PRIORITY|-: the busy loops for $seconds, with archives made meanwhile at PRIORITY.
run() {
  local priority=$1 made=0 load0 load1 count
  load0=$(cut -d' ' -f1 /proc/loadavg)
  start_loops
  local end=$((SECONDS + seconds))
  if [ "$priority" = - ]; then
    sleep "$seconds"
  else
    while [ $SECONDS -lt $end ]; do
      rm -f "$work/out.qvr"
      timeout $((end - SECONDS + 1)) "$bin" create "$work/out.qvr" --priority "$priority" "$corpus" >/dev/null 2>&1 \
        && made=$((made + 1))
    done
  fi
  count=$(stop_loops)
  load1=$(cut -d' ' -f1 /proc/loadavg)
  echo "$count $made $load0 $load1"
}

run - >"$work/run"
read -r alone _ l0 l1 <"$work/run"
printf 'busy loops alone:            %12d counts in %d s                 load %s -> %s\n' "$alone" "$seconds" "$l0" "$l1"
for p in 3 0; do
  run "$p" >"$work/run"
  read -r count made l0 l1 <"$work/run"
  name=$([ "$p" = 3 ] && echo "Normal" || echo "Idle  ")
  awk -v n="$name" -v p="$p" -v c="$count" -v a="$alone" -v m="$made" -v s="$seconds" -v l0="$l0" -v l1="$l1" 'BEGIN {
    printf "beside create --priority %s (%s): %12d counts, %5.1f%% of alone; %d archive(s) in %d s  load %s -> %s\n",
           p, n, c, 100 * c / a, m, s, l0, l1 }'
done

# The same bytes whatever the priority.
small=$root/bench/corpus/include
for p in 0 3; do
  "$bin" create "$work/p$p.qvr" --priority "$p" "$small" >/dev/null
  "$bin" list "$work/p$p.qvr" >"$work/p$p.list"
  "$bin" extract "$work/p$p.qvr" "$work/x$p" --priority "$p" 2>/dev/null
  "$bin" zip "$work/p$p.zip" --priority "$p" "$small" >/dev/null 2>&1
done
cmp -s "$work/p0.list" "$work/p3.list" && diff -r -q "$work/x0" "$work/x3" >/dev/null && cmp -s "$work/p0.zip" "$work/p3.zip" \
  && echo "priority 0 and 3: the same listing, the same files extracted, the same ZIP bytes" \
  || { echo "priority 0 and 3 differ" >&2; exit 1; }
