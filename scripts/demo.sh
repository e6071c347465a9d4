#!/usr/bin/env bash
# The program's main job on this machine: a real silent update. Builds
# PluvoPlayerUpdateService.exe with the development CA, makes a Wine prefix, publishes a
# demo release with pluvo-publish and serves it with nginx (a signed package whose
# installer records that it ran),
# writes pps.cfg, records an out-of-date Plugin player, installs the service and its task
# with "-install", runs the program as the hourly task does and waits for the service to
# stop. Then it shows what the server was asked, the install log, what the installer
# recorded and the schedule state. It can be run again; the prefix is kept in demo-work/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [[ $(id -u) -eq 0 ]]; then bash scripts/setup.sh; else sudo bash scripts/setup.sh; fi

cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 --target PluvoPlayerUpdateService PluvoUpdateDiag trust_ca test_installer >/dev/null
build=$root/build/windows-x86
exe=$build/PluvoPlayerUpdateService.exe

source scripts/demo-machine.sh
work=$root/demo-work
address=127.80.90.7
export WINEPREFIX=$work/prefix
trap 'demo_machine_stop "$WINEPREFIX" "$work"' EXIT
demo_machine_stop "$WINEPREFIX" "$work"
rm -rf "$work"
demo_machine_start "$WINEPREFIX" "$work" "$address"

# What an installer leaves on the machine: the program in its folder, pps.cfg below the
# system folder (silent updating, verbose logging, the demo server), an installed Plugin
# player that is out of date.
drive=$WINEPREFIX/drive_c
mkdir -p "$drive/Pluvo" "$drive/windows/syswow64/Pelmaron/Pluvo" "$drive/windows/Pelmaron/Pluvo"
cp "$exe" "$drive/Pluvo/"
printf 'SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=%s\r\n' \
  "$address" >"$drive/windows/syswow64/Pelmaron/Pluvo/pps.cfg"
wine reg add 'HKLM\Software\Pelmarondi\PluvoPlayerPlugin' /v Version /t REG_SZ /d 11.1.102.55 /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Pelmarondi\PluvoPlayerPlugin' /v PlayerPath /t REG_SZ \
  /d 'C:\windows\syswow64\Macromed\npplayer.dll' /f >/dev/null 2>&1

program='C:\Pluvo\PluvoPlayerUpdateService.exe'
run() {
  echo "\$ $program $*"
  local code
  code=$(wine cmd /c "$program $* & echo %errorlevel%" 2>/dev/null | tr -d '\r' | tail -1 || true)
  echo "  exit code: $code"
}
service_state() {
  wine sc query VelmoPluvoPlayerUpdateSvc 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'
}

echo "== Pluvo Player Update Service under Wine (prefix kept in $WINEPREFIX)"
echo "== installed Plugin player: 11.1.102.55; the server offers 11.2.202.233"
echo "== what the publisher's lint predicts for this machine:"
"$root/build/host/tools/publish/pluvo-publish" lint "$work/tree" --ca "$build/ca/ca.pem" \
  --installed Plugin=11.1.102.55 | sed 's/^/  /'
run -install
cp "$build/PluvoUpdateDiag.exe" "$drive/Pluvo/"
echo "== what the administrator's companion says the next cycle will do (it changes nothing):"
wine 'C:\Pluvo\PluvoUpdateDiag.exe' explain 2>/dev/null | tr -d '\r' | sed 's/^/  /'
: >"$work/nginx/logs/requests.log"
echo "== the hourly task's run: the program without a switch has the service started"
run
# The cycle has ended when the service reports STOPPED (a missing service shows no state).
for _ in $(seq 600); do
  state=$(service_state)
  [[ $state == STOPPED || -z $state ]] && break
  sleep 0.1
done
echo "   service state afterwards: $(service_state)"
for _ in $(seq 100); do [[ -f $drive/windows/installer-runs.txt ]] && break; sleep 0.1; done

echo
echo "== what the update server was asked (nginx, $address):"
sed 's/^/  /' "$work/nginx/logs/requests.log"
echo
echo "== the service's install log (C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log), decoded by PluvoUpdateDiag:"
wine 'C:\Pluvo\PluvoUpdateDiag.exe' log 'C:\windows\Pelmaron\Pluvo\PluvoInstall.log' 2>/dev/null | tr -d '\r' | sed 's/^/  /'
echo
echo "== what the installer recorded (C:\\windows\\installer-runs.txt):"
if [[ -f $drive/windows/installer-runs.txt ]]; then tr -d '\r' <"$drive/windows/installer-runs.txt" | sed 's/^/  /'
else echo "  (the installer did not run)"; fi
echo
echo "== schedule state (HKLM\\SOFTWARE\\Pelmarondi\\PluvoPlayer, 32-bit view):"
wine reg export 'HKLM\SOFTWARE\Pelmarondi\PluvoPlayer' "$work/state.reg" /y >/dev/null 2>&1 || true
if [[ -f $work/state.reg ]]; then
  iconv -f UTF-16LE -t UTF-8 "$work/state.reg" | tr -d '\r' | grep '=' | sed 's/^/  /'
  echo "  (an installer was started: LastUpdateCheck and CheckFrequency stay for the next run to check again)"
fi
echo
echo "Done. nginx and Wine are stopped; the prefix stays in $WINEPREFIX."
