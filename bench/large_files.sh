#!/usr/bin/env bash
# Large files, on 1, 2, 4 and all cores (or the N given), every command pinned to cores 0..N-1
# (taskset), on the corpora of bench/make_large_corpus.sh:
#   - the large-file tree (the machine's largest shared libraries, 5 to 30 MB each): `qvr-bench
#     extract` against one `tar -xf` of the plain tar of the same tree;
#   - one file of 1 GiB (text and binary mixed): the same;
#   - `qvr-bench create` of the large-file tree: its time and how busy the N cores were
#     ((user + system time) / (N x wall time));
#   - `qvr-bench check` of the archive of the 1 GiB file and of an archive of over 1 GiB (that file
#     three times), in archive bytes per second (1 GB/s = 10^9 bytes/s).
#
#   bench/large_files.sh [QVR_BENCH_BINARY] [N...]
#
# The archives are made once with all cores; with REFERENCE=OTHER_QVR_BENCH they are made by that
# binary too and compared byte for byte (an archive's bytes never depend on the build or the cores).
# The commands of each comparison take turns (bench/interleaved.sh), REPEAT times each (default 7);
# each time is the median. Each extraction goes into an emptied folder on the same file system, on
# a warm page cache, and its tree is compared with the corpus. CPU time (user + system) and peak
# resident memory come from /usr/bin/time; memory is also measured on the tree and the 1 GiB file
# given twice, where it should be the same. The load average is printed with each N: figures taken
# on a busy machine are low.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 "$(nproc)")
repeat=${REPEAT:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/large-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/deps.sh --bench)" >&2; exit 1; }
# shellcheck source=bench/interleaved.sh
source bench/interleaved.sh

large=$(bench/make_large_corpus.sh)
all=$(nproc)
"$bin" create "$work/tree.qvr" --workers "$all" "$large/tree" >/dev/null
"$bin" create "$work/one.qvr" --workers "$all" "$large/one" >/dev/null
# The same file under three names (an archive holds each name once).
for c in a b c; do ln -s "$large/one/one.bin" "$work/one_$c.bin"; done
"$bin" create "$work/three.qvr" --workers "$all" "$work/one_a.bin" "$work/one_b.bin" "$work/one_c.bin" >/dev/null
tar -cf "$work/tree.tar" -C "$large" tree
tar -cf "$work/one.tar" -C "$large" one
if [ -n "${REFERENCE:-}" ]; then
  for a in tree one; do
    "$REFERENCE" create "$work/ref.qvr" --workers "$all" "$large/$a" >/dev/null
    if cmp -s "$work/ref.qvr" "$work/$a.qvr"; then echo "archive of $a: the same bytes as REFERENCE's"
    else echo "archive of $a: DIFFERS FROM REFERENCE'S"; fi
    rm -f "$work/ref.qvr"
  done
fi
tree_bytes=$(du -sb --apparent-size "$large/tree" | cut -f1)
echo "tree: $(find "$large/tree" -type f | wc -l) files, $tree_bytes bytes, archive $(stat -c %s "$work/tree.qvr");" \
     "one file: $(stat -c %s "$large/one/one.bin") bytes, archive $(stat -c %s "$work/one.qvr");" \
     "three times: archive $(stat -c %s "$work/three.qvr")"
cat "$work"/*.qvr "$work"/*.tar >/dev/null  # warm the page cache

timed() {  # timed CORES CMD... ; prints "wall_seconds cpu_seconds peak_rss_kib" of one run
  local cores=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" taskset -c "$cores" "$@" >/dev/null 2>&1
  awk '{printf "%.4f %.2f %s\n", $1, $2 + $3, $4}' "$work/time"
}
same_tree() {  # same_tree GOT WANT ; every file of WANT is in GOT with the same bytes, and nothing more
  (cd "$2" && find . -type f -print0 | sort -z | xargs -0 sha1sum) > "$work/want.sums"
  [ "$(find "$1" -type f | wc -l)" -eq "$(wc -l < "$work/want.sums")" ] && (cd "$1" && sha1sum --quiet -c "$work/want.sums")
}

for n in "${counts[@]}"; do
  cores=0-$((n - 1))
  load0=$(cut -d' ' -f1 /proc/loadavg)
  interleave "$repeat" "$cores" \
    qvr "rm -rf '$work/x'" "'$bin' extract '$work/tree.qvr' '$work/x' --workers $n" \
    tar "rm -rf '$work/t' && mkdir '$work/t'" "tar -xf '$work/tree.tar' -C '$work/t'"
  same_tree "$work/x/tree" "$large/tree" || echo "N=$n tree: EXTRACTED TREE DIFFERS"
  tq=${WALL[qvr]} cq=${CPU[qvr]} rq=${RSS[qvr]} tt=${WALL[tar]}
  interleave "$repeat" "$cores" \
    qvr "rm -rf '$work/x'" "'$bin' extract '$work/one.qvr' '$work/x' --workers $n" \
    tar "rm -rf '$work/t' && mkdir '$work/t'" "tar -xf '$work/one.tar' -C '$work/t'"
  cmp -s "$work/x/one/one.bin" "$large/one/one.bin" || echo "N=$n one file: EXTRACTED FILE DIFFERS"
  oq=${WALL[qvr]} coq=${CPU[qvr]} roq=${RSS[qvr]} ot=${WALL[tar]}
  rm -rf "$work/x" "$work/t"
  interleave "$repeat" "$cores" qvr "rm -f '$work/c.qvr'" "'$bin' create '$work/c.qvr' --workers $n '$large/tree'"
  cmp -s "$work/c.qvr" "$work/tree.qvr" || echo "N=$n create: ARCHIVE DIFFERS FROM THE ONE MADE ON ALL CORES"
  tc=${WALL[qvr]} cc=${CPU[qvr]} rc=${RSS[qvr]}
  interleave "$repeat" "$cores" one true "'$bin' check '$work/one.qvr'" three true "'$bin' check '$work/three.qvr'"
  ko=${WALL[one]} rko=${RSS[one]} k3=${WALL[three]}
  load1=$(cut -d' ' -f1 /proc/loadavg)
  awk -v n="$n" -v tq="$tq" -v cq="$cq" -v tt="$tt" -v oq="$oq" -v coq="$coq" -v ot="$ot" -v tc="$tc" -v cc="$cc" \
      -v ko="$ko" -v k3="$k3" -v so="$(stat -c %s "$work/one.qvr")" -v s3="$(stat -c %s "$work/three.qvr")" \
      -v rq="$rq" -v roq="$roq" -v rc="$rc" -v rko="$rko" -v l0="$load0" -v l1="$load1" 'BEGIN {
    printf "N=%d  load %s -> %s\n", n, l0, l1
    printf "  tree extract: qvr %.3f s (cpu %.2f s, RSS %d KiB)  tar -xf %.3f s  qvr/tar %.2f\n", tq, cq, rq, tt, tt / tq
    printf "  1 GiB extract: qvr %.3f s (cpu %.2f s, RSS %d KiB)  tar -xf %.3f s  qvr/tar %.2f\n", oq, coq, roq, ot, ot / oq
    printf "  tree create: %.3f s, cpu %.2f s, cores busy %.0f%%, RSS %d KiB\n", tc, cc, 100 * cc / (n * tc), rc
    printf "  check: archive of the 1 GiB file %.3f s %.2f GB/s (RSS %d KiB); archive of %d bytes %.3f s %.2f GB/s\n",
           ko, so / ko / 1e9, rko, s3, k3, s3 / k3 / 1e9
  }'
done

# Peak memory as the input doubles: the tree and the 1 GiB file, once and twice in one archive.
ln -s "$large/tree" "$work/tree2"
ln -s "$large/one" "$work/one2"
"$bin" create "$work/tree2.qvr" --workers "$all" "$large/tree" "$work/tree2/" >/dev/null
"$bin" create "$work/one2.qvr" --workers "$all" "$large/one" "$work/one2/" >/dev/null
for a in tree one; do
  rm -rf "$work/x"; read -r _ _ r1 < <(timed "0-$((all - 1))" "$bin" extract "$work/$a.qvr" "$work/x" --workers "$all")
  rm -rf "$work/x"; read -r _ _ r2 < <(timed "0-$((all - 1))" "$bin" extract "$work/${a}2.qvr" "$work/x" --workers "$all")
  echo "extract peak RSS, $a once / twice: $r1 / $r2 KiB"
done
rm -rf "$work/x"
