#!/usr/bin/env bash
# Builds the program (Release) and starts it; arguments are passed to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUINDRELL_TESTS=OFF -DQUINDRELL_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quindrell
exec build/quindrell "$@"
