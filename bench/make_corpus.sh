#!/usr/bin/env bash
# Gathers the benchmark corpus once into bench/corpus/ (git-ignored) from this machine's own files:
# C headers (/usr/include), shared libraries (/usr/lib) and documentation (/usr/share/doc), at least
# 400 MB of mixed text and binaries, used by every benchmark script.
#
#   bench/make_corpus.sh        prints the corpus folder
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=$(pwd)/bench/corpus
if [ ! -f "$corpus/.complete" ]; then
  echo "gathering the corpus into $corpus ..." >&2
  rm -rf "$corpus"
  mkdir -p "$corpus/lib"
  cp -r /usr/include "$corpus/include" 2>/dev/null || true
  cp -r /usr/share/doc "$corpus/doc" 2>/dev/null || true
  # Shared libraries and static archives of 100 KB to 20 MB, largest first, until the whole corpus
  # passes 400 MB.
  find /usr/lib -type f \( -name '*.so*' -o -name '*.a' \) -size +100k -size -20M -printf '%s %p\n' \
    2>/dev/null | sort -rn | while read -r size path; do
      total=$(du -sb "$corpus" | cut -f1)
      [ "$total" -ge 400000000 ] && break
      cp "$path" "$corpus/lib/$(echo "$path" | tr '/' '_')" 2>/dev/null || true
    done
  touch "$corpus/.complete"
fi
echo "$corpus"
