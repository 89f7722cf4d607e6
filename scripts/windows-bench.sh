#!/usr/bin/env bash
# The engine benchmark on Windows: cross-builds engine_bench with mingw-w64 into build/win-bench,
# runs it under Wine with the same arguments as scripts/bench.sh and saves its JSON as
# build/win-bench/results/engine.json (scripts/bench.sh then puts the ratios into BENCHMARKS.md).
#   scripts/windows-bench.sh                 the full run (medians of 5 repetitions)
#   BENCH_QUICK=1 scripts/windows-bench.sh   one short repetition of each
#   WINDOWS_BENCH_REPORT=1 ...               also writes the Windows section of BENCHMARKS.md,
#                                            leaving the rest of it as it is
# Times under Wine say nothing about Windows; the engine's ratios to its floors, made of the same
# Win32 calls, say how much the engine adds on top of the system.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine wine64 debian-archive-keyring

dir=build/win-bench
out=$dir/results
jobs=${BENCH_JOBS:-2}
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
mkdir -p "$out"

# Google Benchmark: Debian packages none for the cross compiler, so its own source package is
# built with it (once; the installed copy stays in the build folder).
gbench=$PWD/$dir/google-benchmark
if [ ! -f "$gbench/lib/cmake/benchmark/benchmarkConfig.cmake" ]; then
  src=$dir/google-benchmark-src
  rm -rf "$src"
  mkdir -p "$src/apt/lists/partial"
  cat >"$src/apt/src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # A private source list: the machine's own apt setup is left as it is.
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$PWD/$src/apt"
    -o "Dir::State::Lists=$PWD/$src/apt/lists")
  apt-get "${apt_opts[@]}" update -qq
  (cd "$src" && apt-get "${apt_opts[@]}" source --download-only benchmark)
  tar -xzf "$src"/benchmark_*.orig.tar.gz -C "$src"
  cmake -S "$(echo "$src"/benchmark-*/)" -B "$src/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gbench" -DBUILD_SHARED_LIBS=OFF \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON >"$out/google-benchmark.log" 2>&1 ||
    { cat "$out/google-benchmark.log"; exit 1; }
  cmake --build "$src/build" -j "$jobs" >>"$out/google-benchmark.log" 2>&1 ||
    { tail -50 "$out/google-benchmark.log"; exit 1; }
  cmake --install "$src/build" >>"$out/google-benchmark.log" 2>&1
fi

# The toolchain looks for packages only below its own find root (which it sets, so a root given
# here would not count): the installed copy is named by its folder instead.
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTOVIK_BUILD_BENCH=ON -DTOVIK_BUILD_TESTS=OFF -DTOVIK_WERROR=OFF \
  -Dbenchmark_DIR="$gbench/lib/cmake/benchmark" \
  >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs" --target engine_bench

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  args=(--benchmark_min_time=0.05)
else
  # As in scripts/bench.sh: repetitions interleaved at random, so that a burst of other work on
  # the machine falls on all benchmarks alike.
  args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true
    --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true)
fi

source scripts/wine-env.sh "$PWD/$dir/wine-prefix"
started=$(date +%s)
# The JSON goes to the build folder through drive Z:, which is the build machine's root.
wine "$dir/bench/engine_bench.exe" "${args[@]}" \
  "--benchmark_out=Z:$(realpath "$out")/engine.json" --benchmark_out_format=json </dev/null
seconds=$(($(date +%s) - started))
echo "windows-bench.sh: engine_bench ran for $seconds s under Wine; wrote $out/engine.json"

command="scripts/windows-bench.sh"
[ "${BENCH_QUICK:-0}" = 1 ] && command="BENCH_QUICK=1 scripts/windows-bench.sh"
printf '%s  (engine_bench under Wine %s, %s s: %s)\n' "$command" \
  "$(wine --version 2>/dev/null | sed 's/^wine-//')" "$seconds" "${args[*]}" >"$out/command.txt"

if [ "${WINDOWS_BENCH_REPORT:-0}" = 1 ]; then
  python3 bench/report.py --engine-windows "$out/engine.json" \
    --windows-command "$(cat "$out/command.txt")" --windows-section-only --out BENCHMARKS.md
  echo "Wrote the Windows section of BENCHMARKS.md"
fi
