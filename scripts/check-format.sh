#!/usr/bin/env bash
# Checks that every C++ source is formatted as .clang-format says; names each file that is not
# and exits 1 (`clang-format -i FILE` formats one).
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=0
while IFS= read -r file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file"
    unformatted=$((unformatted + 1))
  fi
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp')
if [ "$unformatted" -gt 0 ]; then
  echo "format: $unformatted file(s) differ from .clang-format (clang-format -i FILE)"
  exit 1
fi
echo "format: ok"
