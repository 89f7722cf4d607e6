#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), runs them and writes BENCHMARKS.md.
#   scripts/bench.sh                 the full run (medians of 5 repetitions)
#   BENCH_QUICK=1 scripts/bench.sh   one short repetition of each, to try the pipeline
#   AGENT_BENCH_ONLY=1 scripts/bench.sh   agent_bench alone (about five minutes: the agent with
#                                    notifications on, then off); rewrites only its section
#                                    of BENCHMARKS.md
# Other work on the machine makes the figures noisy: run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/bench
out=$build/results
mkdir -p "$out"
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIK_BUILD_BENCH=ON \
    -DTOVIK_WERROR=OFF "$@" >"$out/configure.log" 2>&1
}
# Without the tests where the build allows it; only the benchmark targets are built either way.
if ! configure -DTOVIK_BUILD_TESTS=OFF; then
  echo "bench.sh: configuring without tests failed (see $out/configure.log); configuring with them"
  configure -DTOVIK_BUILD_TESTS=ON || { cat "$out/configure.log"; exit 1; }
fi
targets=(engine_bench compare_bench agent_bench)
[ "${AGENT_BENCH_ONLY:-0}" = 1 ] && targets=(agent_bench)
cmake --build "$build" -j "${BENCH_JOBS:-2}" --target "${targets[@]}"

if [ "${AGENT_BENCH_ONLY:-0}" = 1 ]; then
  "$build/bench/agent_bench" --tovik "$build/agent/tovik" --out "$out/agent.json"
  python3 bench/report.py --agent "$out/agent.json" --analysis bench/analysis.md \
    --agent-section-only --command "AGENT_BENCH_ONLY=1 scripts/bench.sh" --out BENCHMARKS.md
  echo "Wrote the agent's section of BENCHMARKS.md"
  exit 0
fi

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  args=(--benchmark_min_time=0.05)
else
  # Repetitions interleaved at random across the program's benchmarks, so that a burst of other
  # work on the machine falls on all of them alike instead of on the few that run at that moment.
  args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true
    --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true)
fi
command="scripts/bench.sh"
[ "${BENCH_QUICK:-0}" = 1 ] && command="BENCH_QUICK=1 scripts/bench.sh"

"$build/bench/engine_bench" "${args[@]}" --benchmark_out="$out/engine.json" \
  --benchmark_out_format=json
"$build/bench/compare_bench" "${args[@]}" --benchmark_out="$out/compare.json" \
  --benchmark_out_format=json
agent_args=()
if [ -x "$build/agent/tovik" ]; then
  "$build/bench/agent_bench" --tovik "$build/agent/tovik" --out "$out/agent.json"
  agent_args=(--agent "$out/agent.json")
else
  rm -f "$out/agent.json"
fi

# The Windows build's run under Wine (scripts/windows-bench.sh), when there is one: its ratios
# to the floors go beside these.
windows_args=()
windows=build/win-bench/results
if [ -f "$windows/engine.json" ]; then
  windows_args=(--engine-windows "$windows/engine.json")
  [ -f "$windows/command.txt" ] && windows_args+=(--windows-command "$(cat "$windows/command.txt")")
fi

python3 bench/report.py --engine "$out/engine.json" --compare "$out/compare.json" \
  "${agent_args[@]}" "${windows_args[@]}" --analysis bench/analysis.md \
  --command "$command  (engine_bench, compare_bench: ${args[*]})" --out BENCHMARKS.md
echo "Wrote BENCHMARKS.md"
