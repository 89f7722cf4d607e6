#!/usr/bin/env bash
# Counts the system calls that each operation of the engine and the queues makes, on Linux
# (strace of qen) and on Windows (a Wine relay trace of qen.exe: the NT system calls, and the
# file API calls that qen.exe makes itself). The same batch of operations runs on each side on
# the same files; bench/count_calls.py splits the trace at each result line.
#   bash scripts/count-calls.sh [LINUX_BUILD] [WINDOWS_BUILD]   (default build/dev build/win)
# The Windows side runs when WINDOWS_BUILD holds tools/qen/qen.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build/dev}
win=${2:-build/win}
bash scripts/install-deps.sh strace
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/ops.txt" <<'OPS'
["InitDatabankAccess"]
["Query","C:\\Data\\bank.txt","Key00300"]
["Set","C:\\Data\\bank.txt","Key00300","Value of key 00300 in a generated databanx"]
["Set","C:\\Data\\bank.txt","NewKey","a new value"]
["Set","C:\\Data\\bank.txt","Key00301","Value of key 00301 in a generated databank and a longer tail"]
["WriteEntry","C:\\q.POF","first"]
["WriteEntry","C:\\q.POF","second"]
["ReadEntry","C:\\q.POF"]
["DeleteTopEntry","C:\\q.POF"]
OPS
# Drive C: with the family's temporary folder and a 30 KB databank.
lay_out() {
  mkdir -p "$1/Data" "$1/TEMP"
  printf 'Temporary path=C:\\TEMP\r\n' > "$1/FileLoc"
  python3 -c "import sys; open(sys.argv[1], 'w', newline='').write(''.join(
      'Key%05d=Value of key %05d in a generated databank\r\n' % (i, i) for i in range(600)))" \
    "$1/Data/bank.txt"
}

echo "Linux: system calls per operation (strace)"
lay_out "$work/linux/drive_c"
QEN_PREFIX="$work/linux" strace -f -o "$work/strace.txt" "$linux/tools/qen/qen" batch \
  < "$work/ops.txt" > /dev/null
python3 bench/count_calls.py strace "$work/strace.txt" "$work/ops.txt"

if [ -f "$win/tools/qen/qen.exe" ]; then
  echo
  echo "Windows (Wine): NT system calls, then qen.exe's own file API calls, per operation"
  source scripts/wine-env.sh "$work/wine"
  lay_out "$WINEPREFIX/drive_c"
  cp "$win/tools/qen/qen.exe" "$WINEPREFIX/drive_c/"
  (cd "$WINEPREFIX/drive_c" && WINEDEBUG=+relay wine qen.exe batch < "$work/ops.txt" \
    > "$work/wine-out.txt" 2> "$work/relay.txt")
  grep -v '"ok":true' "$work/wine-out.txt" || true
  python3 bench/count_calls.py wine "$work/relay.txt" "$work/ops.txt"
fi
