#!/usr/bin/env bash
# ZIP writing speed and size: `qvr-bench zip` at the "Máxima" level against `zip -r -9` (one core)
# and `7z a -tzip -mx=9 -mmt=N` (N cores) on the benchmark corpus, one run each.
#
#   bench/zip_vs_zip.sh [QVR_BENCH_BINARY] [N]
#
# The corpus (bench/corpus/, git-ignored) is gathered once by bench/make_corpus.sh and copied for the
# run (about 400 MB in the temporary folder); N defaults to
# every processor. Prints each tool's time and archive size, the speed ratios and the size ratio
# to zip -9's archive, and the load of the machine before the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
n=${2:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in zip 7z; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/deps.sh --bench" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }

# The same files for every tool: a copy of the corpus without symbolic links and hidden files
# (zip follows linked folders that the program's walk takes once, and it would pack hidden files).
src=$(bench/make_corpus.sh)
mkdir -p "$work/in"
cp -r "$src" "$work/in/corpus"
find "$work/in/corpus" \( -type l -o -name '.*' \) -exec rm -rf {} + 2>/dev/null || true
corpus=$work/in/corpus
bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
files=$(find "$corpus" -type f | wc -l)
echo "corpus: $files files, $bytes bytes; N = $n; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
tar -cf - -C "$work/in" corpus >/dev/null  # warm the page cache

seconds() {  # seconds CMD... : wall time of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

cd "$work/in"
q=$(seconds "$bin" zip "$work/q.zip" --level 0 --workers "$n" corpus)
z=$(seconds zip -r -9 -q -D "$work/z.zip" corpus)
s=$(seconds 7z a -tzip -mx=9 "-mmt=$n" "$work/s.zip" corpus)
qs=$(stat -c %s "$work/q.zip"); zs=$(stat -c %s "$work/z.zip"); ss=$(stat -c %s "$work/s.zip")
unzip -tq "$work/q.zip" >/dev/null || { echo "unzip -t fails on the qvr-bench archive" >&2; exit 1; }

printf 'qvr-bench zip --level 0 : %8.2f s  %12d bytes\n' "$q" "$qs"
printf 'zip -r -9               : %8.2f s  %12d bytes\n' "$z" "$zs"
printf '7z -tzip -mx=9 -mmt=%-3s : %8.2f s  %12d bytes\n' "$n" "$s" "$ss"
printf 'speed: %.1f x zip -9, %.1f x 7z; size: %.2f %% of zip -9 (%+.2f %%)\n' \
  "$(echo "$z / $q" | bc -l)" "$(echo "$s / $q" | bc -l)" "$(echo "100 * $qs / $zs" | bc -l)" \
  "$(echo "100 * ($qs - $zs) / $zs" | bc -l)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
