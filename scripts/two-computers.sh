#!/usr/bin/env bash
# Two "computers" sharing one folder, outside the normal test run. One real folder (the share) is
# mounted six times through FUSE: four times with bindfs and twice with sshfs over a private
# sshd on the loopback address. Each computer is a drive prefix of its own whose network share
# \\server\fam (dosdevices/unc/server/fam) links to that computer's mount, so both name the same
# files through different file systems, as two machines on one network share do. The soaks of
# scripts/soak.sh and scripts/soak-queue.sh then run with half of their programs on each
# computer, and the agent runs on one computer while the other talks to it. Figures are
# reported, not judged (see TWO_COMPUTERS_MUST_HOLD).
#
#   bash scripts/two-computers.sh [BUILD_DIR]          (default build/release)
#
# Configurations (each runs TWO_COMPUTERS_SECONDS):
#   local-baseline      both computers on the real folder, no FUSE between (what the rest is
#                       measured against), temporary folder on the share
#   bindfs-same-mount   both computers on one bindfs mount, temporary folder on the share
#   bindfs-local-temp   bindfs A + bindfs B, each computer's temporary folder its own C:\TEMP
#   bindfs-shared-temp  bindfs A + bindfs B, temporary folder \\server\fam\TEMP
#   bindfs-locks        as bindfs-shared-temp, the mounts passing byte-range locks on to the
#                       real folder (--enable-lock-forwarding), as a Windows file server does
#   sshfs-bindfs        sshfs A + bindfs B, temporary folder on the share
#   sshfs-sshfs         two sshfs mounts, temporary folder on the share
#   sshfs-alone         computer A alone on one sshfs mount, temporary folder on the share
#   queue-bindfs        A appends queue entries, B takes them from the top (bindfs + bindfs)
#   queue-bindfs-locks  the same, on the mounts that pass locks on
#   queue-sshfs         the same, sshfs A + sshfs B
#   agent-bindfs        tovik on A with its interface file on the share, B talks to it (bindfs)
#   agent-sshfs         the same over sshfs
#
# Environment:
#   TWO_COMPUTERS_SECONDS=N       seconds per configuration (default 30)
#   TWO_COMPUTERS_ONLY="a b"      runs only the configurations named
#   TWO_COMPUTERS_MUST_HOLD="a b" these fail the run (exit 1) when they lose a key, tear a line,
#                                 leave a file or hang; the others only report (default none)
#   TWO_COMPUTERS_REPORT=PATH     writes the summary table there too
#   TWO_COMPUTERS_HANG=N          seconds past its due end before a program counts as hung (60)
#   TWO_COMPUTERS_BINDFS_OPTIONS=O more bindfs options (default: the caches off, as the README
#                                 asks of a share: entry_timeout=0,attr_timeout=0,negative_timeout=0;
#                                 "none" mounts with bindfs's own one-second caches)
#   TWO_COMPUTERS_SSHFS_OPTIONS=O  more sshfs options (default: cache=no and the same timeouts;
#                                 "none" for sshfs's own caches)
#   TWO_COMPUTERS_KEEP=1          keeps the work folder (unmounted) for a look afterwards
#
# Without a usable FUSE (no /dev/fuse, a mount refused) it says why and exits 0, "skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${TWO_COMPUTERS_SECONDS:-30}
hang=${TWO_COMPUTERS_HANG:-60}
only=${TWO_COMPUTERS_ONLY:-}
must_hold=${TWO_COMPUTERS_MUST_HOLD:-}
report=${TWO_COMPUTERS_REPORT:-}
# The caches off, as a share must be mounted (README, "Several computers"); "none": as they come.
no_caches=entry_timeout=0,attr_timeout=0,negative_timeout=0
bindfs_extra=${TWO_COMPUTERS_BINDFS_OPTIONS:-$no_caches}
sshfs_extra=${TWO_COMPUTERS_SSHFS_OPTIONS:-cache=no,$no_caches}
[ "$bindfs_extra" != none ] || bindfs_extra=
[ "$sshfs_extra" != none ] || sshfs_extra=
all_configurations="local-baseline bindfs-same-mount bindfs-local-temp bindfs-shared-temp bindfs-locks sshfs-bindfs
  sshfs-sshfs sshfs-alone queue-bindfs queue-bindfs-locks queue-sshfs agent-bindfs agent-sshfs"
unset QEN  # the temporary folder comes from each computer's root databank

say() { echo "two-computers: $*"; }
# Messages go to the saved standard error: the configurations' own goes to a file, where bash
# puts its notes on the programs that the soaks kill.
exec 3>&2
die() { say "error: $*" >&3; exit 1; }

# --- Tools and programs.

install_tools() {
  local need=0
  for c in bindfs sshfs fusermount3 /usr/sbin/sshd ssh-keygen; do command -v "$c" >/dev/null || need=1; done
  [ $need -eq 0 ] || bash scripts/install-deps.sh bindfs sshfs openssh-server fuse3
}

build_programs() {
  local targets=(databank_soak queue_soak lockless_peer qen tovik)
  local files=(tools/soak/databank_soak tools/queue_soak/queue_soak testing/lockless_peer
    tools/qen/qen agent/tovik)
  local f missing=0
  for f in "${files[@]}"; do [ -x "$build/$f" ] || missing=1; done
  [ $missing -eq 1 ] || return 0
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_BUILD_TESTS=ON >/dev/null
  # Two jobs at most: the machines this runs on are shared.
  cmake --build "$build" --parallel 2 --target "${targets[@]}"
}

# --- The work folder, and what is undone on the way out (also after a failure or Ctrl-C).

work=""
mounts=()
bed_pids=()
sshd_pid=""
# PID: ends a program started under timeout, and what timeout runs: a KILL that timeout cannot
# pass on would leave its program running, holding the mounts.
stop() {
  local children
  kill -0 "$1" 2>/dev/null || return 0
  children=$(ps -o pid= --ppid "$1" 2>/dev/null || true)
  kill -TERM "$1" 2>/dev/null || true
  sleep 0.5
  # shellcheck disable=SC2086  # one process id a word
  kill -KILL "$1" $children 2>/dev/null || true
}
cleanup() {
  local pid m
  for pid in "${bed_pids[@]}"; do stop "$pid"; done
  for m in "${mounts[@]}"; do unmount "$m"; done
  [ -z "$sshd_pid" ] || kill -TERM "$sshd_pid" 2>/dev/null || true
  [ -n "$work" ] || return 0
  if [ -n "${TWO_COMPUTERS_KEEP:-}" ]; then say "files kept in $work"; return 0; fi
  # Never into a mount that would not go: that would empty the share through it.
  rm -rf --one-file-system "$work" 2>/dev/null || say "could not remove all of $work"
}
unmount() {  # MOUNT_POINT
  local _
  for _ in 1 2 3; do
    mountpoint -q "$1" || return 0
    fusermount3 -u "$1" 2>/dev/null || fusermount -u "$1" 2>/dev/null || sleep 1
  done
  mountpoint -q "$1" && { fusermount3 -uz "$1" 2>/dev/null || say "could not unmount $1"; }
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- FUSE and the mounts.

skip() { say "skipped: $*"; exit 0; }

# bindfs with -o use_ino (the share's inode numbers, which the engine compares) when this
# version takes it; a FUSE that cannot be used at all skips the whole bed.
bindfs_options=()
check_fuse() {
  [ -e /dev/fuse ] || skip "no /dev/fuse on this machine"
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse cannot be opened by $(id -un)"
  local probe=$work/probe
  mkdir -p "$probe/from" "$probe/to"
  local why
  if why=$(bindfs -o use_ino "$probe/from" "$probe/to" 2>&1); then
    bindfs_options=(-o use_ino)
    [ -z "$bindfs_extra" ] || bindfs_options+=(-o "$bindfs_extra")
  elif bindfs "$probe/from" "$probe/to" 2>/dev/null; then
    say "this bindfs takes no -o use_ino ($why): mounting without it"
  else
    skip "FUSE mount refused: $why"
  fi
  mountpoint -q "$probe/to" || skip "bindfs returned but nothing is mounted"
  unmount "$probe/to"
}

mount_bindfs() {  # NAME [OPTION...]
  local point=$work/mnt/$1
  mkdir -p "$point"
  bindfs "${bindfs_options[@]}" "${@:2}" "$work/share" "$point" || die "bindfs mount of $point failed"
  mounts+=("$point")
}

ssh_port=""
start_sshd() {
  local d=$work/ssh
  mkdir -p "$d" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$d/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$d/user_key"
  cp "$d/user_key.pub" "$d/authorized_keys"
  ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$d/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $ssh_port
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
Subsystem sftp internal-sftp
EOF
  /usr/sbin/sshd -f "$d/sshd_config" -h "$d/host_key" -E "$d/sshd.log" ||
    die "sshd did not start: $(cat "$d/sshd.log")"
  local i
  for i in $(seq 50); do [ -s "$d/sshd.pid" ] && break; sleep 0.1; done
  sshd_pid=$(cat "$d/sshd.pid" 2>/dev/null) || die "sshd wrote no pid file: $(cat "$d/sshd.log")"
}

mount_sshfs() {  # NAME
  local point=$work/mnt/$1 d=$work/ssh
  mkdir -p "$point"
  sshfs -o "IdentityFile=$d/user_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" \
    -o "port=$ssh_port,BatchMode=yes,LogLevel=ERROR" \
    ${sshfs_extra:+-o "$sshfs_extra"} \
    "$(id -un)@127.0.0.1:$work/share" "$point" ||
    die "sshfs mount of $point failed (sshd log: $(tail -3 "$d/sshd.log"))"
  mounts+=("$point")
}

# --- The two computers of one configuration.

run=""  # the configuration's own folder
declare -A prefix=() mount_of=()
# COMPUTER MOUNT TEMP: a prefix whose share \\server\fam is the configuration's folder seen
# through MOUNT; TEMP is "local" (C:\TEMP) or "shared" (\\server\fam\TEMP).
make_computer() {
  local c=$1 m=$2 temp=$3 p=$run/$1
  mkdir -p "$p/drive_c/TEMP" "$p/drive_c/Tovik" "$p/dosdevices/unc/server"
  local folder=$work/mnt/$m/$name
  [ "$m" != share ] || folder=$work/share/$name  # the real folder: no file system between
  ln -s "$folder" "$p/dosdevices/unc/server/fam"
  local temp_path='C:\TEMP'
  [ "$temp" = local ] || temp_path='\\server\fam\TEMP'
  printf '%s\r\n' "Temporary path=$temp_path" 'STATUS=C:\TEMP\STATUS' \
    'QENC PO Input=\\server\fam\QENC.PO.POF' 'Tovik interface=\\server\fam\Tovik.interface.POF' \
    'Tovik settings=C:\Tovik\Tovik.cfg' 'Tovik Features=C:\Tovik\Features.Tovik.txt' \
    >"$p/drive_c/FileLoc"
  [ "$c" = A ] && printf 'Local ID=10.0.0.1\r\n' >"$p/drive_c/TEMP/STATUS"
  [ "$c" = B ] && printf 'Local ID=10.0.0.2\r\n' >"$p/drive_c/TEMP/STATUS"
  prefix[$c]=$p
  mount_of[$c]=$folder
}
# NAME TEMP MOUNT_A [MOUNT_B]
setup_configuration() {
  name=$1
  run=$work/runs/$1
  prefix=() mount_of=()
  mkdir -p "$run"/{journals,reports,logs} "$work/share/$1/TEMP"
  : >"$run/hangs.txt"
  : >"$run/errors.txt"
  make_computer A "$3" "$2"
  [ -z "${4:-}" ] || make_computer B "$4" "$2"
}
computers() { echo "${!prefix[@]}" | tr ' ' '\n' | sort | tr '\n' ' '; }
# The computer of the n-th program: alternately A and B (A alone when B is missing).
computer_of() { if [ -n "${prefix[B]:-}" ] && [ $(($1 % 2)) -eq 1 ]; then echo B; else echo A; fi; }

# LABEL FILE: the number after "LABEL:" in a checker's report, "?" when it is missing.
figure() { local v; v=$(sed -n "s/^$1: *\([0-9]*\).*/\1/p" "$2" | head -1); echo "${v:-?}"; }

note_hang() { echo "$*" >>"$run/hangs.txt"; }

# PID LIMIT WHAT: waits for a background program at most LIMIT seconds; one that takes longer,
# or that its timeout had to stop, counts as hung.
reap() {
  local pid=$1 limit=$2 what=$3 status=0 deadline=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    note_hang "$what: still running after $limit s"
    stop "$pid"
  fi
  wait "$pid" 2>/dev/null || status=$?
  [ $status -ne 124 ] || note_hang "$what: stopped by its timeout"
  return 0
}

# Files that rewrites and removals leave: beside the databank or queue, and in every temporary
# folder of the configuration.
list_protocol_files() {  # FILE... (the names of the databank or queues)
  local beside=() f
  for f in "$@"; do beside+=(${beside[0]+-o} -name "$f.*"); done
  {
    find "$work/share/$name" -maxdepth 1 -type f \( "${beside[@]}" \)
    find "$work/share/$name/TEMP" "$run"/[AB]/drive_c/TEMP -maxdepth 1 -type f \
      \( -name 'DSP.*' -o -name '*.new-*' -o -name '*.late-*' -o -name '*.leftover-*' \)
  } 2>/dev/null
}
count_left() { list_protocol_files "$@" | tee "$run/left.txt" | wc -l; }

# After the run: one rewrite (or removal) once the late files' quiet time (30 s) is over takes
# what stopped programs left. Litter is what stands older than it; a file that it made or renamed
# itself (its own old content, kept as a late file for its 30 s of quiet on a share, where no
# system call tells whether another computer still writes into it) waits for the next one.
# Sets left and waiting.
settle_after_run() {  # WHAT (for the message) COMMAND... ; then FILE... after "--"
  local what=$1 first=$left
  shift
  local command=()
  while [ "$1" != -- ]; do command+=("$1"); shift; done
  shift
  sleep 31
  : >"$run/after-run.mark"
  sleep 0.1  # the mark's time lies before every change the command makes
  status=0
  "${command[@]}" || status=$?
  [ $status -ne 124 ] || note_hang "the $what after the run: stopped by its timeout"
  list_protocol_files "$@" >"$run/after-run.txt"
  : >"$run/left.txt"
  : >"$run/waiting.txt"
  local f
  while IFS= read -r f; do
    if [ -n "$(find "$f" -cnewer "$run/after-run.mark" 2>/dev/null)" ]; then
      echo "$f" >>"$run/waiting.txt"
    else
      echo "$f" >>"$run/left.txt"
    fi
  done <"$run/after-run.txt"
  left=$(wc -l <"$run/left.txt")
  waiting=$(wc -l <"$run/waiting.txt")
  say "$name: $first files left right after the run; after a $what 31 s later, $left left" \
    "and $waiting of its own waiting $(xargs -r -n1 basename <"$run/waiting.txt" |
      sed -E 's/[0-9]+-[0-9a-f]{8}$/N-TOKEN/' | sort | uniq -c | tr -s ' \n' ' ')"
}

# The failures the programs reported, one a line: an uncaught error's "terminate called ..."
# line says nothing that its "what():" line does not.
failure_lines() { grep -v -e '^$' -e '^terminate called' "$run/errors.txt" | sed 's/^ *what(): *//'; }
failure_count() { failure_lines | wc -l; }
# Up to three distinct failure messages, numbers folded, with how often each came.
failure_messages() {
  failure_lines | sed -E 's/[0-9]+/N/g' | sort | uniq -c | sort -rn | head -3 |
    sed -E 's/^ *([0-9]+) /\1x /' || true
}

# The figures of one configuration, one line: NAME|acked|lost|torn|left|hangs|empty|failures|agent|times
declare -a rows=()
row() { rows+=("$*"); }

# --- Configurations: the databank soak.

# Lines PREFIX<n>=v<n> appended by a program that takes no lock, as in scripts/soak.sh.
databank_appender() {  # NAME MODE COMPUTER END
  local who=$1 mode=$2 host=${mount_of[$3]}/soak.txt end=$4 n=0 i status
  while [ $SECONDS -lt "$end" ]; do
    status=0
    case $mode in
      append) timeout -k 5 "$hang" "$peer" append "$host" "$who-" "$n" 20 || status=$? ;;
      hold) timeout -k 5 "$hang" "$peer" hold "$host" "$who-" "$n" 20 25 || status=$? ;;
      # Each line journaled as it goes: an append that the mount holds up past the run's end
      # (sshfs) leaves the lines before it known, not taken for lines nobody wrote.
      shell) for ((i = n; i < n + 20; ++i)); do
          printf '%s-%d=v%d\r\n' "$who" "$i" "$i" >>"$host"
          echo "P $who- $((i + 1))" >"$run/journals/peer-$who.txt"
        done ;;
    esac
    [ $status -ne 124 ] || note_hang "appender $who: stopped by its timeout"
    n=$((n + 20))
    echo "P $who- $n" >"$run/journals/peer-$who.txt"
    sleep 0.2
  done
}

# The operations after the run (see settle_after_run), on computer A; they see the caller's
# bank, queue and status.
rewrite_after_run() {
  local value
  for value in x done; do
    QEN_PREFIX=${prefix[A]} timeout -k 5 "$hang" "$qen" set "$bank" after-the-run "$value" >/dev/null \
      2>>"$run/errors.txt" || status=$?
  done
  return $status
}
remove_after_run() {
  QEN_PREFIX=${prefix[A]} timeout -k 5 "$hang" "$qen" write-entry "$queue" after-the-run \
    >/dev/null 2>>"$run/errors.txt" || status=$?
  QEN_PREFIX=${prefix[A]} timeout -k 5 "$hang" "$qen" delete-top-entry "$queue" \
    >/dev/null 2>>"$run/errors.txt" || status=$?
  return $status
}

run_databank() {  # NAME TEMP MOUNT_A [MOUNT_B]
  setup_configuration "$@"
  local bank='\\server\fam\soak.txt' writers=4 readers=2 end w r c status
  say "$name: $seconds s on $(computers)($3${4:+ + $4}), temporary folder $2"
  status=0
  QEN_PREFIX=${prefix[A]} timeout -k 5 "$hang" "$soak" init "$bank" 2>>"$run/errors.txt" || status=$?
  [ $status -ne 124 ] || note_hang "init: stopped by its timeout"
  end=$((SECONDS + seconds))

  declare -A writer=() writer_journal=()
  local all_writers=() others=()
  start_writer() {  # SLOT
    local c left=$((end - SECONDS))
    c=$(computer_of "$1")
    writer_journal[$1]=$run/journals/writer-$1.txt
    QEN_PREFIX=${prefix[$c]} timeout -k 5 $((left + hang)) "$soak" writer "$bank" "$1" "$left" \
      "${writer_journal[$1]}" 2>>"$run/errors.txt" &
    writer[$1]=$!
    all_writers+=($!)
    bed_pids+=($!)
  }
  for ((w = 0; w < writers; ++w)); do start_writer "$w"; done
  for ((r = 0; r < readers; ++r)); do
    c=$(computer_of "$r")
    QEN_PREFIX=${prefix[$c]} timeout -k 5 $((seconds + hang)) "$soak" reader "$bank" "$seconds" \
      "$run/reports/reader-$r.txt" 2>>"$run/errors.txt" &
    others+=($!)
    bed_pids+=($!)
  done
  databank_appender L0 append A "$end" & others+=($!)
  databank_appender L1 append "$(computer_of 1)" "$end" & others+=($!)
  databank_appender H hold A "$end" & others+=($!)
  databank_appender S shell "$(computer_of 1)" "$end" & others+=($!)
  bed_pids+=("${others[@]}")

  # Writers stopped at random moments. A writer runs under timeout, which passes the TERM on;
  # TERM ends these programs wherever they are, as KILL would (they catch no signal).
  while [ $SECONDS -lt "$end" ]; do
    sleep "0.$((RANDOM % 9 + 1))"
    w=$((RANDOM % writers))
    # A journal that has not moved for half the hang limit: one call has been waiting that long.
    if kill -0 "${writer[$w]}" 2>/dev/null &&
      [ $(($(date +%s) - $(stat -c %Y "${writer_journal[$w]}" 2>/dev/null || date +%s))) -ge $((hang / 2)) ]; then
      note_hang "writer $w: no operation ended for $((hang / 2)) s"
    fi
    kill -TERM "${writer[$w]}" 2>/dev/null || true
    [ $SECONDS -lt "$end" ] && start_writer "$w"
  done
  for ((w = 0; w < writers; ++w)); do kill -TERM "${writer[$w]}" 2>/dev/null || true; done
  local pid
  for pid in "${all_writers[@]}"; do reap "$pid" 10 "writer"; done
  for pid in "${others[@]}"; do reap "$pid" "$hang" "reader or appender"; done
  bed_pids=()

  # The check reads the databank from computer A; the reports give the figures.
  status=0
  QEN_PREFIX=${prefix[A]} timeout -k 5 "$hang" "$soak" check "$bank" "$run/journals" \
    "$run/reports" >"$run/check.txt" 2>&1 || status=$?
  [ $status -ne 124 ] || note_hang "check: stopped by its timeout"
  sed 's/^/    /' "$run/check.txt" | head -30
  local acked lost torn left empty peer_lost peers_torn
  acked=$(sed -n 's/^acknowledged operations: //p' "$run/check.txt")
  peer_lost=$(sed -n 's/^lines appended by programs that take no lock: .*, lost: //p' "$run/check.txt")
  # Ours: acknowledged keys. The lines of programs that take no lock are counted apart: two of
  # them appending at once through two FUSE mounts write over each other, whatever we do.
  lost=$(figure 'keys whose acknowledged value is not found' "$run/check.txt")
  peers_torn=$(sed -n 's/^lines torn by two programs that take no lock appending at once: //p' "$run/check.txt")
  torn=$(figure 'torn, doubled or malformed lines of ours' "$run/check.txt")
  empty=$(sed -n 's/^reads of the never-removed key: .*, answered empty: //p' "$run/check.txt")
  left=$(count_left soak.txt)
  local waiting=0
  # A new key is appended; giving it a value of another length rewrites the databank.
  [ "$left" = 0 ] || settle_after_run rewrite rewrite_after_run -- soak.txt
  [ $status -eq 0 ] || [ $status -eq 1 ] || echo "check ended with status $status" >>"$run/errors.txt"
  row "$name|${acked:-?}|$lost|$torn|$left|$(wc -l <"$run/hangs.txt")|${empty:-?}|$(failure_count)|-|-|${peer_lost:-?}/${peers_torn:-?}"
}

# --- Configurations: the queue soak.

queue_appender() {  # NAME MODE COMPUTER END
  local who=$1 mode=$2 host=${mount_of[$3]}/soak.POF end=$4 n=0 count=20 i status entry
  while [ $SECONDS -lt "$end" ]; do
    # As in scripts/soak-queue.sh: no runs while a removal stands or the queue is long.
    if [ -e "$host.REMOVING" ] || [ "$(stat -c %s "$host" 2>/dev/null || echo 0)" -ge 262144 ]; then
      sleep 0.05
      continue
    fi
    status=0
    case $mode in
      entries) timeout -k 5 "$hang" "$peer" entries "$host" "$who-" $n $count || status=$? ;;
      hold) timeout -k 5 "$hang" "$peer" hold-entries "$host" "$who-" $n $count 25 || status=$? ;;
      shell) for ((i = n; i < n + count; ++i)); do
          printf -v entry -- '--- Entry by a shell\r\n%s-%d\r\n' "$who" "$i"
          printf '%s' "$entry" >>"$host"
        done ;;
    esac
    [ $status -ne 124 ] || note_hang "appender $who: stopped by its timeout"
    for ((i = n; i < n + count; ++i)); do echo "W $who-$i"; done >>"$run/logs/writer-peer-$who.log"
    n=$((n + count))
    sleep 0.1
  done
}

run_queue() {  # NAME MOUNT_A MOUNT_B
  setup_configuration "$1" shared "$2" "$3"
  local queue='\\server\fam\soak.POF' writers=3 runs=0 reader_runs=0 end w status
  say "$name: $seconds s, A ($2) appends, B ($3) takes from the top"
  declare -A writer=()
  local reader="" all=() appenders=()
  start_writer() {
    runs=$((runs + 1))
    QEN_PREFIX=${prefix[A]} timeout -k 5 $((end - SECONDS + hang)) "$queue_soak" write "$queue" \
      "w$1r$runs" 100000000 0.015 >"$run/logs/writer-$1-$runs.log" 2>>"$run/errors.txt" &
    writer[$1]=$!
    all+=($!)
    bed_pids+=($!)
  }
  start_reader() {
    reader_runs=$((reader_runs + 1))
    QEN_PREFIX=${prefix[B]} timeout -k 5 $((end - SECONDS + hang)) "$queue_soak" read "$queue" \
      >"$run/logs/reader-$(printf %06d $reader_runs).log" 2>>"$run/errors.txt" &
    reader=$!
    all+=($!)
    bed_pids+=($!)
  }
  end=$((SECONDS + seconds))
  for ((w = 0; w < writers; ++w)); do start_writer $w; done
  start_reader
  queue_appender L0 entries A "$end" & appenders+=($!)
  queue_appender L1 entries B "$end" & appenders+=($!)
  queue_appender H hold A "$end" & appenders+=($!)
  queue_appender S shell B "$end" & appenders+=($!)
  bed_pids+=("${appenders[@]}")
  while [ $SECONDS -lt "$end" ]; do
    sleep "0.$(printf %03d $((10 + RANDOM % 390)))"
    if [ $((RANDOM % 2)) -eq 0 ]; then
      kill -TERM "$reader" 2>/dev/null || true
      [ $SECONDS -lt "$end" ] && start_reader
    else
      w=$((RANDOM % writers))
      kill -TERM "${writer[$w]}" 2>/dev/null || true
      [ $SECONDS -lt "$end" ] && start_writer $w
    fi
  done
  for w in "${!writer[@]}"; do kill -TERM "${writer[$w]}" 2>/dev/null || true; done
  kill -TERM "$reader" 2>/dev/null || true
  local pid
  for pid in "${all[@]}"; do reap "$pid" 10 "queue writer or reader"; done
  for pid in "${appenders[@]}"; do reap "$pid" "$hang" "appender"; done
  bed_pids=()

  # The last reader, on B: recovers what a killed removal left and takes what waits.
  reader_runs=$((reader_runs + 1))
  status=0
  QEN_PREFIX=${prefix[B]} timeout -k 5 $((hang * 5)) "$queue_soak" read "$queue" 0 \
    >"$run/logs/reader-$(printf %06d $reader_runs).log" 2>>"$run/errors.txt" || status=$?
  [ $status -ne 124 ] || note_hang "last reader: stopped by its timeout"
  "$queue_soak" check "$run"/logs/writer-*.log "$run"/logs/reader-*.log >"$run/check.txt" 2>&1 || true
  sed 's/^/    /' "$run/check.txt" | tail -9
  local acked lost torn left
  acked=$(sed -n 's/^acknowledged writes: *//p' "$run/check.txt")
  lost=$(figure 'lost acknowledged entries' "$run/check.txt")
  local cut again
  cut=$(figure 'entries not byte-exact' "$run/check.txt")
  again=$(figure 'handed out after removal acknowledged' "$run/check.txt")
  torn="?"
  [ "$cut" = "?" ] || [ "$again" = "?" ] || torn=$((cut + again))
  # Beside the queue only the queue itself and the temporary folder may stand.
  left=$(count_left soak.POF)
  local waiting=0
  [ "$left" = 0 ] || settle_after_run removal remove_after_run -- soak.POF
  row "$name|${acked:-?}|${lost:-?}|$torn|$left|$(wc -l <"$run/hangs.txt")|-|$(failure_count)|-|-|-"
}

# --- Configurations: the agent.

# TEXT EXPECTED: says TEXT from computer B and waits for an answer holding EXPECTED; prints the
# milliseconds it took, or nothing when no answer came.
say_from_b() {
  local started status=0 out
  started=$(date +%s%N)
  # The console's own notes (B does not know that A runs Tovik) go with what it showed.
  out=$(printf '%s\n' "$1" | QEN_PREFIX=${prefix[B]} timeout -k 5 "$hang" "$qen" console --script \
    --linger 10 --until "$2" 2>&1) || status=$?
  echo "$out" >>"$run/console.txt"
  [ $status -ne 124 ] || note_hang "qen console on B: stopped by its timeout"
  grep -qF -- "$2" <<<"$out" && echo $((($(date +%s%N) - started) / 1000000))
  return 0
}

run_agent() {  # NAME MOUNT_A MOUNT_B
  setup_configuration "$1" local "$2" "$3"
  say "$name: tovik on A ($2), messages from B ($3), $seconds s"
  local agent end i ms sent=0 answered=0 times=() status
  : >"$work/share/$name/QENC.PO.POF"
  (cd "$run" && QEN_PREFIX=${prefix[A]} QT_QPA_PLATFORM=offscreen \
    exec timeout -k 5 $((seconds + 4 * hang)) "$tovik" </dev/null >"$run/tovik.log" 2>&1) &
  agent=$!
  bed_pids+=("$agent")
  for i in $(seq 100); do
    [ "$(QEN_PREFIX=${prefix[A]} timeout -k 5 "$hang" "$qen" is-running Tovik 2>/dev/null)" = true ] && break
    sleep 0.2
  done
  end=$((SECONDS + seconds))
  # The self-check first, then pings ("!" is answered "!!") one after another.
  sent=1
  ms=$(say_from_b 'Checks up' 'fully operational')
  [ -z "$ms" ] || { answered=1; times+=("$ms"); }
  while [ $SECONDS -lt "$end" ]; do
    sent=$((sent + 1))
    ms=$(say_from_b '!' 'User:!!')
    [ -z "$ms" ] || { answered=$((answered + 1)); times+=("$ms"); }
  done
  ms=$(say_from_b bye 'Bye!')
  reap "$agent" "$hang" "tovik (after bye)"
  bed_pids=()
  local spread="-"
  if [ ${#times[@]} -gt 0 ]; then
    spread=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 }
      END { printf "%d/%d/%d", t[1], t[int((NR + 1) / 2)], t[NR] }')
  fi
  say "$name: $answered of $sent answered, ms min/median/max $spread${ms:+, bye answered in $ms ms}"
  # The agent's removals leave late files on a share too: a removal from each queue once their
  # quiet time is over, as for the queue soak.
  local left waiting=0
  left=$(count_left Tovik.interface.POF QENC.PO.POF)
  [ "$left" = 0 ] || settle_after_run removal remove_from_agent_queues -- Tovik.interface.POF QENC.PO.POF
  row "$name|-|-|-|$left|$(wc -l <"$run/hangs.txt")|-|$(failure_count)|$answered/$sent|$spread|-"
}
remove_from_agent_queues() {
  local queue
  for queue in '\\server\fam\Tovik.interface.POF' '\\server\fam\QENC.PO.POF'; do
    remove_after_run
  done
  return $status
}

# --- The configurations, the table and the verdict.

wanted() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }

run_configurations() {
  local n
  for n in $only; do [[ " $(echo $all_configurations) " == *" $n "* ]] || die "no configuration $n"; done
  declare -g failures_text=""
  local f
  run_one() {  # NAME FUNCTION ARGS...
    wanted "$1" || return 0
    "${@:2}" 2>>"$work/shell-notes.txt"
    f=$(failure_messages)
    [ -z "$f" ] || failures_text+="$1:"$'\n'"$(sed 's/^/  /' <<<"$f")"$'\n'
    [ -s "$run/left.txt" ] && failures_text+="$1 left: $(xargs -n1 basename <"$run/left.txt" | sort | head -5 | tr '\n' ' ')"$'\n'
    [ -s "$run/hangs.txt" ] && failures_text+="$1 hangs: $(sort "$run/hangs.txt" | uniq -c | head -3 | tr -s ' ' | tr '\n' ';')"$'\n'
    return 0
  }
  run_one local-baseline run_databank local-baseline shared share share
  run_one bindfs-same-mount run_databank bindfs-same-mount shared bindA bindA
  run_one bindfs-local-temp run_databank bindfs-local-temp local bindA bindB
  run_one bindfs-shared-temp run_databank bindfs-shared-temp shared bindA bindB
  run_one bindfs-locks run_databank bindfs-locks shared lockA lockB
  run_one sshfs-bindfs run_databank sshfs-bindfs shared sshA bindB
  run_one sshfs-sshfs run_databank sshfs-sshfs shared sshA sshB
  run_one sshfs-alone run_databank sshfs-alone shared sshA
  run_one queue-bindfs run_queue queue-bindfs bindA bindB
  run_one queue-bindfs-locks run_queue queue-bindfs-locks lockA lockB
  run_one queue-sshfs run_queue queue-sshfs sshA sshB
  run_one agent-bindfs run_agent agent-bindfs bindA bindB
  run_one agent-sshfs run_agent agent-sshfs sshA sshB
}

print_table() {
  echo "| configuration | acknowledged writes | keys lost | torn/bad lines | files left | hangs |" \
    "empty reads | writer failures | agent answered | answer ms min/median/max |" \
    "lockless lines lost/torn by each other |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  local r
  for r in "${rows[@]}"; do echo "| ${r//|/ | } |"; done
  echo
  echo '"?": the check gave no figures (see its hang below). The last column: lines of the' \
    'programs that take no lock (beside ours) lost, and torn where two of them wrote over each' \
    "other's line (the tail of a lost line left): appends through two FUSE mounts are not kept apart." \
    'Files left: those older than the rewrite (or removal) made 31 s after the run; what that one' \
    'made itself and keeps for its own 30 s of quiet is counted apart, as waiting (see above).'
  if [ -n "$failures_text" ]; then
    echo
    echo "Failure messages, files left and hangs (numbers folded to N):"
    echo '```'
    printf '%s' "$failures_text"
    echo '```'
  fi
}

bad() { [ "$1" != 0 ] && [ "$1" != - ]; }
verdict() {  # exits 1 when a configuration that must hold did not
  local r status=0 f
  for r in "${rows[@]}"; do
    IFS='|' read -r -a f <<<"$r"
    [[ " $must_hold " == *" ${f[0]} "* ]] || continue
    if bad "${f[2]}" || bad "${f[3]}" || bad "${f[4]}" || bad "${f[5]}"; then
      say "${f[0]} must hold and did not (lost ${f[2]}, torn ${f[3]}, left ${f[4]}, hangs ${f[5]})"
      status=1
    fi
  done
  return $status
}

main() {
  local started=$SECONDS
  install_tools
  build_programs
  soak=$(realpath "$build/tools/soak/databank_soak")
  queue_soak=$(realpath "$build/tools/queue_soak/queue_soak")
  peer=$(realpath "$build/testing/lockless_peer")
  qen=$(realpath "$build/tools/qen/qen")
  tovik=$(realpath "$build/agent/tovik")
  work=$(mktemp -d /tmp/two-computers.XXXXXX)
  mkdir -p "$work/share" "$work/runs"
  check_fuse
  mount_bindfs bindA
  mount_bindfs bindB
  # A share that passes byte-range locks on between computers, as a Windows server does; bindfs
  # deadlocks on a contended lock unless it serves requests in several threads.
  mount_bindfs lockA --enable-lock-forwarding --multithreaded
  mount_bindfs lockB --enable-lock-forwarding --multithreaded
  start_sshd
  mount_sshfs sshA
  mount_sshfs sshB
  say "share $work/share: bindfs ${bindfs_options[*]:-(no options)} twice, and twice passing" \
    "locks on; sshfs twice (port $ssh_port)"
  run_configurations
  echo
  local table
  table=$(print_table)
  echo "$table"
  [ -z "$report" ] || echo "$table" >"$report"
  say "done in $((SECONDS - started)) s"
  verdict
}

main
