#!/usr/bin/env bash
# Checks the layering of the sources: which folders each folder may include from (never another
# library's internal/ headers), that nothing outside platform/ includes an operating system's
# header or asks which system it is built for (common/, beneath platform/, least of all), and
# that each side of platform/ keeps to itself. Prints every breach; exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its files may include from (tests may include testing/ as well).
# common/ holds the helpers that make no system call: it stands beneath platform/ and includes
# only itself.
declare -A allowed=(
  [common]="common"
  [platform]="common platform"
  [testing]="common platform testing"
  [databank]="common platform databank"
  [interface]="common platform databank interface"
  [status]="common platform databank interface status"
  [messaging]="common platform databank interface messaging"
  [runtime]="common platform databank interface status messaging runtime"
  [sdk]="common platform databank interface status messaging runtime sdk"
  [agent]="common platform databank interface status messaging runtime agent"
  [tools]="common platform databank interface status messaging runtime tools"
  [bench]="common platform databank interface bench testing"
  [fuzz]="common platform databank interface status messaging runtime tools fuzz"
)
# Headers of an operating system or of the window toolkit: only platform/ talks to the system.
# bench/ is the exception: its floors are made of nothing but system calls, and it compares the
# engine with what other libraries (Qt's among them) do on the same system.
os_headers='^(sys/.*|unistd\.h|fcntl\.h|signal\.h|spawn\.h|poll\.h|dirent\.h|pwd\.h|grp\.h|termios\.h|dlfcn\.h|limits\.h|stdlib\.h|stdio\.h|time\.h|errno\.h|windows\.h|winbase\.h|winuser\.h|shellapi\.h|shlobj\.h|io\.h|direct\.h|process\.h|conio\.h|readline/.*|Q[A-Za-z]*|qt.*)$'
os_macros='(_WIN32|_WIN64|__linux__|__linux|__unix__|__unix|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|_POSIX_VERSION)\b'

# The folder whose include/ holds a public header <qen/...>; the version header is generated
# from sdk/.
owner_of() {
  case "$1" in
    qen/version.h) echo sdk ;;
    *) for dir in */include; do
         if [ -f "$dir/$1" ]; then echo "${dir%%/*}"; return; fi
       done ;;
  esac
}

breaches=0
breach() {
  echo "$1"
  breaches=$((breaches + 1))
}

while IFS= read -r file; do
  folder=${file%%/*}
  [ -n "${allowed[$folder]+set}" ] || continue
  may="${allowed[$folder]}"
  case "/$file" in */tests/* | */e2e/*) may="$may testing" ;; esac
  while IFS= read -r line; do
    number=${line%%:*}
    text=${line#*:}
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      top=${target%%/*}
      [ "$top" = "$target" ] && continue  # a header beside the file
      if [[ " $may " != *" $top "* ]]; then
        breach "$file:$number: $folder/ may not include $target"
      fi
      # A library's internal/ headers are its own.
      if [[ $target == */internal/* && $top != "$folder" ]]; then
        breach "$file:$number: $target is internal to $top/"
      fi
      # The shared top of platform/ knows no side; each side knows only itself.
      if [ "$folder" = platform ]; then
        case "$file:$target" in
          platform/linux/*:platform/windows/* | platform/windows/*:platform/linux/*)
            breach "$file:$number: one side of platform/ includes the other: $target" ;;
          platform/linux/* | platform/windows/*) ;;
          *:platform/linux/* | *:platform/windows/*)
            breach "$file:$number: the shared part of platform/ includes a side: $target" ;;
        esac
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(qen/[^\>]+)\> ]]; then
      # A public header of the SDK belongs to the folder that holds it.
      owner=$(owner_of "${BASH_REMATCH[1]}")
      if [ -z "$owner" ]; then
        breach "$file:$number: no folder holds the public header <${BASH_REMATCH[1]}>"
      elif [[ " $may " != *" $owner "* ]]; then
        breach "$file:$number: $folder/ may not include <${BASH_REMATCH[1]}> (of $owner/)"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [ "$folder" != platform ] && [ "$folder" != bench ] && [[ $header =~ $os_headers ]]; then
        breach "$file:$number: the system's header <$header> outside platform/"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif) ]] && [[ $text =~ $os_macros ]]; then
      # The SDK's export header must tell a DLL's import from its export, as every C library's
      # does.
      [ "$file" = platform/include/qen/export.h ] && continue
      if [ "$folder" != platform ]; then
        breach "$file:$number: asks which system it is built for outside platform/"
      elif [[ $file != platform/linux/* && $file != platform/windows/* ]]; then
        breach "$file:$number: asks which system it is built for in the shared part of platform/"
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*(include|if|ifdef|ifndef|elif)' "$file" || true)
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp')

if [ "$breaches" -gt 0 ]; then
  echo "layering: $breaches breach(es)"
  exit 1
fi
echo "layering: ok"
