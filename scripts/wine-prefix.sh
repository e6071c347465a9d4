#!/usr/bin/env bash
# Makes the initialised Wine prefix that every test program starts from (a copy of it):
# crash dialogs off, the given CA (the build's TLS test CA, never the package CA) trusted in
# the local-machine Root store.
# usage: wine-prefix.sh TEMPLATE_DIR TRUST_CA_EXE CA_DER
set -euo pipefail
template=$1 trust_exe=$2 ca_der=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"

mkdir -p "$(dirname "$template")"
exec 9>"$template.lock"
flock 9

stamp=$(sha256sum "$ca_der" "$trust_exe" | sha256sum | cut -d' ' -f1)
if [[ -f $template/.pluvo-stamp && $(cat "$template/.pluvo-stamp") == "$stamp" ]]; then
  echo "prefix template is up to date: $template"
  exit 0
fi

rm -rf "$template"
export WINEPREFIX=$template
wineboot --init >/dev/null 2>&1
# An unhandled exception prints one line instead of starting the debugger.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1
wine "$trust_exe" "$(winepath -w "$ca_der" 2>/dev/null)"
wineserver -w
echo "$stamp" >"$template/.pluvo-stamp"
echo "prefix template made: $template"
