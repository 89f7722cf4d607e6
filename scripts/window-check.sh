#!/usr/bin/env bash
# Checks the tovik window as a window manager under Xvfb sees it: a fixed size that its hints say
# (so the manager offers no maximise and no resize), the project's icon, the caption. With
# --shot FILE it also saves the framed window as a user sees it. Runs in a fresh temporary drive
# prefix. The manager is openbox (light), or xfwm4 (Xfce's) with --wm xfwm4: openbox draws its
# maximise button on every window, though it refuses to maximise this one; xfwm4 leaves it out.
# Usage: scripts/window-check.sh [BUILD_DIR] [--wm openbox|xfwm4] [--shot FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
shot=""
wm=openbox
while [ $# -gt 0 ]; do
  case $1 in
    --shot) shot=$2; shift 2 ;;
    --wm) wm=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done

case $wm in
  openbox) extra=(openbox x11-utils) ;;
  xfwm4) extra=(xfwm4 dbus dbus-x11 x11-utils) ;;
  *) echo "window check: unknown window manager $wm (openbox or xfwm4)"; exit 2 ;;
esac
[ -n "$shot" ] && extra+=(imagemagick)
bash scripts/install-deps.sh "${extra[@]}"
if [ ! -x "$build/agent/tovik" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target tovik -j "$(nproc)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home QEN_PREFIX=$work/prefix TOVIK=$build/agent/tovik SHOT=${shot:+$work/shot.png}
export REPORT=$work/report WM=$wm
mkdir -p "$HOME"

session=()
[ "$wm" = xfwm4 ] && session=(dbus-run-session --)  # xfwm4 reads its settings over D-Bus
xvfb-run -a -s "-screen 0 640x360x24" "${session[@]}" bash -c '
  if [ "$WM" = xfwm4 ]; then
    xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
  else
    openbox >/dev/null 2>&1 &
  fi
  for _ in $(seq 50); do  # until the manager has taken the screen
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.2
  done
  "$TOVIK" 2>/dev/null &
  agent=$!
  id=""
  for _ in $(seq 50); do
    id=$(xwininfo -root -tree | awk "/\"Tovik/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.2
  done
  if [ -n "$id" ]; then
    sleep 1.2   # a couple of polls, so that the caption shows the mood
    xprop -id "$id" WM_NAME WM_NORMAL_HINTS _NET_WM_ALLOWED_ACTIONS _MOTIF_WM_HINTS >"$REPORT"
    xprop -id "$id" _NET_WM_ICON | head -n 1 >>"$REPORT"
    [ -n "$SHOT" ] && import -frame -window "$id" "$SHOT"
  fi
  kill -TERM "$agent"
  wait "$agent" || true
'
[ -s "$REPORT" ] || { echo "window check: the tovik window never appeared"; exit 1; }

failed=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
has() { grep -q -- "$1" "$REPORT"; }
lacks() { ! grep -q -- "$1" "$REPORT"; }
# Motif hints: flags, functions, decorations; the maximise function is 0x10, its button 0x40.
motif=$(sed -n 's/^_MOTIF_WM_HINTS.* = //p' "$REPORT")
no_maximise_in_motif() {
  local functions decorations
  functions=$(echo "$motif" | cut -d, -f2)
  decorations=$(echo "$motif" | cut -d, -f3)
  [ -n "$motif" ] && (((functions & 0x10) == 0 && (decorations & 0x40) == 0))
}
check "caption is the agent's" has 'WM_NAME(STRING) = "Tovik'
check "minimum size 382 by 140" has "minimum size: 382 by 140"
check "maximum size 382 by 140" has "maximum size: 382 by 140"
check "the window manager offers no maximise" lacks "_NET_WM_ACTION_MAXIMIZE"
check "the window manager offers no resize" lacks "_NET_WM_ACTION_RESIZE"
check "the Motif hints ask for no maximise button" no_maximise_in_motif
check "the window carries the project's icon (64 by 64)" has "_NET_WM_ICON(CARDINAL) = .*Icon (64 x 64)"
if [ "$failed" -ne 0 ]; then
  cat "$REPORT"
  exit 1
fi
if [ -n "$shot" ]; then
  mkdir -p "$(dirname "$shot")"
  cp "$SHOT" "$shot"
  echo "saved $shot"
fi
