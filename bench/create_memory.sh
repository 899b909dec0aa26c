#!/usr/bin/env bash
# Peak resident memory of `qvr-bench create` as the input grows: the corpus (bench/make_corpus.sh)
# given 1, 2 and 3 times (the folder named that many times, as create_vs_pigz.sh does: the bytes and
# the files grow together), one file of the corpus's bytes given 1 and 3 times (the bytes grow, the
# files do not), and 10, 50 and 100 folders of 1,000 files of about 60 bytes (the files grow, the
# bytes hardly). Prints each peak and what each further file costs between the smallest and the
# largest input of a kind.
#
#   bench/create_memory.sh [QVR_BENCH_BINARY...] [-- N]
#
# With several binaries (an old and a new one) they take turns on each input. Each figure is the median of
# REPEAT runs (default 3) on N workers (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
root=$(pwd)
bins=()
n=$(nproc)
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then n=$2; shift 2; else bins+=("$1"); shift; fi
done
[ ${#bins[@]} -gt 0 ] || bins=("$root/build/bench/qvr-bench")
repeat=${REPEAT:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
for b in "${bins[@]}"; do [ -x "$b" ] || { echo "no qvr-bench at $b" >&2; exit 1; }; done

corpus=$(bench/make_corpus.sh)
files=$(find "$corpus" -type f ! -name .complete | wc -l)
find "$corpus" -type f ! -name .complete -print0 | sort -z | xargs -0 cat >"$work/one.bin"
for d in $(seq -w 0 99); do
  mkdir -p "$work/tree/d$d"
  for f in $(seq -w 0 999); do printf 'file %s %s %*s\n' "$d" "$f" $((40 + 10#$f % 30)) x >"$work/tree/d$d/f$f.txt"; done
done
echo "corpus: $files files; N = $n; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

peak() {  # peak BINARY PATH... ; median peak RSS in KiB of REPEAT packings
  local b=$1; shift
  for _ in $(seq "$repeat"); do
    rm -f "$work/out.qvr"
    /usr/bin/time -f "%M" -o "$work/t" "$b" create "$work/out.qvr" --workers "$n" "$@" >/dev/null
    cat "$work/t"
  done | median
}
times() { local k=$1; shift; for _ in $(seq "$k"); do printf '%s\n' "$@"; done; }

declare -A rss
inputs=(corpus1 corpus2 corpus3 bytes1 bytes3 tree10 tree50 tree100)
for input in "${inputs[@]}"; do
  case $input in
    corpus*) mapfile -t args < <(times "${input#corpus}" "$corpus") ;;
    bytes*) mapfile -t args < <(times "${input#bytes}" "$work/one.bin") ;;
    tree*) mapfile -t args < <(for d in $(seq 0 $((${input#tree} - 1))); do printf '%s/tree/d%02d\n' "$work" "$d"; done) ;;
  esac
  for b in "${bins[@]}"; do rss[$b,$input]=$(peak "$b" "${args[@]}"); done
done

for b in "${bins[@]}"; do
  echo "$b"
  awk -v f="$files" -v c1="${rss[$b,corpus1]}" -v c2="${rss[$b,corpus2]}" -v c3="${rss[$b,corpus3]}" \
      -v b1="${rss[$b,bytes1]}" -v b3="${rss[$b,bytes3]}" \
      -v t1="${rss[$b,tree10]}" -v t5="${rss[$b,tree50]}" -v t9="${rss[$b,tree100]}" 'BEGIN {
    printf "  corpus x1, x2, x3 (%d, %d, %d files): %.1f, %.1f, %.1f MB; %.0f bytes per further file\n",
           f, 2 * f, 3 * f, c1 / 1024, c2 / 1024, c3 / 1024, (c3 - c1) * 1024 / (2 * f)
    printf "  one file of the corpus bytes, x1, x3:     %.1f, %.1f MB\n", b1 / 1024, b3 / 1024
    printf "  10,000, 50,000, 100,000 small files:      %.1f, %.1f, %.1f MB; %.0f bytes per further file\n",
           t1 / 1024, t5 / 1024, t9 / 1024, (t9 - t1) * 1024 / 90000
  }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
