#!/usr/bin/env bash
# Queue soak: writers append entries to one queue while a reader takes them from the top, and
# writers and readers are killed with SIGKILL at random moments (a killed one is started again).
# At the end a last reader drains the queue, and the checker demands: no entry whose writing was
# acknowledged is lost, no entry is handed out again after its removal was acknowledged, every
# entry comes through byte for byte. Beside them programs that take no lock append entries, as
# the family's other programs do: the test peer (an opening per entry, and one that holds its
# opening for a run of entries) and a shell's >>; each of theirs must come through once too.
# SOAK_HOGS=N runs N processor hogs beside (default 0). Prints the figures; exits 1 when a rule
# was broken.
#
#   scripts/soak-queue.sh SECONDS [BUILD_DIR]    (default build dir: $TOVIK_BUILD_DIR or build/soak)
set -euo pipefail

seconds=${1:?usage: scripts/soak-queue.sh SECONDS [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-${TOVIK_BUILD_DIR:-$root/build/soak}}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVIK_BUILD_TESTS=ON -DTOVIK_BUILD_BENCH=OFF -DTOVIK_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" --target queue_soak lockless_peer >/dev/null
soak=$build/tools/queue_soak/queue_soak
peer=$build/testing/lockless_peer

work=$(mktemp -d)
declare -A writer_pid=()
reader_pid=""
extra_pids=()
cleanup() {
  for pid in "${writer_pid[@]}" $reader_pid "${extra_pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ -z "${SOAK_KEEP:-}" ]; then rm -rf "$work"; else echo "files kept in $work"; fi
}
trap cleanup EXIT

export QEN_PREFIX=$work/prefix
mkdir -p "$QEN_PREFIX/drive_c/TEMP" "$QEN_PREFIX/drive_c/q" "$work/logs"
printf 'Temporary path=C:\\TEMP\r\n' >"$QEN_PREFIX/drive_c/FileLoc"
queue='C:\q\soak.POF'

writers=3
runs=0
reader_runs=0
writer_kills=0
reader_kills=0

# Each writer's pause between entries. A removal waits for the disk (its remainder is flushed
# before it takes the queue's place), 1 to 3 ms on a virtual disk for a short queue and more for a
# long one: writers faster than the reader make the queue grow without end, and the last
# reader's drain (each removal rewrites the queue) would then take hours.
write_pause=${SOAK_WRITE_PAUSE:-0.015}
start_writer() {  # slot
  runs=$((runs + 1))
  "$soak" write "$queue" "w$1r$runs" 100000000 "$write_pause" >"$work/logs/writer-$1-$runs.log" 2>&1 &
  writer_pid[$1]=$!
}
start_reader() {
  reader_runs=$((reader_runs + 1))
  "$soak" read "$queue" >"$work/logs/reader-$(printf %06d $reader_runs).log" 2>&1 &
  reader_pid=$!
}

for ((w = 0; w < writers; w++)); do start_writer $w; done
start_reader
end=$((SECONDS + seconds))
for ((h = 0; h < ${SOAK_HOGS:-0}; ++h)); do (while :; do :; done) & extra_pids+=($!); done
# Programs that take no lock, never killed (they are not ours): runs of entries while the queue
# is short, each run logged as written once it is done.
queue_host=$QEN_PREFIX/drive_c/q/soak.POF
appender() {  # name mode
  local name=$1 mode=$2 n=0 count=20
  while [ $SECONDS -lt $end ]; do
    # A queue moved aside by a removal (its journal stands) is not an empty one: a removal
    # waits for the disk, and runs started whenever the queue looked missing would pile up
    # faster than removals take them.
    if [ -e "$queue_host.REMOVING" ] ||
      [ "$(stat -c %s "$queue_host" 2>/dev/null || echo 0)" -ge 262144 ]; then
      sleep 0.05
      continue
    fi
    case $mode in
      entries) "$peer" entries "$queue_host" "$name-" $n $count ;;
      hold) "$peer" hold-entries "$queue_host" "$name-" $n $count 25 ;;
      # An entry in one write: printf writes the text around a %s apart, and beside other
      # appenders the pieces of two entries would mix in the file itself, past any reader's mending.
      shell) for ((i = n; i < n + count; ++i)); do
          printf -v entry -- '--- Entry by a shell\r\n%s-%d\r\n' "$name" "$i"
          printf '%s' "$entry" >>"$queue_host"
        done ;;
    esac
    for ((i = n; i < n + count; ++i)); do echo "W $name-$i"; done >>"$work/logs/writer-peer-$name.log"
    n=$((n + count))
    sleep 0.1
  done
}
appender_pids=()
appender L0 entries & appender_pids+=($!)
appender L1 entries & appender_pids+=($!)
appender H hold & appender_pids+=($!)
appender B shell & appender_pids+=($!)
extra_pids+=("${appender_pids[@]}")
while [ $SECONDS -lt $end ]; do
  # A random moment: 10 to 400 ms.
  sleep "0.$(printf %03d $((10 + RANDOM % 390)))"
  if [ $((RANDOM % 2)) -eq 0 ]; then
    kill -KILL "$reader_pid" 2>/dev/null || true
    wait "$reader_pid" 2>/dev/null || true
    reader_kills=$((reader_kills + 1))
    start_reader
  else
    w=$((RANDOM % writers))
    kill -KILL "${writer_pid[$w]}" 2>/dev/null || true
    wait "${writer_pid[$w]}" 2>/dev/null || true
    writer_kills=$((writer_kills + 1))
    start_writer $w
  fi
done
for w in "${!writer_pid[@]}"; do kill -KILL "${writer_pid[$w]}" 2>/dev/null || true; done
kill -KILL "$reader_pid" 2>/dev/null || true
for pid in "${appender_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
for pid in "${extra_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
writer_pid=()
reader_pid=""

# The last reader: recovers what a killed removal left and takes everything that waits.
reader_runs=$((reader_runs + 1))
"$soak" read "$queue" 0 >"$work/logs/reader-$(printf %06d $reader_runs).log" 2>&1

echo "queue soak: $seconds s, $writers writers, writers killed $writer_kills times," \
  "readers killed $reader_kills times, 4 appenders that take no lock, ${SOAK_HOGS:-0} processor hogs"
leftovers=$(find "$QEN_PREFIX/drive_c" -type f ! -name FileLoc ! -name soak.POF | wc -l)
echo "files left besides the queue:        $leftovers"
echo "bytes left in the queue:             $(stat -c %s "$QEN_PREFIX/drive_c/q/soak.POF" 2>/dev/null || echo 0)"
status=0
"$soak" check "$work"/logs/writer-*.log "$work"/logs/reader-*.log || status=1
[ "$leftovers" -eq 0 ] || status=1
exit $status
