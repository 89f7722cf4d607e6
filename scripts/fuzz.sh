#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (installing clang and its runtime first when
# missing) and runs each for SECONDS, one after the other; prints each harness's figures (runs,
# coverage, corpus) and exits 1 when one of them found a fault (its input is kept beside its
# corpus, in build/fuzz/findings/).
#
#   scripts/fuzz.sh SECONDS [HARNESS...]   (harnesses: key_search databank_reads queue_reader
#                                           text_helpers batch_parser; all when none is named)
set -euo pipefail

seconds=${1:?usage: scripts/fuzz.sh SECONDS [HARNESS...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(key_search databank_reads queue_reader text_helpers batch_parser)

command -v clang++ >/dev/null && [ -n "$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] ||
  bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVIK_FUZZ=ON -DTOVIK_BUILD_TESTS=OFF -DTOVIK_BUILD_BENCH=OFF -DTOVIK_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target $(printf 'fuzz_%s ' "${harnesses[@]}") >/dev/null

status=0
for name in "${harnesses[@]}"; do
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  log=$build/fuzz_$name.log
  set +e
  (cd "$findings" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2048 -timeout=10 "$corpus") >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  units=$(find "$corpus" -type f | wc -l)
  if [ $rc -eq 0 ]; then verdict=clean; else verdict="FAULT (see $log)"; status=1; fi
  printf '%-15s %4ss  runs %-10s  coverage %-6s features %-6s  corpus %-5s  %s\n' \
    "$name" "$seconds" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$verdict"
done
exit $status
