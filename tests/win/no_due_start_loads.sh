#!/usr/bin/env bash
# What a start of the service with no check due loads, read from Wine's loader log: only
# kernel32, advapi32 and what they and the C runtime bring (kernelbase, sechost, rpcrt4
# for the service manager, msvcrt and ucrtbase); none of the libraries the program loads
# itself when it needs them (winhttp, shell32, user32, ole32, oleaut32, crypt32).
#
# A service is a child of Wine's service manager, which keeps the environment and the
# standard error of the process that started the prefix's session, so the first process
# of a fresh session here runs with WINEDEBUG=+pid,+loaddll and its standard error
# becomes the loader log of every later service start.
# usage: no_due_start_loads.sh WINE_WORK_DIR EXECUTABLE
set -euo pipefail
work=$1 exe=$2
here=$(cd "$(dirname "$0")/../../scripts" && pwd)
source "$here/wine-env.sh"
prefix=$(mktemp -d "$work/prefix-loader-log-XXXXXX")
cleanup() { WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
cp -a "$work/template/." "$prefix/"
export WINEPREFIX=$prefix
wineserver -p
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$prefix/drive_c/Pluvo" "$prefix/drive_c/windows/Pelmaron/Pluvo" "$prefix/drive_c/windows/syswow64/Pelmaron/Pluvo"
cp "$exe" "$prefix/drive_c/Pluvo/PluvoPlayerUpdateService.exe"
printf 'SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\n' \
  >"$prefix/drive_c/windows/syswow64/Pelmaron/Pluvo/pps.cfg"
log=$prefix/loader.log
WINEDEBUG=+pid,+loaddll wine 'C:\Pluvo\PluvoPlayerUpdateService.exe' -install >/dev/null 2>"$log"

# A check was made just now, once a day: none is due.
now=$(python3 -c 'import time; print(int(time.time() * 10**7) + 116444736000000000)')
state='HKLM\SOFTWARE\Pelmarondi\PluvoPlayer'
wine reg add "$state" /v LastUpdateCheck /t REG_QWORD /d "$now" /f >/dev/null 2>&1
wine reg add "$state" /v CheckFrequency /t REG_DWORD /d 1 /f >/dev/null 2>&1
: >"$log"
wine sc start VelmoPluvoPlayerUpdateSvc >/dev/null 2>&1 || fail "the service does not start"
for _ in $(seq 300); do
  wine sc query VelmoPluvoPlayerUpdateSvc 2>/dev/null | grep -q STOPPED && break
  sleep 0.1
done
service_log=$(iconv -f utf-16le -t utf-8 "$prefix/drive_c/windows/Pelmaron/Pluvo/PluvoInstall.log" | tr -d '\r\000')
grep -q '\[info\] 1608$' <<<"$service_log" && grep -q '\[info\] 1612$' <<<"$service_log" ||
  fail "no whole cycle in the service's log: $service_log"
grep -q '\[info\] 163[01] ' <<<"$service_log" && fail "a document was fetched: the check was due"

# The service's process: the one that loaded the executable after the log was emptied.
pid=$(grep -a 'loaddll:build_module Loaded L"C:\\\\Pluvo\\\\PluvoPlayerUpdateService.exe"' "$log" | tail -1 | cut -d: -f1)
[[ -n $pid ]] || fail "no service process in the loader log: $(head -c 2000 "$log")"
loaded=$(grep -a "^$pid:[0-9a-f]*:trace:loaddll:build_module Loaded" "$log" | sed 's/.*Loaded L"\([^"]*\)".*/\1/' |
  sed 's/.*\\//' | tr 'A-Z' 'a-z' | sort -u)
allowed=' pluvoplayerupdateservice.exe kernelbase.dll kernel32.dll msvcrt.dll ucrtbase.dll sechost.dll advapi32.dll rpcrt4.dll '
for dll in $loaded; do
  [[ $allowed == *" $dll "* ]] || fail "the start with no check due loaded $dll; it loaded: $(echo $loaded)"
done
echo "ok: $(echo $loaded)"
