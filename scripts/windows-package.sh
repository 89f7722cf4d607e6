#!/usr/bin/env bash
# Builds the Windows installer and a zip of the three programs and the qen SDK (sdk\: headers,
# libqen.a, qen.dll and its import library, CMake and pkg-config files) into build/win-package
# (or the folder given): Tovik-VERSION-setup.exe and Tovik-VERSION-windows.zip. With --test,
# also builds the C example against the SDK in the zip and runs it under Wine, installs the
# package silently under Wine (a fresh prefix in the folder, no display), starts the installed
# tovik.exe, checks that it registers in STATUS, says "bye" to it, checks that it unregisters,
# checks that qen batch prints JSON lines only while its size guard runs the installed upkeep,
# and uninstalls it silently.
set -euo pipefail
cd "$(dirname "$0")/.."
test_it=0
if [ "${1:-}" = "--test" ]; then
  test_it=1
  shift
fi
dir=${1:-build/win-package}
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix nsis wine wine64
jobs=$(nproc)

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTOVIK_WERROR=OFF -DTOVIK_BUILD_TESTS=OFF -DTOVIK_BUILD_BENCH=OFF
cmake --build "$dir" -j "$jobs" --target tovik qen upkeep qen_shared qen_static
version=$(sed -n 's/^project(Tovik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
programs="$dir/programs"
rm -rf "$programs"
mkdir -p "$programs"
cp "$dir/agent/tovik.exe" "$dir/tools/qen/qen.exe" "$dir/tools/upkeep/upkeep.exe" "$programs/"
x86_64-w64-mingw32-strip "$programs"/*.exe
sdk="$programs/sdk"
for part in qen_runtime qen_dev; do
  cmake --install "$dir" --component "$part" --prefix "$sdk" >/dev/null
done
x86_64-w64-mingw32-strip --strip-unneeded "$sdk/bin/qen.dll"
setup="$PWD/$dir/Tovik-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DPROGRAMS="$PWD/$programs" -DICON="$PWD/packaging/tovik.ico" \
  -DSDK="$PWD/$sdk" -DOUTFILE="$setup" packaging/windows/tovik.nsi
(cd "$programs" && cmake -E tar cf "../Tovik-$version-windows.zip" --format=zip \
  tovik.exe qen.exe upkeep.exe sdk)
echo "built $setup and $dir/Tovik-$version-windows.zip"
[ "$test_it" = 1 ] || exit 0

# A step that fails without a word of its own (a program whose output goes nowhere) is named.
trap 'echo "windows-package test: line $LINENO failed (status $?): $BASH_COMMAND" >&2' ERR
# (The prefix's own start is named too: its log is beside the prefix.)
set -E
# The installation under Wine, headless, as a user would do it on Windows.
source scripts/wine-env.sh "$PWD/$dir/wine-prefix"
unset QEN_PREFIX  # the installed programs use Wine's own drives

fail() {
  echo "windows-package test: $*" >&2
  exit 1
}
host_installed="$WINEPREFIX/drive_c/Tovik"
drive_c="$WINEPREFIX/drive_c"
wine "$setup" /S '/D=C:\Tovik' </dev/null >/dev/null 2>&1
for p in tovik.exe qen.exe upkeep.exe uninstall.exe sdk/include/qen/qen.h sdk/bin/qen.dll \
  sdk/lib/libqen.a sdk/lib/libqen.dll.a sdk/lib/cmake/Qen/QenConfig.cmake; do
  [ -f "$host_installed/$p" ] || fail "$p was not installed"
done

# A small family on drive C:, the function server's queue where the console reads it.
printf 'Temporary path=C:\\TEMP\r\nSTATUS=C:\\TEMP\\STATUS\r\nQENC PO Input=C:\\QENC\\PO.POF\r\n' \
  >"$drive_c/FileLoc"
mkdir -p "$drive_c/TEMP" "$drive_c/QENC"
printf 'Local ID=10.0.0.7\r\n' >"$drive_c/TEMP/STATUS"
: >"$drive_c/QENC/PO.POF"

wine "$host_installed/tovik.exe" </dev/null >"$dir/tovik.log" 2>&1 &
tovik=$!
# A value as the family reads it: trimmed (a value keeps its room when it shrinks: "No ").
status() { tr -d '\r' <"$drive_c/TEMP/STATUS" | sed -n "s/^$1 *= *//p" | sed 's/ *$//'; }
for _ in $(seq 1 300); do
  [ "$(status 'Tovik running')" = "Yes" ] && break
  sleep 0.1
done
[ "$(status 'Tovik running')" = "Yes" ] || fail "the installed tovik.exe did not register as running"
case "$(status 'Tovik path')" in
  *'\Tovik\tovik.EXE' | *'\Tovik\tovik.exe' | *'\TOVIK\TOVIK.EXE') ;;
  *) fail "registered path [$(status 'Tovik path')] is not the installed program" ;;
esac
wine "$host_installed/qen.exe" tell Tovik bye </dev/null >/dev/null 2>&1
for _ in $(seq 1 300); do
  kill -0 "$tovik" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$tovik" 2>/dev/null && fail "tovik.exe did not end on bye"
wait "$tovik" || fail "tovik.exe ended with a failure: $(cat "$dir/tovik.log")"
[ "$(status 'Tovik running')" = "No" ] || fail "tovik.exe did not unregister"
tr -d '\r' <"$drive_c/QENC/PO.POF" | grep -q 'User: Bye!' || fail "no goodbye in the queue"

# The C example, built by CMake's find_package against the SDK as the zip carries it (a copy of
# the zip's sdk folder, nothing of the source or build tree), answers a message under Wine.
unzip_dir="$dir/zip-check"
rm -rf "$unzip_dir" && mkdir -p "$unzip_dir"
(cd "$unzip_dir" && cmake -E tar xf "../Tovik-$version-windows.zip")
cp -r examples/c "$unzip_dir/example"
cmake -S "$unzip_dir/example" -B "$unzip_dir/example/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DQen_DIR="$PWD/$unzip_dir/sdk/lib/cmake/Qen" >/dev/null
cmake --build "$unzip_dir/example/build" >/dev/null
cp "$unzip_dir/sdk/bin/qen.dll" "$unzip_dir/example/build/"
qen_exe() { wine "$host_installed/qen.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
mkdir -p "$drive_c/Sample"
qen_exe set 'C:\FileLoc' 'Sample interface' 'C:\QENC\Sample.POF' >/dev/null
qen_exe set 'C:\Sample\settings.txt' Greeting 'Good day' >/dev/null
qen_exe write-entry 'C:\QENC\Sample.POF' $'SET SOURCE = 10.0.0.7\r\nhow are you?' >/dev/null
wine "$unzip_dir/example/build/answer_one.exe" </dev/null >"$dir/answer_one.log" 2>&1 ||
  fail "the C example failed: $(cat "$dir/answer_one.log")"
tr -d '\r' <"$drive_c/QENC/PO.POF" | grep -q 'SENDTO \[10.0.0.7\] Good day, how are you?' ||
  fail "the C example left no answer: $(cat "$dir/answer_one.log")"

# qen batch speaks JSON lines on its standard output, also when its size guard starts the
# installed upkeep.exe for an overgrown STATUS: upkeep's own summary must not land among them.
wine "$host_installed/upkeep.exe" --install </dev/null >/dev/null 2>&1 || fail "upkeep --install"
/usr/bin/python3 - "$drive_c/TEMP/STATUS" <<'PY'
import sys
path = sys.argv[1]
with open(path, "rb") as f:
    content = f.read()
i = 0
while len(content) <= 38000:
    content += b"app%d RUNNING = Yes\r\nstray line %d\r\n" % (i % 50, i)
    i += 1
with open(path, "wb") as f:
    f.write(content)
PY
printf '["LocateStatusDatabank"]\n["IsRunning", "Upkeep"]\n' |
  wine "$host_installed/qen.exe" batch >"$dir/batch.out" 2>"$dir/batch.err" ||
  fail "qen batch with an overgrown STATUS failed: $(cat "$dir/batch.err")"
[ "$(stat -c %s "$drive_c/TEMP/STATUS")" -lt 30720 ] || fail "upkeep did not shrink STATUS"
/usr/bin/python3 -c '
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert len(lines) == 2, lines
for line in lines:
    json.loads(line)
' "$dir/batch.out" || fail "qen batch printed more than JSON lines: $(cat "$dir/batch.out")"

wine "$host_installed/uninstall.exe" /S </dev/null >/dev/null 2>&1
# The uninstaller runs from a copy of itself and returns at once: give it a moment (the SDK's
# folder goes last).
for _ in $(seq 1 300); do
  [ -e "$host_installed/tovik.exe" ] || [ -e "$host_installed/sdk" ] || break
  sleep 0.1
done
for p in tovik.exe qen.exe upkeep.exe uninstall.exe sdk; do
  [ ! -e "$host_installed/$p" ] || fail "$p is still there after uninstalling"
done
echo "windows-package test: installed, registered, said goodbye, unregistered, the C example" \
  "built against the SDK answered under Wine, uninstalled"
