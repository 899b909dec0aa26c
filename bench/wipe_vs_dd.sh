#!/usr/bin/env bash
# Secure-deletion speed: `qvr-bench wipe --level 1` (one pass, synced to disk, then deleted) of a
# file against `shred -n 1` (one random pass) and `dd if=/dev/zero conv=fdatasync` over a file of
# the same size on the same disk. One run each; each file is written and synced first.
#
#   bench/wipe_vs_dd.sh [QVR_BENCH_BINARY] [FOLDER] [MIB]
#
# FOLDER (default build/) holds the test file; MIB is its size (default 1024). The file is removed
# at the end. Prints the times, the machine's load and the ratio of the wipe to dd. The wipe also
# deletes the file, which dd does not: the time of a plain `rm` of such a file is printed too (on a
# file system mounted with online discard it is most of a second per GiB), and the ratio without it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
folder=${2:-$root/build}
mib=${3:-1024}
[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }
work=$(mktemp -d "$folder/wipe-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/victim.bin

fresh() {  # a written, synced file of the size
  dd if=/dev/zero of="$file" bs=1M count="$mib" conv=fdatasync status=none
  sync
}
seconds() {  # seconds CMD...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l | xargs printf '%.2f'
}

echo "file: $mib MiB in $folder ($(df -h --output=source,fstype "$folder" | tail -1 | xargs)); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
fresh
t_dd=$(seconds dd if=/dev/zero of="$file" bs=1M count="$mib" conv=notrunc,fdatasync status=none)
fresh
t_shred=$(seconds shred -n 1 "$file")
fresh
t_rm=$(seconds rm "$file")
fresh
t_wipe=$(seconds "$bin" wipe --level 1 "$file")
[ ! -e "$file" ] || { echo "the wiped file is still there" >&2; exit 1; }
echo "dd if=/dev/zero conv=fdatasync:  ${t_dd} s"
echo "shred -n 1:                      ${t_shred} s"
echo "qvr-bench wipe --level 1:        ${t_wipe} s"
echo "rm of such a file:               ${t_rm} s   ($(findmnt -no OPTIONS -T "$folder"))"
echo "wipe / dd: $(echo "$t_wipe / $t_dd" | bc -l | xargs printf '%.2f');" \
     "(wipe - rm) / dd: $(echo "($t_wipe - $t_rm) / $t_dd" | bc -l | xargs printf '%.2f');" \
     "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
