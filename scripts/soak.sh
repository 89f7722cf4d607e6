#!/usr/bin/env bash
# Soak test of the databank engine, outside the normal test run: several writer processes set
# and remove keys of one databank (values of changing length) while readers query a key that is
# never removed; writers are killed with SIGKILL at random moments and started again. Beside them
# programs that take no lock append new keys, as the family's other programs do: the test peer
# (an opening per line, and one that holds its opening while it writes a run of lines) and a
# shell's >>. At the end the databank is checked against the writers' journals, the appenders'
# counts and the readers' reports. Then the queue soak (scripts/soak-queue.sh) runs for as long;
# SOAK_QUEUE=0 leaves it out. SOAK_HOGS=N runs N processor hogs beside (default 0).
#
#   bash scripts/soak.sh [SECONDS] [BUILD_DIR]      (defaults: 60, build/release)
#
# SOAK_TEMP_HOST=/dev/shm puts the swap files on another file system than the databank;
# SOAK_KEEP=1 keeps the databank, the journals and the reports for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build/release}
writers=${SOAK_WRITERS:-4}
readers=${SOAK_READERS:-2}

if [ ! -x "$build/tools/soak/databank_soak" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target databank_soak
fi
if [ ! -x "$build/testing/lockless_peer" ]; then
  cmake -S . -B "$build" -DTOVIK_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" --target lockless_peer
fi
soak=$(realpath "$build/tools/soak/databank_soak")
peer=$(realpath "$build/testing/lockless_peer")
peers=${SOAK_PEERS:-2}

work=$(mktemp -d)
discard() { if [ -z "${SOAK_KEEP:-}" ]; then rm -rf "$@"; else echo "files kept in $*"; fi; }
trap 'kill -9 $(jobs -p) 2>/dev/null || true; discard "$work"' EXIT
export QEN_PREFIX="$work/prefix"
mkdir -p "$QEN_PREFIX/drive_c/TEMP" "$QEN_PREFIX/drive_c/Data" "$work/journals" "$work/reports"
if [ -n "${SOAK_TEMP_HOST:-}" ]; then
  temp_host=$(mktemp -d -p "$SOAK_TEMP_HOST")
  trap 'kill -9 $(jobs -p) 2>/dev/null || true; discard "$work" "$temp_host"' EXIT
  export QEN="Z:${temp_host//\//\\}"
else
  export QEN='C:\TEMP'
fi
bank='C:\Data\soak.txt'
"$soak" init "$bank"

declare -a pids
start_writer() {
  "$soak" writer "$bank" "$1" "$seconds" "$work/journals/writer-$1.txt" \
    2>>"$work/writer-errors.txt" &
  pids[$1]=$!
}
for ((w = 0; w < writers; ++w)); do start_writer "$w"; done
reader_pids=()
for ((r = 0; r < readers; ++r)); do
  "$soak" reader "$bank" "$seconds" "$work/reports/reader-$r.txt" &
  reader_pids+=($!)
done

end=$((SECONDS + seconds))
hogs=()
for ((h = 0; h < ${SOAK_HOGS:-0}; ++h)); do (while :; do :; done) & hogs+=($!); done
# Programs that take no lock: each appends runs of new keys until the time is up, and counts in
# its journal only the runs it finished.
bank_host="$QEN_PREFIX/drive_c/Data/soak.txt"
appender() {
  local name=$1 mode=$2 n=0
  while [ $SECONDS -lt "$end" ]; do
    case $mode in
      append) "$peer" append "$bank_host" "$name-" "$n" 20 ;;
      hold) "$peer" hold "$bank_host" "$name-" "$n" 20 25 ;;
      shell) for ((i = n; i < n + 20; ++i)); do printf '%s-%d=v%d\r\n' "$name" "$i" "$i" >>"$bank_host"; done ;;
    esac
    n=$((n + 20))
    echo "P $name- $n" >"$work/journals/peer-$name.txt"
    sleep 0.2  # some 100 new keys a second from each: the databank grows, but not without end
  done
}
appender_pids=()
for ((p = 0; p < peers; ++p)); do appender "L$p" append & appender_pids+=($!); done
appender H hold & appender_pids+=($!)
appender B shell & appender_pids+=($!)

kills=0
while [ $SECONDS -lt "$end" ]; do
  sleep "0.$((RANDOM % 9 + 1))"
  w=$((RANDOM % writers))
  if kill -9 "${pids[$w]}" 2>/dev/null; then
    wait "${pids[$w]}" 2>/dev/null || true
    kills=$((kills + 1))
  fi
  [ $SECONDS -lt "$end" ] && start_writer "$w"
done
# The last writers stop as the others did: killed wherever they are.
for ((w = 0; w < writers; ++w)); do kill -9 "${pids[$w]}" 2>/dev/null || true; done
for pid in "${reader_pids[@]}"; do wait "$pid" || true; done
for pid in "${appender_pids[@]}"; do wait "$pid" || true; done
for pid in "${hogs[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
wait || true

echo "soak: $seconds s, $writers writers (killed $kills times), $readers readers," \
  "$((peers + 2)) appenders that take no lock, ${SOAK_HOGS:-0} processor hogs"
errors=$(sort "$work/writer-errors.txt" 2>/dev/null | uniq -c | sort -rn | head -5 || true)
[ -n "$errors" ] && echo "writer failures (reported, not acknowledged):" && echo "$errors"
status=0
"$soak" check "$bank" "$work/journals" "$work/reports" || status=1
if [ "${SOAK_QUEUE:-1}" != 0 ]; then
  echo
  bash scripts/soak-queue.sh "$seconds" "$build" || status=1
fi
exit $status
