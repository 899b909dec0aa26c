#!/usr/bin/env bash
# Builds everything (Release) and runs every test; arguments go to ctest (-LE large: all but the
# tests of 4.5 GiB).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/configure.sh release
cmake --build build -j"$(nproc)"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" "$@"
