#!/usr/bin/env bash
# Takes docs/window-windows.png: the native Windows tovik.exe under Wine, in Wine's virtual
# desktop on Xvfb (the desktop draws the window's frame and caption, as Windows does), with a
# fresh Wine prefix whose drive C: holds the family's files.
# Usage: scripts/screenshot-windows.sh [WINDOWS_BUILD_DIR]   (built by scripts/windows-test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
out=docs/window-windows.png

bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64 fonts-wine imagemagick x11-utils xvfb
if [ ! -f "$build/agent/tovik.exe" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target tovik -j "$(nproc)"
fi

work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TOVIK_EXE=$PWD/$build/agent/tovik.exe SHOT=$work/window.png

# The prefix is made under the same X server as the picture: Wine's X11 driver, not the null one.
xvfb-run -a -s "-screen 0 480x270x24" bash -c '
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
  mkdir -p "$WINEPREFIX/drive_c/TEMP"
  wine explorer /desktop=Tovik,480x270 "$TOVIK_EXE" </dev/null >/dev/null 2>&1 &
  sleep 8   # Wine starts the program, then a few polls, so that the caption shows the mood
  import -window root "$SHOT"
  wineserver -k
'
mkdir -p docs
cp "$SHOT" "$out"
echo "saved $out"
