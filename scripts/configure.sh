#!/usr/bin/env bash
# Configures one of the build folders the scripts share: configure.sh release|asan|tsan [CMAKE ARGS].
#   release  build/       Release with the tests and benchmarks (scripts/test.sh)
#   asan     build-asan/  clang, AddressSanitizer and UndefinedBehaviorSanitizer: the core tests and
#                         the libFuzzer targets (scripts/sanitize.sh, scripts/fuzz.sh)
#   tsan     build-tsan/  ThreadSanitizer (scripts/tsan.sh)
# A new folder is made with Ninja; one made earlier keeps its generator.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="$1"; shift
case "$kind" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=Release -DQUINDRELL_TESTS=ON -DQUINDRELL_BENCH=ON) ;;
  asan) dir=build-asan; args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
                             -DQUINDRELL_SANITIZE=ON -DQUINDRELL_FUZZ=ON -DQUINDRELL_GUI=OFF -DQUINDRELL_BENCH=OFF) ;;
  # Line tables (-g1) are all a report's stacks need, at two thirds of the compile time of -g.
  tsan) dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDRELL_TSAN=ON -DQUINDRELL_GUI=OFF
                             -DQUINDRELL_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG") ;;
  *) echo "configure.sh: release, asan or tsan" >&2; exit 2 ;;
esac
# A folder configured earlier with another compiler starts afresh: CMake would keep only the new
# compiler and lose the other settings.
if [ "$kind" = asan ] && [ -f "$dir/CMakeCache.txt" ] &&
   [ "$(sed -n 's|^CMAKE_CXX_COMPILER:[A-Z]*=.*/||p' "$dir/CMakeCache.txt")" != clang++ ]; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" "${args[@]}" "$@" >/dev/null
