#!/usr/bin/env bash
# Installs what is needed, builds the release programs and starts the agent on its defaults.
# With a display (DISPLAY or WAYLAND_DISPLAY set) the window opens; without one the agent runs
# headless (QT_QPA_PLATFORM=offscreen) and is reached through its files all the same.
# Extra arguments go to tovik (tovik --help tells where its files live).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tovik qen upkeep -j "$(nproc)"

prefix=${QEN_PREFIX:-$HOME/.local/share/qen}
echo "tovik: drive prefix $prefix (root databank $prefix/drive_c/FileLoc)"
echo "tovik: talk to it with $build/tools/qen/qen (for example: qen tell Tovik '?')"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tovik: no display found, running headless (QT_QPA_PLATFORM=offscreen); send it"
  echo "       \"Bye\" or press Ctrl+C to end it"
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/agent/tovik" "$@"
