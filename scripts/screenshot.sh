#!/usr/bin/env bash
# Takes docs/window.png: the real tovik window under Xvfb, framed by Xfce's window manager as a
# user sees it, in a fresh temporary drive prefix, after checking its hints.
# Usage: scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/window-check.sh "${1:-build/release}" --wm xfwm4 --shot docs/window.png
