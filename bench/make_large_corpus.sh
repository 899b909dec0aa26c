#!/usr/bin/env bash
# Gathers the large-file corpora once into bench/large/ (git-ignored) from this machine's own files:
#   bench/large/tree/  the largest shared libraries of /usr/lib of 5 to 30 MB, one of each size (hard
#                      links and copies of one library count once), at most 20 of them, and at least
#                      200 MB (more are taken below 20 until then);
#   bench/large/one/   one file of 1 GiB: the files of the corpus of bench/make_corpus.sh (headers,
#                      documentation, libraries: text and binary mixed), in name order, repeated
#                      until 1 GiB and cut there.
#
#   bench/make_large_corpus.sh      prints the folder bench/large
set -euo pipefail
cd "$(dirname "$0")/.."
large=$(pwd)/bench/large
if [ ! -f "$large/.complete" ]; then
  corpus=$(bench/make_corpus.sh)
  echo "gathering the large-file corpora into $large ..." >&2
  rm -rf "$large"
  mkdir -p "$large/tree" "$large/one"
  total=0; count=0
  while read -r size path; do
    [ "$count" -ge 20 ] && [ "$total" -ge 200000000 ] && break
    cp "$path" "$large/tree/$(echo "${path#/usr/lib/}" | tr / _)" 2>/dev/null || continue
    total=$((total + size)); count=$((count + 1))
  done < <(find /usr/lib -type f -name '*.so*' -size +5M -size -30M -printf '%s %p\n' 2>/dev/null |
             sort -k1,1rn -k2 | awk '!seen[$1]++')
  [ "$total" -ge 200000000 ] || echo "warning: the large-file tree holds only $total bytes" >&2
  list=$(mktemp)
  find "$corpus" -type f ! -name .complete -print0 | sort -z > "$list"
  # 1 GiB, the corpus over and over (about 400 MB a pass).
  # (the cat cut off by head ends on SIGPIPE: the size is checked instead)
  set +o pipefail
  for _ in 1 2 3 4; do xargs -0 cat < "$list" 2>/dev/null; done | head -c 1073741824 > "$large/one/one.bin"
  set -o pipefail
  rm -f "$list"
  [ "$(stat -c %s "$large/one/one.bin")" -eq 1073741824 ] || { echo "the 1 GiB file came out short" >&2; exit 1; }
  touch "$large/.complete"
fi
echo "$large"
