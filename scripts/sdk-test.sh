#!/usr/bin/env bash
# The SDK as another family program's developer meets it: installed from a build into a fresh
# prefix, the C example built against that prefix alone (by pkg-config, and by CMake's
# find_package from the example's own folder) and the C++ example (find_package); every public
# header compiles on its own; each build and the Python example then answer a
# message over a fresh drive prefix, and the Python package's tests run against the prefix.
#   bash scripts/sdk-test.sh [BUILD_DIR [SDK_PREFIX]]
# BUILD_DIR (default build/ci, built already) gives the SDK and the qen that sets the scene;
# with SDK_PREFIX (say /usr, where the Debian packages put it) the SDK installed there is used
# as it stands, through the system's own search paths.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
system_prefix=${2:-}
bash scripts/install-deps.sh  # a C compiler, pkg-config, CMake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$system_prefix" ]; then
  sdk=$work/sdk
  for part in qen_runtime qen_dev qen_python; do
    cmake --install "$build" --component "$part" --prefix "$sdk" >/dev/null
  done
  echo "sdk-test: installed into a fresh prefix:"
  (cd "$sdk" && find . -type f -o -type l | sort | sed 's/^/  /')
  # Nothing of the source or the build tree may leak into what a consumer is told (the text
  # files; debugging information in the libraries names the sources, as it should).
  if grep -rlIE "$(pwd)" "$sdk" >/dev/null; then
    echo "sdk-test: the installed files name the source or build tree:"
    grep -rlIE "$(pwd)" "$sdk"
    exit 1
  fi
  export PKG_CONFIG_PATH=$(dirname "$(find "$sdk" -name qen.pc)")
  export PYTHONPATH=$sdk/lib/python3/dist-packages
  cmake_prefix=$sdk
else
  sdk=$system_prefix
  cmake_prefix=$system_prefix
  echo "sdk-test: the SDK as installed in $sdk"
fi

# By pkg-config.
cc -std=c99 -Wall -Wextra -Werror -o "$work/answer_one" examples/c/answer_one.c \
  $(pkg-config --cflags --libs qen) -Wl,-rpath,"$(pkg-config --variable=libdir qen)"
# By find_package, from the examples' folders copied out of the tree: the C and the C++ example.
for lang in c cpp; do
  cp -r "examples/$lang" "$work/example-$lang"
  cmake -S "$work/example-$lang" -B "$work/example-$lang/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$cmake_prefix" >/dev/null
  cmake --build "$work/example-$lang/build" >/dev/null
done
# Each public header stands alone: it includes what it uses, and nothing outside <qen/...>.
includedir=$(pkg-config --variable=includedir qen)
for header in $(cd "$includedir" && find qen -name '*.h' | sort); do
  case "$header" in
    qen/qen.h | qen/export.h | qen/version.h)
      printf '#include <%s>\n' "$header" | cc -std=c99 -Wall -Wextra -Werror -fsyntax-only \
        -I"$includedir" -x c - ;;
  esac
  printf '#include <%s>\n' "$header" | c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only \
    -I"$includedir" -x c++ -
done

# A drive prefix where the example's interface file holds one message, and the function
# server's queue is where its answer goes.
export QEN_PREFIX=$work/prefix
mkdir -p "$QEN_PREFIX/drive_c/Sample" "$QEN_PREFIX/drive_c/fam"
qen=$build/tools/qen/qen
"$qen" set 'C:\FileLoc' 'QENC PO Input' 'C:\fam\server.POF'
"$qen" set 'C:\FileLoc' 'Sample interface' 'C:\fam\Sample.interface.POF'
"$qen" set 'C:\Sample\settings.txt' Greeting 'Good day'
for program in "$work/answer_one" "$work/example-c/build/answer_one" \
  "$work/example-cpp/build/answer_one" "/usr/bin/python3 examples/python/answer_one.py"; do
  "$qen" write-entry 'C:\fam\Sample.interface.POF' $'SET SOURCE = 10.0.0.7\r\nhow are you?'
  $program
  answer=$("$qen" read-entry 'C:\fam\server.POF')
  "$qen" delete-top-entry 'C:\fam\server.POF'
  case "$answer" in
    *"SENDTO [10.0.0.7] Good day, how are you?"*) ;;
    *) echo "sdk-test: $program left no answer (the queue's top: $answer)"; exit 1 ;;
  esac
done
# The Python package's own tests, against the installed library.
# Debian's own Python, which python3-pytest serves (another python3 may come first on PATH).
/usr/bin/python3 -m pytest -q -p no:cacheprovider sdk/python/tests
# The shared library exports the C API and the C++ API (namespace qen) and nothing else of its
# own; what it defines of the standard library's templates is weak, as in any C++ library.
library=$(find "$sdk/lib" -maxdepth 2 -name 'libqen.so.*.*' | head -1)
exported=$(nm -D -C --defined-only "$library" | awk '$2 ~ /^[TDBR]$/' | cut -d' ' -f3- |
  grep -vE '^(qen_|qen::|typeinfo for qen::|typeinfo name for qen::|vtable for qen::)' || true)
if [ -n "$exported" ]; then
  echo "sdk-test: libqen exports more than its API:"
  echo "$exported" | head -20
  exit 1
fi
echo "sdk-test: ok"
