#!/usr/bin/env bash
# The Windows run: cross-builds every program and test with mingw-w64 into build/win (or the
# folder given) and runs the tests under Wine with ctest, headless. The Wine prefix is a fresh
# one inside the build folder; one wineserver serves the whole run (a test then starts in tens
# of milliseconds instead of seconds) and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/win}
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64 googletest
jobs=$(nproc)

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_WERROR=ON -DTOVIK_BUILD_BENCH=OFF
cmake --build "$dir" -j "$jobs"

source scripts/wine-env.sh "$PWD/$dir/wine-prefix"

# Under Wine a test program now and then ends at its start without a word (seen once in some
# 1,500 runs, the same test passing every time since): a failed test runs again, up to three
# times in all, and every attempt shows in the log.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:3
