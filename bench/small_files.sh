#!/usr/bin/env bash
# Per-file cost: a tree of 100 folders of 1,000 files of about 60 bytes (100,000 files), packed by
# `qvr-bench create` against `tar -cf - | pigz -9`, and unpacked by `qvr-bench extract` against one
# `tar -xf` of the plain tar and against the floor of the file system (the tree cut into N plain tars
# by bench/split_tar.sh, extracted by N `tar -xf` at once), on cores 0..N-1 (taskset) for each N
# given (default: 1 2 4 and all).
#
#   bench/small_files.sh [QVR_BENCH_BINARY] [N...]
#
# The tree is made once per run in a temporary folder on the same file system as /tmp. Each figure
# is the best of REPEAT runs (default 2); extractions go into an emptied folder. Where strace is
# installed, the system calls of one packing on all cores are counted first: the listing of the
# tree stats each file once, the job itself should stat each file once (plus an access check) and
# open it once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
shift || true
cores=("$@")
[ ${#cores[@]} -gt 0 ] || cores=(1 2 4 "$(nproc)")
repeat=${REPEAT:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$bin" ] || { echo "no qvr-bench at $bin" >&2; exit 1; }
command -v pigz >/dev/null || { echo "pigz is missing: scripts/deps.sh --bench" >&2; exit 1; }

for d in $(seq -w 0 99); do
  mkdir -p "$work/tree/d$d"
  for f in $(seq -w 0 999); do printf 'file %s %s %*s\n' "$d" "$f" $((40 + 10#$f % 30)) x >"$work/tree/d$d/f$f.txt"; done
done
tar -cf "$work/plain.tar" -C "$work" tree
echo "100,000 files; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v strace >/dev/null; then
  strace -f -c -o "$work/calls" "$bin" create "$work/calls.qvr" --workers "$(nproc)" "$work/tree" >/dev/null
  rm -f "$work/calls.qvr"
  awk '$NF ~ /^(openat|newfstatat|statx|faccessat2?|close|pread64|read|futex)$/ {
         printf "%s %s  ", $NF, $4 } END { print "" }' "$work/calls" |
    sed 's/^/create system calls: /'
fi

best() {  # best CORES CMD... ; best wall time of REPEAT runs, each after PREP (if set) has run
  local c=$1; shift
  for _ in $(seq "$repeat"); do
    [ -n "${PREP:-}" ] && eval "$PREP"
    /usr/bin/time -f "%e" -o "$work/t" taskset -c "0-$((c - 1))" "$@" >/dev/null 2>&1
    cat "$work/t"
  done | sort -n | head -1
}

for n in "${cores[@]}"; do
  qc=$(PREP="rm -f '$work/s.qvr'" best "$n" "$bin" create "$work/s.qvr" --workers "$n" "$work/tree")
  pc=$(best "$n" sh -c "tar -cf - -C '$work' tree | pigz -9 -p $n > '$work/s.tgz'")
  qx=$(PREP="rm -rf '$work/x'" best "$n" "$bin" extract "$work/s.qvr" "$work/x" --workers "$n")
  tx=$(PREP="rm -rf '$work/y'; mkdir '$work/y'" best "$n" tar -xf "$work/plain.tar" -C "$work/y")
  rm -rf "$work/parts"; bench/split_tar.sh "$work" tree "$n" "$work/parts"
  fx=$(PREP="rm -rf '$work/z'; mkdir '$work/z'" best "$n" sh -c "tar -xf '$work/parts/folders.tar' -C '$work/z' && for p in '$work'/parts/part*.tar; do tar -xf \"\$p\" -C '$work/z' & done; wait")
  qk=$(best "$n" "$bin" check "$work/s.qvr")
  diff -rq "$work/tree" "$work/x/tree" >/dev/null || { echo "extracted tree differs" >&2; exit 1; }
  diff -rq "$work/tree" "$work/z/tree" >/dev/null || { echo "tree of the $n tars differs" >&2; exit 1; }
  awk -v n="$n" -v qc="$qc" -v pc="$pc" -v qx="$qx" -v tx="$tx" -v qk="$qk" -v fx="$fx" 'BEGIN {
    printf "%d cores: create %.2f s, tar|pigz -9 %.2f s (%.2fx); extract %.2f s, tar -xf %.2f s (%.2fx), %d x tar -xf %.2f s; check %.2f s\n",
           n, qc, pc, pc/qc, qx, tx, tx/qx, n, fx, qk }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
