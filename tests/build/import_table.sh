#!/usr/bin/env bash
# The import table of an executable (the service, the companion) names only libraries the system maps from its own folder
# whatever the search order (kernel32, advapi32 and the C runtime msvcrt): every other
# system library is loaded by full path from the system folder on first use
# (platform/system_calls.h), so nothing planted beside the executable under a system
# library's name can be imported. Read with binutils from the built file.
# usage: import_table.sh EXECUTABLE
set -euo pipefail
exe=$1
dlls=$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
[[ -n $dlls ]] || { echo "FAIL: no import table read from $exe"; exit 1; }
status=0
while read -r dll; do
  case ${dll,,} in
    kernel32.dll | advapi32.dll | msvcrt.dll) ;;
    *) echo "FAIL: $exe imports $dll"; status=1 ;;
  esac
done <<<"$dlls"
# No library is delay-loaded either (a delay-load import looks for it by name too).
if i686-w64-mingw32-objdump -p "$exe" | awk '/Delay Import Directory/ && $3 != "00000000" {found = 1} END {exit !found}'; then
  echo "FAIL: $exe has delay-load imports"
  status=1
fi
((status == 0)) && echo "ok: $(echo $dlls)"
exit $status
