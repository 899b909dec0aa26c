# Interleaved timing for the benchmark scripts (sourced, not run): several commands timed turn
# about, each run after its own preparation, so that a change in the machine's load meets every
# command alike; medians of the runs.
#
#   source bench/interleaved.sh
#   interleave REPEAT CORES  LABEL 'PREPARE' 'COMMAND'  [LABEL 'PREPARE' 'COMMAND']...
#       runs, REPEAT times in turn, each PREPARE then its COMMAND (shell command lines; the
#       command pinned to the cores CORES with taskset, its output thrown away) and keeps, per
#       label, the median wall time (s), the median CPU time (user + system, s) and the largest
#       peak resident memory (KiB): ${WALL[LABEL]}, ${CPU[LABEL]}, ${RSS[LABEL]}. A command that
#       fails ends the script. Needs $work (a scratch folder) and /usr/bin/time.
#   busy CPU WALL N     the share of N cores busy, in per cent
#   ratio A B           A / B with two decimals

declare -A WALL CPU RSS

# shellcheck source=bench/lib.sh
source bench/lib.sh

interleave() {
  local repeat=$1 cores=$2; shift 2
  local -a labels=() prepares=() commands=()
  while [ $# -ge 3 ]; do labels+=("$1"); prepares+=("$2"); commands+=("$3"); shift 3; done
  local -A walls=() cpus=()
  local r i t0 t1 label
  for label in "${labels[@]}"; do RSS[$label]=0; done
  for ((r = 0; r < repeat; r++)); do
    for i in "${!labels[@]}"; do
      label=${labels[$i]}
      sh -c "${prepares[$i]}"
      sync
      t0=$(date +%s%N)
      if ! /usr/bin/time -f "%U %S %M" -o "$work/interleaved.time" taskset -c "$cores" sh -c "${commands[$i]}" \
          >/dev/null 2>"$work/interleaved.err"; then
        echo "failed: ${commands[$i]}" >&2
        cat "$work/interleaved.err" >&2
        exit 1
      fi
      t1=$(date +%s%N)
      walls[$label]+="$(( t1 - t0 )) "
      read -r u s m < <(tail -1 "$work/interleaved.time")
      cpus[$label]+="$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') "
      [ "$m" -gt "${RSS[$label]}" ] && RSS[$label]=$m
    done
  done
  for label in "${labels[@]}"; do
    WALL[$label]=$(tr ' ' '\n' <<<"${walls[$label]}" | sed '/^$/d' | median | awk '{ printf "%.4f", $1 / 1e9 }')
    CPU[$label]=$(tr ' ' '\n' <<<"${cpus[$label]}" | sed '/^$/d' | median)
  done
}

busy() { awk -v c="$1" -v w="$2" -v n="$3" 'BEGIN { printf "%.0f", 100 * c / (n * w) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
