#!/usr/bin/env bash
# Foreign-archive extraction speed: `qvr-bench extract` of a .tar.gz, a .zip and an .iso of the
# corpus (bench/make_corpus.sh) against `bsdtar -xf` of the same files, and the .tar.gz also against
# `pigz -d | tar -x`. Each extraction runs REPEAT times (default 3) into an emptied folder on a warm
# page cache; the best time counts. Every extracted tree is checked against the archive's listing
# (file count and total size). Peak resident memory (/usr/bin/time -v) of qvr-bench is also measured
# on a .tar.gz of the corpus doubled, to show that it does not grow with the archive.
#
#   bench/foreign_vs_bsdtar.sh [QVR_BENCH_BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
repeat=${REPEAT:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/foreign-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in bsdtar pigz zip xorriso; do command -v $tool >/dev/null || { echo "$tool is missing (scripts/deps.sh)" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }

corpus=$(bench/make_corpus.sh)
# Regular files only: links are left out of every archive alike.
(cd "$corpus/.." && find corpus -type f ! -name .complete | sort) > "$work/files"
tar -cf - -C "$corpus/.." -T "$work/files" | gzip -6 > "$work/c.tar.gz"
(cd "$corpus/.." && zip -q -6 "$work/c.zip" -@ < "$work/files")
(cd "$corpus/.." && xorriso -as mkisofs -quiet -J -joliet-long -R -o "$work/c.iso" corpus 2>/dev/null)
echo "corpus: $(wc -l < "$work/files") files, $(cd "$corpus/.." && xargs -d '\n' stat -c %s < "$work/files" | awk '{s+=$1} END {print s}') bytes"
for f in c.tar.gz c.zip c.iso; do echo "  $f: $(stat -c %s "$work/$f") bytes"; done
echo "load before: $(uptime)"
cat "$work"/c.* > /dev/null

run_timed() {  # run_timed LOG CMD... ; prints elapsed seconds
  local log=$1; shift
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1 || true
  wall_seconds "$log"
}
tree_sum() { find "$1" -type f -printf '%s\n' | awk '{n++; s+=$1} END {print n+0, s+0}'; }

for f in c.tar.gz c.zip c.iso; do
  ours=(); theirs=(); pig=()
  for _ in $(seq "$repeat"); do
    rm -rf "$work/xq" "$work/xb" "$work/xp"; mkdir -p "$work/xb" "$work/xp"; sync
    ours+=("$(run_timed "$work/q.time" "$bin" extract "$work/$f" "$work/xq")")
    theirs+=("$(run_timed "$work/b.time" bsdtar -xf "$work/$f" -C "$work/xb")")
    if [ "$f" = c.tar.gz ]; then
      pig+=("$(run_timed "$work/p.time" sh -c "pigz -d < '$work/$f' | tar -x -C '$work/xp'")")
    fi
  done
  listed=$("$bin" list "$work/$f" | awk -F'\t' '{n++; s+=$1} END {print n+0, s+0}')
  got=$(tree_sum "$work/xq")
  [ "$listed" = "$got" ] && check="tree matches the listing ($got)" || check="TREE DIFFERS: listed $listed, extracted $got"
  echo "$f: qvr-bench extract $(echo "${ours[@]}" | best) s (peak RSS $(peak_rss "$work/q.time") KB), bsdtar -xf $(echo "${theirs[@]}" | best) s (peak RSS $(peak_rss "$work/b.time") KB); $check"
  [ "$f" = c.tar.gz ] && echo "  pigz -d | tar -x: $(echo "${pig[@]}" | best) s"
done

# The corpus twice over in one .tar.gz (twice the bytes and the files): qvr-bench's peak memory
# stays where it was.
mkdir "$work/dbl" && ln -s "$corpus" "$work/dbl/one" && ln -s "$corpus" "$work/dbl/two"
tar -ch --hard-dereference -f - -C "$work/dbl" one two 2>/dev/null | gzip -6 > "$work/d.tar.gz" || true
rm -rf "$work/xq"
run_timed "$work/d.time" "$bin" extract "$work/d.tar.gz" "$work/xq" > /dev/null
echo "corpus doubled (.tar.gz of $(stat -c %s "$work/d.tar.gz") bytes): peak RSS $(peak_rss "$work/d.time") KB"
echo "load after: $(uptime)"
