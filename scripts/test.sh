#!/usr/bin/env bash
# Sets everything up and runs the tests twice: a normal build with warnings as errors, and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/ci
# The Debian package: built, installed on this machine, and the installed tovik started headless.
bash scripts/package-test.sh build/ci
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/ci-sanitize -DTOVIK_SANITIZE=ON -DTOVIK_BUILD_BENCH=OFF
