#!/usr/bin/env bash
# Builds the core library and its tests with ASan+UBSan (clang; the same build serves the fuzz
# targets of scripts/fuzz.sh) and runs the core tests, but for those of 4.5 GiB, which the Release
# suite runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/configure.sh asan
cmake --build build-asan -j"$(nproc)"
cd build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)" -L core -LE large "$@"
