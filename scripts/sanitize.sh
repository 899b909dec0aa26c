#!/usr/bin/env bash
# Builds the core library and its tests with ASan+UBSan and runs the core tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUINDRELL_SANITIZE=ON -DQUINDRELL_GUI=OFF \
      -DQUINDRELL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)" -L core "$@"
