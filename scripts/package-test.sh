#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, installs it on this machine, and
# checks that the installed tovik starts headless, registers, answers and leaves on "bye".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(ls "$build"/package/tovik_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null

for f in /usr/bin/tovik /usr/bin/qen /usr/bin/upkeep /usr/share/applications/tovik.desktop; do
  [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done

prefix=$(mktemp -d)
trap 'kill "$agent" 2>/dev/null || true; rm -rf "$prefix"' EXIT
export QEN_PREFIX=$prefix QT_QPA_PLATFORM=offscreen

/usr/bin/qen console --script --linger 0 </dev/null    # the console's queue and local ID
/usr/bin/tovik >"$prefix/tovik.log" 2>&1 &
agent=$!

wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
running() { [ "$(/usr/bin/qen is-running Tovik)" = "$1" ]; }

wait_for 20 running true || { echo "installed tovik did not register"; cat "$prefix/tovik.log"; exit 1; }
path=$(/usr/bin/qen retrieve-run-path Tovik)
echo "registered path: $path"
[ "$path" = 'C:\VirtualStore\usr\bin\tovik.EXE' ] || { echo "unexpected path"; exit 1; }

/usr/bin/qen tell Tovik bye
reply=$(/usr/bin/qen console --script --linger 10 --until 'User: Bye!' </dev/null)
echo "$reply"
grep -q 'User: Bye!' <<<"$reply" || { echo "no goodbye from the installed tovik"; exit 1; }
wait_for 10 running false || { echo "installed tovik did not unregister"; exit 1; }
wait "$agent"
echo "package test passed"
