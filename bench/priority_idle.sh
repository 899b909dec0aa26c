#!/usr/bin/env bash
# What the priority list leaves to other programs: one busy loop on every core (python3, pinned with
# taskset, counting) runs for SECONDS alone, then beside `qvr-bench create --priority 3` (Normal),
# then beside `qvr-bench create --priority 0` (Idle), the archive made again and again until the
# time is up. Prints for each run the busy loops' count against alone, the processor time the
# loops and the archiver got, the archiver's share of it, the archives finished, and the load
# average around the run (on a machine shared with other work the counts follow that load; the
# share of processor time between the loops and the archiver does much less). Then checks that
# the priority does not change what is written: archives made at 0 and at 3 list and extract
# alike, ZIP archives are the same bytes.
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
tick=$(getconf CLK_TCK)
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
# Stops them; prints their count and their processor seconds.
stop_loops() {
  local cpu
  cpu=$(for p in "${pids[@]}"; do awk '{ print $14 + $15 }' "/proc/$p/stat"; done | awk -v t="$tick" '{ s += $1 } END { print s / t }')
  kill -TERM "${pids[@]}"
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
  echo "$(cat "$work"/loop* | awk '{ s += $1 } END { print s }') $cpu"
}

# run PRIORITY|-: the busy loops for $seconds, with archives made meanwhile at PRIORITY. Prints
# the loops' count and processor seconds, the archiver's processor seconds, the archives finished,
# and the load average before and after.
run() {
  local priority=$1 load0 load1 loops archiver=0 made=0
  load0=$(cut -d' ' -f1 /proc/loadavg)
  start_loops
  if [ "$priority" = - ]; then
    sleep "$seconds"
  else
    # The archiver's processor time: the children's times of the subshell (timeout waits for it).
    (
      end=$((SECONDS + seconds))
      made=0
      while [ $SECONDS -lt $end ]; do
        rm -f "$work"/out.qvr "$work"/.out.qvr.*
        timeout $((end - SECONDS + 1)) "$bin" create "$work/out.qvr" --priority "$priority" "$corpus" \
          >/dev/null 2>&1 && made=$((made + 1))
      done
      echo "$made"
      times
    ) >"$work/archiver"
    made=$(head -1 "$work/archiver")
    archiver=$(tail -1 "$work/archiver" | awk '{
      split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  fi
  loops=$(stop_loops)
  load1=$(cut -d' ' -f1 /proc/loadavg)
  echo "$loops $archiver $made $load0 $load1"
}

run - >"$work/run"
read -r alone alonecpu _ _ l0 l1 <"$work/run"
printf 'busy loops alone:                   %11d counts, loops %6.1f cpu-s                               load %s -> %s\n' \
  "$alone" "$alonecpu" "$l0" "$l1"
for p in 3 0; do
  run "$p" >"$work/run"
  read -r count cpu archiver made l0 l1 <"$work/run"
  name=$([ "$p" = 3 ] && echo "Normal" || echo "Idle")
  awk -v n="$name" -v p="$p" -v c="$count" -v a="$alone" -v l="$cpu" -v z="$archiver" -v m="$made" \
      -v l0="$l0" -v l1="$l1" 'BEGIN {
    printf "beside create --priority %s (%-6s): %11d counts (%5.1f%% of alone), loops %6.1f cpu-s, create %6.1f cpu-s (%4.1f%% of both), %d archive(s)  load %s -> %s\n",
           p, n, c, 100 * c / a, l, z, 100 * z / (l + z), m, l0, l1 }'
done
echo "(${seconds} s each, ${cores} cores, corpus $(du -sb "$corpus" | cut -f1) bytes)"

# The same bytes whatever the priority.
small=$corpus/include
for p in 0 3; do
  "$bin" create "$work/p$p.qvr" --priority "$p" "$small" >/dev/null
  "$bin" list "$work/p$p.qvr" >"$work/p$p.list"
  "$bin" extract "$work/p$p.qvr" "$work/x$p" --priority "$p" 2>/dev/null
  "$bin" zip "$work/p$p.zip" --priority "$p" "$small" >/dev/null 2>&1
done
if cmp -s "$work/p0.list" "$work/p3.list" && diff -r -q "$work/x0" "$work/x3" >/dev/null &&
   cmp -s "$work/p0.zip" "$work/p3.zip"; then
  echo "priority 0 and 3: the same listing, the same files extracted, the same ZIP bytes"
else
  echo "priority 0 and 3 differ" >&2
  exit 1
fi
