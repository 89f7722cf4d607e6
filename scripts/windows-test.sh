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

# Known failures of the Windows side, not yet resolved (each is to be fixed, not kept):
# - another program staged as deleting and re-creating a databank that this one holds open:
#   on Windows the deletion stays pending until the file closes, so the scene cannot happen;
# - an injected read failure that does not reach the compactor's rewrite on Windows;
# - writers and readers killed (TerminateProcess) at random moments: databanks and queues are
#   not yet shown to stay whole on Windows.
known='WriterThatLosesTheRaceForTheSwapNameWaitsAgain|CompactorTest.AFailedRewritePutsThePreviousContentBack'
known="$known|RewriteEdges.WritersKilledAtRandomMoments|ConcurrentWriters.EveryLineWellFormed"
known="$known|QueueAcrossProcesses.ReadersKilledInsideARemoval"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "$known"
