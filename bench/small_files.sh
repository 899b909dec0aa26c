#!/usr/bin/env bash
# Per-file cost: a tree of 100 folders of 1,000 files of about 60 bytes (100,000 files), packed by
# `qvr-bench create` against `tar -cf - | pigz -6` and `| pigz -9` (with how busy the cores were
# during qvr-bench: (user + system time) / (N x wall time)), and unpacked by `qvr-bench extract`
# against one `tar -xf` of the plain tar and against the floor of the file system (the tree cut
# into N plain tars by bench/split_tar.sh, extracted by N `tar -xf` at once), on cores 0..N-1
# (taskset) for each N given (default: 1 2 4 and all). bench/many_files.sh does the same for trees
# of larger files.
#
#   bench/small_files.sh [QVR_BENCH_BINARY] [N...]
#
# The tree is made once per run in a temporary folder on the same file system as /tmp. The
# commands of each comparison take turns (bench/interleaved.sh), REPEAT times each (default 5); the
# figures are medians; extractions go into an emptied folder. Where strace is installed, the system
# calls of one packing and of one unpacking on all cores are counted first: the listing of the tree
# stats each file once, the packing job stats each file once (plus an access check), opens it once
# and reads it once; the unpacking creates, writes, names and closes each file once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
shift || true
cores=("$@")
[ ${#cores[@]} -gt 0 ] || cores=(1 2 4 "$(nproc)")
repeat=${REPEAT:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/interleaved.sh
source bench/interleaved.sh
[ -x "$bin" ] || { echo "no qvr-bench at $bin" >&2; exit 1; }
command -v pigz >/dev/null || { echo "pigz is missing: scripts/deps.sh --bench" >&2; exit 1; }

for d in $(seq -w 0 99); do
  mkdir -p "$work/tree/d$d"
  for f in $(seq -w 0 999); do printf 'file %s %s %*s\n' "$d" "$f" $((40 + 10#$f % 30)) x >"$work/tree/d$d/f$f.txt"; done
done
tar -cf "$work/plain.tar" -C "$work" tree
echo "100,000 files; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if command -v strace >/dev/null; then
  calls() {  # calls WHAT CMD... ; the system calls of one run, counted
    local what=$1
    shift
    strace -f -c -o "$work/calls.txt" "$@" >/dev/null 2>&1
    awk '$NF ~ /^(openat|newfstatat|statx|faccessat2?|close|pread64|read|pwrite64|pwritev|write|linkat|renameat2?|futex)$/ {
           printf "%s %s  ", $NF, $4 } END { print "" }' "$work/calls.txt" | sed "s/^/$what system calls: /"
  }
  calls create "$bin" create "$work/calls.qvr" --workers "$(nproc)" "$work/tree"
  calls extract "$bin" extract "$work/calls.qvr" "$work/unpacked" --workers "$(nproc)"
  rm -rf "$work/calls.qvr" "$work/unpacked" "$work/calls.txt"
fi

for n in "${cores[@]}"; do
  c=0-$((n - 1))
  interleave "$repeat" "$c" \
    qvr "rm -f '$work/s.qvr'" "'$bin' create '$work/s.qvr' --workers $n '$work/tree'" \
    pigz6 "rm -f '$work/s6.tgz'" "tar -cf - -C '$work' tree | pigz -6 -p $n > '$work/s6.tgz'" \
    pigz9 "rm -f '$work/s9.tgz'" "tar -cf - -C '$work' tree | pigz -9 -p $n > '$work/s9.tgz'"
  qc=${WALL[qvr]} busy=$(busy "${CPU[qvr]}" "${WALL[qvr]}" "$n") p6=${WALL[pigz6]} p9=${WALL[pigz9]}
  rm -rf "$work/parts"; bench/split_tar.sh "$work" tree "$n" "$work/parts"
  interleave "$repeat" "$c" \
    qvr "rm -rf '$work/x'" "'$bin' extract '$work/s.qvr' '$work/x' --workers $n" \
    tar "rm -rf '$work/y' && mkdir '$work/y'" "tar -xf '$work/plain.tar' -C '$work/y'" \
    floor "rm -rf '$work/z' && mkdir '$work/z'" \
      "tar -xf '$work/parts/folders.tar' -C '$work/z' && for p in '$work'/parts/part*.tar; do tar -xf \"\$p\" -C '$work/z' & done; wait"
  qx=${WALL[qvr]} tx=${WALL[tar]} fx=${WALL[floor]}
  interleave "$repeat" "$c" check true "'$bin' check '$work/s.qvr'"
  qk=${WALL[check]}
  diff -rq "$work/tree" "$work/x/tree" >/dev/null || { echo "extracted tree differs" >&2; exit 1; }
  diff -rq "$work/tree" "$work/z/tree" >/dev/null || { echo "tree of the $n tars differs" >&2; exit 1; }
  awk -v n="$n" -v qc="$qc" -v b="$busy" -v p6="$p6" -v p9="$p9" -v qx="$qx" -v tx="$tx" -v qk="$qk" -v fx="$fx" 'BEGIN {
    printf "%d cores: create %.2f s (cores busy %d%%), tar|pigz -6 %.2f s (%.2fx), tar|pigz -9 %.2f s (%.2fx);", n, qc, b, p6, p6/qc, p9, p9/qc
    printf " extract %.2f s, tar -xf %.2f s (%.2fx), %d x tar -xf %.2f s; check %.2f s\n", qx, tx, tx/qx, n, fx, qk }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
