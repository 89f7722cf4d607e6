#!/usr/bin/env bash
# Soak test of the databank engine, outside the normal test run: several writer processes set
# and remove keys of one databank (values of changing length) while readers query a key that is
# never removed; writers are killed with SIGKILL at random moments and started again. At the end
# the databank is checked against the writers' journals and the readers' reports. Then the queue
# soak (scripts/soak-queue.sh) runs for as long; SOAK_QUEUE=0 leaves it out.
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
soak=$(realpath "$build/tools/soak/databank_soak")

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

kills=0
end=$((SECONDS + seconds))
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
wait || true

echo "soak: $seconds s, $writers writers (killed $kills times), $readers readers"
errors=$(sort "$work/writer-errors.txt" 2>/dev/null | uniq -c | sort -rn | head -5 || true)
[ -n "$errors" ] && echo "writer failures (reported, not acknowledged):" && echo "$errors"
status=0
"$soak" check "$bank" "$work/journals" "$work/reports" || status=1
if [ "${SOAK_QUEUE:-1}" != 0 ]; then
  echo
  bash scripts/soak-queue.sh "$seconds" "$build" || status=1
fi
exit $status
