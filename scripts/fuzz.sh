#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan: the build of scripts/sanitize.sh) and runs each
# for the given seconds (default 60) on its corpus, as many at once as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
scripts/deps.sh
shopt -s nullglob
targets=(tests/fuzz/fuzz_*.cpp)
[ ${#targets[@]} -eq 0 ] && exit 0
names=()
for src in "${targets[@]}"; do names+=("$(basename "$src" .cpp)"); done
scripts/configure.sh asan
cmake --build build-asan -j"$(nproc)" --target "${names[@]}"
mkdir -p build-asan/fuzz-logs
run() {
  local name="$1" secs="$2"
  local corpus="tests/fuzz/corpus/${name#fuzz_}" work="build-asan/corpus-${name}" log="build-asan/fuzz-logs/${name}.log"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  # Any finding fails the run at once; so does an input that takes more than 25 s.
  if ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "build-asan/tests/fuzz/$name" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048 "$work" >"$log" 2>&1; then
    echo "== $name: no finding ($(grep -m1 '^Done ' "$log" || echo "no runs counted"))"
  else
    echo "== $name FAILED:"
    tail -n 60 "$log"
    return 1
  fi
}
export -f run
printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run "$1" "$2"' _ {} "$secs"
