# Sourced by the Windows scripts: a fresh Wine prefix at $1, headless, served by one persistent
# wineserver until the sourcing script ends.
export WINEPREFIX="$1"
export WINEDEBUG=-all
# No .NET or HTML engine to offer to download: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
wineboot -i </dev/null >"$WINEPREFIX.boot.log" 2>&1
# Windows' null graphics driver: windows, timers and messages work without any display. It is
# chosen when the prefix's desktop starts, so the prefix starts again with it.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wineserver -k || true
wineserver -w
# One server for the whole run (a program then starts in tens of milliseconds instead of
# seconds), then the prefix's services with their output detached: a service that inherited a
# pipe of ctest's would keep test discovery waiting for its end.
wineserver -p
wineboot </dev/null >>"$WINEPREFIX.boot.log" 2>&1
