#!/usr/bin/env bash
# The program's main job, on this machine: builds PluvoPlayerUpdateService.exe and runs
# it under Wine in a throwaway prefix, the way an installer and an administrator would,
# printing each command, its full 32-bit exit code and what it changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [[ $(id -u) -eq 0 ]]; then bash scripts/setup.sh; else sudo bash scripts/setup.sh; fi

cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 --target PluvoPlayerUpdateService trust_ca >/dev/null
build=$root/build/windows-x86
exe=$build/PluvoPlayerUpdateService.exe

source scripts/wine-env.sh
scripts/wine-prefix.sh "$build/wine/template" "$build/trust_ca.exe" "$build/ca/ca.der" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/pluvo-demo-XXXXXX")
export WINEPREFIX=$work/prefix
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$build/wine/template" "$WINEPREFIX"
wineserver -p

# The log goes to Pelmaron\Pluvo below the current directory, which must exist.
mkdir -p "$work/run/Pelmaron/Pluvo"
cp "$exe" "$work/run/"
log=$work/run/Pelmaron/Pluvo/PluvoInstall.log
cfg=$WINEPREFIX/drive_c/windows/syswow64/Pelmaron/Pluvo/pps.cfg

run() {
  echo "\$ PluvoPlayerUpdateService.exe $*"
  local code
  code=$(cd "$work/run" && wine cmd /c "PluvoPlayerUpdateService.exe $* & echo %errorlevel%" 2>/dev/null | tr -d '\r' | tail -1 || true)
  echo "  exit code: $code"
}

echo "== Pluvo Player Update Service, under Wine in $WINEPREFIX"
mkdir -p "$(dirname "$cfg")"
for switch in -isSAUEnabled -setSilentAutoUpdate -isSAUEnabled -setNotifyAutoUpdate -isSAUEnabled -setDisableAutoUpdate; do
  run "$switch"
done
echo "== pps.cfg as the switches left it:"
[[ -f $cfg ]] && tr -d '\r' <"$cfg" | sed 's/^/  /' || echo "  (none)"
run -NoSuchSwitch
echo "== run without a switch, with verbose logging and another update server in pps.cfg"
echo "   (the service runtime is not built yet: the run loads the service settings and asks the"
echo "   service manager to start the service, which is not installed yet)"
printf 'SilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain= updates.example.net \r\n' >>"$cfg"
run
echo "== install and uninstall, as an installer runs them"
key='HKLM\System\CurrentControlSet\Services\VelmoPluvoPlayerUpdateSvc'
run -install
echo "  the service's registration:"
wine reg query "$key" 2>/dev/null | tr -d '\r' | grep REG_ | sed 's/^ */    /' || echo "    (none)"
run -uninstall
wine reg query "$key" >/dev/null 2>&1 && echo "  still registered" || echo "  the service is removed"
echo "   (Wine 8's Task Scheduler 2.0 lacks the trigger id and repetition calls: the task"
echo "   registration logs 1282 and 1285 below)"
echo "== install log ($log):"
[[ -f $log ]] && iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' | sed 's/^/  /' || echo "  (no entries: a switch run writes only errors)"
