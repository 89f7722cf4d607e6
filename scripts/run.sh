#!/usr/bin/env bash
# Installs what is needed, builds the release programs and starts the agent on its defaults,
# and beside it the family console (qen console), where you talk to it: type ? for its help
# list, bye to see it leave, Ctrl-D to close the console.
# With a display (DISPLAY or WAYLAND_DISPLAY set) the window opens; without one the agent runs
# headless (QT_QPA_PLATFORM=offscreen) and is reached through its files all the same.
# Extra arguments go to tovik (tovik --help tells where its files live).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=OFF \
  -DTOVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovik qen upkeep -j "$(nproc)"
qen=$build/tools/qen/qen

prefix=${QEN_PREFIX:-$HOME/.local/share/qen}
echo "tovik: drive prefix $prefix (root databank $prefix/drive_c/FileLoc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tovik: no display found, running headless (QT_QPA_PLATFORM=offscreen)"
  export QT_QPA_PLATFORM=offscreen
fi

# The console records the function server's queue and this computer's ID first, so that the
# agent's start-up announcement has somewhere to go.
"$qen" console --script --linger 0 </dev/null
log=$(mktemp -t tovik.XXXXXX.log)
"$build/agent/tovik" "$@" 2>"$log" &
agent=$!
trap 'kill "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true' EXIT
echo "tovik: running as process $agent (its standard error: $log)"

"$qen" console
