#!/usr/bin/env bash
# Takes docs/window.png: the real tovik window under Xvfb, framed by a window manager (openbox)
# as a user sees it, in a fresh temporary drive prefix. Usage: scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=docs/window.png

bash scripts/install-deps.sh openbox imagemagick x11-utils
if [ ! -x "$build/agent/tovik" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target tovik -j "$(nproc)"
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/drive_c/TEMP"
export QEN_PREFIX=$prefix TEMP=$prefix/drive_c/TEMP TOVIK=$build/agent/tovik SHOT=$prefix/window.png

xvfb-run -a -s "-screen 0 640x360x24" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  "$TOVIK" 2>/dev/null &
  agent=$!
  for _ in $(seq 50); do
    id=$(xwininfo -root -tree | awk "/\"Tovik/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.2
  done
  sleep 1.2   # a couple of polls, so that the caption shows the mood
  import -frame -window "$id" "$SHOT"
  kill -TERM "$agent"
  wait "$agent" || true
'
mkdir -p docs
cp "$SHOT" "$out"
echo "saved $out"
