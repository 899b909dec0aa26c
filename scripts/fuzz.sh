#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60) on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
scripts/deps.sh
shopt -s nullglob
targets=(tests/fuzz/fuzz_*.cpp)
[ ${#targets[@]} -eq 0 ] && exit 0
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDRELL_FUZZ=ON \
  -DQUINDRELL_GUI=OFF -DQUINDRELL_TESTS=OFF -DQUINDRELL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work="build-fuzz/corpus-${name}"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $name for ${secs}s"
  "build-fuzz/tests/fuzz/$name" -max_total_time="$secs" -rss_limit_mb=2048 "$work"
done
