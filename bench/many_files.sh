#!/usr/bin/env bash
# Trees of many files, on the corpora of bench/make_large_corpus.sh, every command pinned to cores
# 0..N-1 (taskset; N = all processors unless given):
#   small   100,000 files of 1 to 8 KB in 100 folders;
#   source  a source tree (the headers of /usr/include, about 10,000 files in 850 folders).
# For each:
#   - creation: `qvr-bench create --workers N` against `tar -cf - | pigz -6 -p N` and
#     `tar -cf - | pigz -9 -p N`, with how busy the N cores were during qvr-bench
#     ((user + system time) / (N x wall time)) and the sizes;
#   - extraction: `qvr-bench extract --workers N` against one `tar -xf` of the plain tar, into an
#     emptied folder on the same file system, the tree compared with the corpus afterwards;
#   - `qvr-bench check` of the archive, in archive bytes per second (1 GB/s = 10^9 bytes/s).
#
#   bench/many_files.sh [QVR_BENCH_BINARY] [N]
#
# The commands of each comparison run turn about (bench/interleaved.sh), REPEAT times each (default
# 7), on a warm page cache; the figures are medians. With REFERENCE=OTHER_QVR_BENCH the archives
# are made by that binary too and compared byte for byte, and its extraction is timed in the same
# turns. The load average is printed around each corpus: figures taken on a busy machine are low.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
n=${2:-$(nproc)}
repeat=${REPEAT:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/many-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/interleaved.sh
source bench/interleaved.sh

[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/deps.sh --bench)" >&2; exit 1; }
command -v pigz >/dev/null || { echo "pigz is missing (scripts/deps.sh --bench)" >&2; exit 1; }

large=$(bench/make_large_corpus.sh)
cores=0-$((n - 1))
same_tree() {  # same_tree GOT WANT ; every file of WANT is in GOT with the same bytes, and nothing more
  (cd "$2" && find . -type f -print0 | sort -z | xargs -0 sha1sum) > "$work/want.sums"
  [ "$(find "$1" -type f | wc -l)" -eq "$(wc -l < "$work/want.sums")" ] && (cd "$1" && sha1sum --quiet -c "$work/want.sums")
}

for corpus in small source; do
  tree=$large/$corpus
  files=$(find "$tree" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$tree" | cut -f1)
  "$bin" create "$work/$corpus.qvr" --workers "$n" "$tree" >/dev/null
  tar -cf "$work/$corpus.tar" -C "$large" "$corpus"
  if [ -n "${REFERENCE:-}" ]; then
    "$REFERENCE" create "$work/ref.qvr" --workers "$n" "$tree" >/dev/null
    if cmp -s "$work/ref.qvr" "$work/$corpus.qvr"; then echo "$corpus: the same archive as REFERENCE's"
    else echo "$corpus: ARCHIVE DIFFERS FROM REFERENCE'S"; fi
    rm -f "$work/ref.qvr"
  fi
  cat "$work/$corpus.qvr" "$work/$corpus.tar" >/dev/null
  tar -cf - -C "$large" "$corpus" >/dev/null  # warm the page cache
  echo "$corpus: $files files, $bytes bytes, N = $n; load $(cut -d' ' -f1-3 /proc/loadavg)"

  interleave "$repeat" "$cores" \
    qvr "rm -f '$work/c.qvr'" "'$bin' create '$work/c.qvr' --workers $n '$tree'" \
    pigz6 "rm -f '$work/c6.tgz'" "tar -cf - -C '$large' $corpus | pigz -6 -p $n > '$work/c6.tgz'" \
    pigz9 "rm -f '$work/c9.tgz'" "tar -cf - -C '$large' $corpus | pigz -9 -p $n > '$work/c9.tgz'"
  cmp -s "$work/c.qvr" "$work/$corpus.qvr" || echo "  CREATE: ARCHIVE DIFFERS FROM THE FIRST ONE"
  echo "  create: qvr ${WALL[qvr]} s (cores busy $(busy "${CPU[qvr]}" "${WALL[qvr]}" "$n")%, RSS ${RSS[qvr]} KiB," \
       "$(stat -c %s "$work/c.qvr") bytes);" \
       "tar|pigz -6 ${WALL[pigz6]} s ($(ratio "${WALL[pigz6]}" "${WALL[qvr]}")x, $(stat -c %s "$work/c6.tgz") bytes);" \
       "tar|pigz -9 ${WALL[pigz9]} s ($(ratio "${WALL[pigz9]}" "${WALL[qvr]}")x, $(stat -c %s "$work/c9.tgz") bytes)"

  pairs=(qvr "rm -rf '$work/x'" "'$bin' extract '$work/$corpus.qvr' '$work/x' --workers $n"
         tar "rm -rf '$work/t' && mkdir '$work/t'" "tar -xf '$work/$corpus.tar' -C '$work/t'")
  [ -n "${REFERENCE:-}" ] &&
    pairs+=(ref "rm -rf '$work/r'" "'$REFERENCE' extract '$work/$corpus.qvr' '$work/r' --workers $n")
  interleave "$repeat" "$cores" "${pairs[@]}"
  same_tree "$work/x/$corpus" "$tree" || echo "  EXTRACTED TREE DIFFERS"
  line="  extract: qvr ${WALL[qvr]} s (cpu ${CPU[qvr]} s, RSS ${RSS[qvr]} KiB); tar -xf ${WALL[tar]} s;"
  line+=" tar/qvr $(ratio "${WALL[tar]}" "${WALL[qvr]}")"
  [ -n "${REFERENCE:-}" ] && line+="; REFERENCE ${WALL[ref]} s (tar/ref $(ratio "${WALL[tar]}" "${WALL[ref]}"))"
  echo "$line"
  rm -rf "$work/x" "$work/t" "$work/r"

  interleave "$repeat" "$cores" check true "'$bin' check '$work/$corpus.qvr'"
  echo "  check: ${WALL[check]} s, $(awk -v s="$(stat -c %s "$work/$corpus.qvr")" -v t="${WALL[check]}" \
       'BEGIN { printf "%.2f", s / t / 1e9 }') GB/s; load $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$work"/*.qvr "$work"/*.tar "$work"/*.tgz
done
