#!/usr/bin/env bash
# Both worlds on the same files: with QEN_PREFIX set to the Wine prefix, the Linux programs and
# the Windows programs under Wine see the same drive C:. The Linux tovik is talked to by the
# Windows console (qen.exe console --script), then the Windows tovik.exe by the Linux console.
# Usage: cross-world-test.sh LINUX_BUILD WINDOWS_BUILD (both built, tests included).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$1
windows=$2
source scripts/wine-env.sh "$PWD/$windows/cross-world-prefix"
export QEN_PREFIX="$WINEPREFIX"
drive_c="$WINEPREFIX/drive_c"
fail() {
  echo "cross-world test: $*" >&2
  exit 1
}

setup() {
  rm -rf "$drive_c/QENC" "$drive_c/Tovik" "$drive_c/TEMP"
  mkdir -p "$drive_c/QENC" "$drive_c/Tovik" "$drive_c/TEMP"
  printf '%s\r\n' 'Temporary path=C:\TEMP' 'STATUS=C:\TEMP\STATUS' 'QENC PO Input=C:\QENC\PO.POF' \
    'Tovik interface=C:\Tovik\Tovik.interface.POF' 'Tovik settings=C:\Tovik\Tovik.cfg' \
    'Tovik Features=C:\Tovik\Features.Tovik.txt' >"$drive_c/FileLoc"
  printf 'Local ID=10.0.0.7\r\n' >"$drive_c/TEMP/STATUS"
  : >"$drive_c/QENC/PO.POF"
}

# $1: what the console showed. The self-check's answer and the goodbye, from the other world.
check() {
  grep -q 'Tovik communcation link fully operational' <<<"$1" || fail "no self-check answer: $1"
  grep -q 'Bye!' <<<"$1" || fail "no goodbye: $1"
  tr -d '\r' <"$drive_c/TEMP/STATUS" | grep -q '^Tovik running=No *$' || fail "still registered"
}

# A network share, as Wine maps one: dosdevices/unc/<server>/<share> of the prefix. What the Linux
# qen writes to \\server\fam the Windows qen.exe reads, in any letter case, and the other way.
share="$WINEPREFIX/dosdevices/unc/server/fam"
rm -rf "$share" && mkdir -p "$share"
"$linux/tools/qen/qen" set '\\server\fam\family.txt' from linux
[ "$(wine "$windows/tools/qen/qen.exe" query '\\SERVER\Fam\family.txt' from | tr -d '\r')" = linux ] ||
  fail "qen.exe did not read what qen wrote on the share"
wine "$windows/tools/qen/qen.exe" set '\\server\fam\family.txt' from windows
[ "$("$linux/tools/qen/qen" query '\\Server\FAM\family.txt' from)" = windows ] ||
  fail "qen did not read what qen.exe wrote on the share"
echo "cross-world test: both worlds meet on the network share \\\\server\\fam"

setup
QT_QPA_PLATFORM=offscreen "$linux/agent/tovik" </dev/null >"$windows/cross-linux-tovik.log" 2>&1 &
agent=$!
said=$(printf 'Checks up\nbye\n' |
  wine "$windows/tools/qen/qen.exe" console --script --until 'Bye!' --linger 20 2>&1 | tr -d '\r')
wait "$agent" || fail "the Linux tovik failed: $(cat "$windows/cross-linux-tovik.log")"
check "$said"
echo "cross-world test: the Linux tovik answered the Windows console"

setup
wine "$windows/agent/tovik.exe" </dev/null >"$windows/cross-windows-tovik.log" 2>&1 &
agent=$!
said=$(printf 'Checks up\nbye\n' |
  "$linux/tools/qen/qen" console --script --until 'Bye!' --linger 20 2>&1)
wait "$agent" || fail "tovik.exe failed: $(cat "$windows/cross-windows-tovik.log")"
check "$said"
echo "cross-world test: tovik.exe answered the Linux console"
