#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks that its tovik starts
# headless, registers, answers and leaves on "bye". Under CI (CI=true) the package is installed
# on the machine and its installed programs run; elsewhere (a developer's own machine) it is only
# unpacked into a temporary folder and run from there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(ls "$build"/package/tovik_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends
root=""
if [ "${CI:-}" = true ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  # The SDK's packages too: each holds its part, and the examples build against /usr below.
  sdk_debs=()
  for name in libqen1 libqen-dev python3-qen; do
    sdk_debs+=("./$(ls "$build"/package/${name}_*.deb | head -n 1)")
  done
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "./$deb" "${sdk_debs[@]}" >/dev/null
  expected_path='C:\\VirtualStore\\usr\\bin\\tovik.EXE'
else
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  echo "unpacked into $root (CI=true installs it instead)"
  expected_path='*\\usr\\bin\\tovik.EXE'
fi
bin=$root/usr/bin

for f in "$bin/tovik" "$bin/qen" "$bin/upkeep" "$root/usr/share/applications/tovik.desktop" \
  "$root"/usr/share/man/man1/{tovik,qen,upkeep}.1 "$root/usr/share/bash-completion/completions/qen" \
  "$root"/usr/share/doc/tovik/{copyright,README.md,Features.example.txt}; do
  [ -e "$f" ] || { echo "missing from the package: $f"; exit 1; }
done
# Completion offers the operations, and the keys of the databank named on the line.
completion() {
  PATH="$bin:$PATH" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qen
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/qen" "$@"
}
completion qen remove-e | grep -qx remove-entry || { echo "completion offers no remove-entry"; exit 1; }
for p in tovik qen upkeep; do
  version=$("$bin/$p" --version) || { echo "$p --version failed"; exit 1; }
  [[ $version == "$p "[0-9]* ]] || { echo "$p --version printed [$version]"; exit 1; }
done

prefix=$(mktemp -d)
agent=""
trap 'kill "$agent" 2>/dev/null || true; rm -rf "$prefix" ${root:+"$root"}' EXIT
export QEN_PREFIX=$prefix QT_QPA_PLATFORM=offscreen

"$bin/qen" console --script --linger 0 </dev/null    # the console's queue and local ID
"$bin/tovik" >"$prefix/tovik.log" 2>&1 &
agent=$!

wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
running() { [ "$("$bin/qen" is-running Tovik)" = "$1" ]; }

completion qen query "'C:\\FileLoc'" QENC | grep -qx 'QENC PO Input' ||
  { echo "completion offers no keys of the root databank"; exit 1; }
wait_for 20 running true || { echo "the package's tovik did not register"; cat "$prefix/tovik.log"; exit 1; }
path=$("$bin/qen" retrieve-run-path Tovik)
echo "registered path: $path"
# A pattern (each \\ stands for one backslash): any folder where the package is only unpacked.
[[ $path == $expected_path ]] || { echo "unexpected path (not $expected_path)"; exit 1; }

"$bin/qen" tell Tovik bye
reply=$("$bin/qen" console --script --linger 10 --until 'User: Bye!' </dev/null)
echo "$reply"
grep -q 'User: Bye!' <<<"$reply" || { echo "no goodbye from the package's tovik"; exit 1; }
wait_for 10 running false || { echo "the package's tovik did not unregister"; exit 1; }
wait "$agent"

if [ "${CI:-}" = true ]; then
  listed=$(dpkg -L libqen-dev)
  for f in /usr/include/qen/qen.h /usr/include/qen/version.h /usr/include/qen/runtime.h \
    /usr/include/qen/databank.h /usr/include/qen/platform/file_system.h /usr/lib/libqen.a \
    /usr/lib/cmake/Qen/QenConfig.cmake /usr/lib/pkgconfig/qen.pc; do
    grep -qx "$f" <<<"$listed" || { echo "libqen-dev does not hold $f"; exit 1; }
  done
  dpkg -L libqen1 | grep -q '/usr/lib/libqen.so.1$' || { echo "libqen1 holds no libqen.so.1"; exit 1; }
  bash scripts/sdk-test.sh "$build" /usr
fi
echo "package test passed"
