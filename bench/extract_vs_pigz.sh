#!/usr/bin/env bash
# Extraction and check speed: `qvr-bench extract` (every block's digest checked, deciphered and
# inflated) against `pigz -d -p N | tar -x` of the equivalent .tar.gz, against one `tar -xf` of the
# plain tar of the same tree, against the floor of the file system (the tree cut into N plain tars
# by bench/split_tar.sh, extracted by N `tar -xf` at once after its folders), and `qvr-bench check`,
# on the corpus of bench/make_corpus.sh, every command pinned to cores 0..N-1 (taskset; N = all
# processors unless given).
#
#   bench/extract_vs_pigz.sh [QVR_BENCH_BINARY] [N]
#
# The archives are made once per run (qvr-bench create; tar; tar | pigz -9). Each extraction runs
# REPEAT times (default 3) into an emptied folder on the same file system, on a warm page cache; the
# best time counts. The extracted trees are compared with the corpus (diff -r). Peak resident
# memory comes from /usr/bin/time -v; it is also measured on a set of the same corpus doubled, to
# show that it does not grow with the archive.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
n=${2:-$(nproc)}
repeat=${REPEAT:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

command -v pigz >/dev/null || { echo "pigz is missing: scripts/deps.sh --bench" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }

corpus=$(bench/make_corpus.sh)
bytes=$(find "$corpus" -type f ! -name .complete -printf '%s\n' | awk '{s+=$1} END {print s}')
files=$(find "$corpus" -type f ! -name .complete | wc -l)

"$bin" create "$work/c.qvr" --workers "$n" "$corpus" >/dev/null
tar -cf "$work/c.tar" -C "$root/bench" --exclude=.complete corpus
pigz -9 -p "$n" < "$work/c.tar" > "$work/c.tgz"
bench/split_tar.sh "$root/bench" corpus "$n" "$work/parts"
echo "corpus: $files files, $bytes bytes; qvr $(stat -c %s "$work/c.qvr") bytes, tgz $(stat -c %s "$work/c.tgz") bytes; N = $n"
echo "load before: $(uptime)"
cat "$work/c.qvr" "$work/c.tgz" "$work/c.tar" "$work"/parts/*.tar >/dev/null  # warm the page cache
pin=(taskset -c "0-$((n - 1))")

run_timed() {  # run_timed LOG CMD... ; prints elapsed seconds, keeps /usr/bin/time -v output in LOG
  local log=$1; shift
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1
  wall_seconds "$log"
}

qvr_t=(); pigz_t=(); check_t=(); tar_t=(); par_t=()
for _ in $(seq "$repeat"); do
  rm -rf "$work/xq" "$work/xp" "$work/xt" "$work/xn"; mkdir -p "$work/xp" "$work/xt" "$work/xn"; sync
  qvr_t+=("$(run_timed "$work/qvr.time" "${pin[@]}" "$bin" extract "$work/c.qvr" "$work/xq" --workers "$n")")
  sync
  pigz_t+=("$(run_timed "$work/pigz.time" "${pin[@]}" sh -c "pigz -d -p $n < '$work/c.tgz' | tar -x -C '$work/xp'")")
  sync
  tar_t+=("$(run_timed "$work/tar.time" "${pin[@]}" tar -xf "$work/c.tar" -C "$work/xt")")
  sync
  par_t+=("$(run_timed "$work/par.time" "${pin[@]}" sh -c "tar -xf '$work/parts/folders.tar' -C '$work/xn' && for p in '$work'/parts/part*.tar; do tar -xf \"\$p\" -C '$work/xn' & done; wait")")
  check_t+=("$(run_timed "$work/check.time" "${pin[@]}" "$bin" check "$work/c.qvr")")
done
# The corpus holds symbolic links, which tar keeps as links and the file search of the creation
# engine resolves in its own way: the qvr tree is compared with the archive's own list (as many
# files as entries) and every file with the corpus file of that name; the tar tree with the corpus.
sums() { (cd "$1" && find . -type f ! -name .complete -print0 | sort -z | xargs -0 sha1sum); }
sums "$work/xq/corpus" > "$work/xq.sums"
entries=$("$bin" list "$work/c.qvr" | wc -l)
if [ "$(wc -l < "$work/xq.sums")" -eq "$entries" ] && (cd "$corpus" && sha1sum --quiet -c "$work/xq.sums"); then
  echo "qvr extract: $entries files, every one identical to the corpus"
else echo "qvr extract: TREE DIFFERS"; fi
if sums "$corpus" | cmp -s - <(sums "$work/xp/corpus"); then echo "tar | pigz -d: every file identical to the corpus"
else echo "tar | pigz -d: TREE DIFFERS"; fi
for t in xt xn; do
  sums "$work/$t/corpus" | cmp -s - <(sums "$corpus") || echo "tar -xf ($t): TREE DIFFERS"
done
qt=$(printf '%s\n' "${qvr_t[@]}" | best)
pt=$(printf '%s\n' "${pigz_t[@]}" | best)
ct=$(printf '%s\n' "${check_t[@]}" | best)
tt=$(printf '%s\n' "${tar_t[@]}" | best)
nt=$(printf '%s\n' "${par_t[@]}" | best)
qvr_size=$(stat -c %s "$work/c.qvr")

# The same corpus twice in one archive: peak memory must stay where it was.
ln -s "$corpus" "$work/corpus2"
"$bin" create "$work/d.qvr" --workers "$n" "$corpus" "$work/corpus2/" >/dev/null 2>&1 || true
rm -rf "$work/xq"
if [ -f "$work/d.qvr" ]; then
  run_timed "$work/qvr2.time" "$bin" extract "$work/d.qvr" "$work/xq" --workers "$n" >/dev/null
  run_timed "$work/check2.time" "$bin" check "$work/d.qvr" >/dev/null
  d_size=$(stat -c %s "$work/d.qvr")
fi

awk -v b="$bytes" -v qt="$qt" -v pt="$pt" -v ct="$ct" -v qs="$qvr_size" -v n="$n" -v tt="$tt" -v nt="$nt" \
    -v qr="$(peak_rss "$work/qvr.time")" -v pr="$(peak_rss "$work/pigz.time")" -v cr="$(peak_rss "$work/check.time")" 'BEGIN {
  printf "qvr-bench extract --workers %d: %.2f s  %.1f MB/s (plain)  peak RSS %d KiB\n", n, qt, b/qt/1e6, qr
  printf "pigz -d -p %d | tar -x:        %.2f s  %.1f MB/s (plain)  peak RSS %d KiB (shell)\n", n, pt, b/pt/1e6, pr
  printf "qvr-bench check:              %.2f s  %.1f MB/s (stored)  peak RSS %d KiB\n", ct, qs/ct/1e6, cr
  printf "tar -xf (plain tar, 1 process):  %.2f s  %.1f MB/s (plain)\n", tt, b/tt/1e6
  printf "%d x tar -xf at once (floor):     %.2f s  %.1f MB/s (plain)\n", n, nt, b/nt/1e6
  printf "extract throughput ratio qvr/pigz: %.2f\n", pt/qt
  printf "extract ratio qvr/tar -xf: %.2f; qvr/floor: %.2f\n", tt/qt, nt/qt
}'
if [ -n "${d_size:-}" ]; then
  echo "archive of $d_size bytes (corpus twice): extract peak RSS $(peak_rss "$work/qvr2.time") KiB, check peak RSS $(peak_rss "$work/check2.time") KiB"
fi
echo "load after: $(uptime)"
