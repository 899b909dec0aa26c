#!/usr/bin/env bash
# Gathers the large-file corpora once into bench/large/ (git-ignored) from this machine's own files:
#   bench/large/tree/  the largest shared libraries of /usr/lib of 5 to 30 MB, one of each size (hard
#                      links and copies of one library count once), at most 20 of them, and at least
#                      200 MB (more are taken below 20 until then);
#   bench/large/one/   one file of 1 GiB: the files of the corpus of bench/make_corpus.sh (headers,
#                      documentation, libraries: text and binary mixed), in name order, repeated
#                      until 1 GiB and cut there;
#   bench/large/small/ 100,000 files of 1 to 8 KB (sizes drawn from a fixed seed) in 100 folders of
#                      1,000, cut in name order from the headers and documentation of that corpus;
#   bench/large/source/ a source tree: the regular files of /usr/include (its symbolic links left
#                      out), about 10,000 headers in 850 folders.
# Each part is gathered once (the two later ones beside a tree gathered before them).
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
if [ ! -f "$large/.small.complete" ]; then
  corpus=$(bench/make_corpus.sh)
  echo "gathering 100,000 small files into $large/small ..." >&2
  rm -rf "$large/small"
  python3 - "$corpus" "$large/small" <<'PY'
import os, random, sys
corpus, out = sys.argv[1], sys.argv[2]
paths = []
for top in ("include", "doc"):
    for d, dirs, files in os.walk(os.path.join(corpus, top)):
        dirs.sort()
        paths += [os.path.join(d, f) for f in sorted(files) if not os.path.islink(os.path.join(d, f))]
rng = random.Random(45)
def source():
    while True:
        for p in paths:
            try:
                with open(p, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if data:
                yield data
pending, chunks = b"", source()
for d in range(100):
    folder = os.path.join(out, "d%02d" % d)
    os.makedirs(folder)
    for i in range(1000):
        n = rng.randint(1024, 8192)
        while len(pending) < n:
            pending += next(chunks)
        with open(os.path.join(folder, "f%03d.txt" % i), "wb") as f:
            f.write(pending[:n])
        pending = pending[n:]
PY
  touch "$large/.small.complete"
fi
if [ ! -f "$large/.source.complete" ]; then
  echo "gathering the source tree into $large/source ..." >&2
  rm -rf "$large/source"
  mkdir -p "$large/source"
  cp -r --no-dereference /usr/include "$large/source/include" 2>/dev/null || true
  find "$large/source" -type l -delete
  touch "$large/.source.complete"
fi
echo "$large"
