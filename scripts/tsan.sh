#!/usr/bin/env bash
# Builds the engine tests with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/configure.sh tsan
cmake --build build-tsan -j"$(nproc)" --target test_core_create test_core_extract test_core_wipe test_core_repair test_core_identity
cd build-tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j"$(nproc)" \
  -R '^core\.(create|extract|wipe|repair|identity\.QvrBench)' \
  -E '^core\.(create\.(OptionsModel|ProgressText)|extract\.(Foreign(Attributes|Destination|Iso|Tar)|ListingRows|ListingTest|Selection|CommandLineFolder|CommandLine|RouteTable|VolumeNames|VolumeWalk))\.' "$@"
# The parallel loop the archive readers spread their work with.
cmake --build . -j"$(nproc)" --target test_core_common
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -R '^core\.common\.ParallelLoop\.' "$@"
# The priority group that a job's threads join and leave while a window sets it.
cmake --build . -j"$(nproc)" --target test_core_platform
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -R '^core\.platform\.ThreadPriority\.' "$@"
