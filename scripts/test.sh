#!/usr/bin/env bash
# Sets everything up and runs the tests three times: a normal build with warnings as errors, a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layering.sh
bash scripts/check-format.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/ci
# The real window under a window manager: fixed size, no maximise, the project's icon.
bash scripts/window-check.sh build/ci
# The Debian package: built, installed on this machine, and the installed tovik started headless.
bash scripts/package-test.sh build/ci
# The SDK installed into a fresh prefix, and the C example built against it alone and run.
bash scripts/sdk-test.sh build/ci
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/ci-sanitize -DTOVIK_SANITIZE=ON -DTOVIK_BUILD_BENCH=OFF
bash scripts/windows-test.sh build/ci-windows
# The Linux and the Windows programs talking to each other through the same drive C:.
bash scripts/cross-world-test.sh build/ci build/ci-windows
# Two computers sharing one folder through FUSE mounts (skipped where FUSE is not to be had):
# the shortest run of the configurations that tell most, its figures printed, not yet judged
# (so a bed that cannot be set up on this machine says why and fails nothing).
TWO_COMPUTERS_SECONDS=20 \
  TWO_COMPUTERS_ONLY="local-baseline bindfs-shared-temp sshfs-alone queue-bindfs agent-bindfs" \
  bash scripts/two-computers.sh build/ci ||
  echo "test.sh: the two-computer bed ended with status $? (reported, not judged)"
bash scripts/windows-package.sh --test build/ci-windows-package
