#!/usr/bin/env bash
# The program's main job on this machine: a real silent update, proved. Builds
# PluvoPlayerUpdateService.exe with the development package CA, makes a Wine prefix,
# publishes a demo release with pluvo-publish (the package's installer really installs:
# it writes the new version into the Plugin player's registry entry) and serves it with
# nginx, writes pps.cfg, records an out-of-date Plugin player, installs the service with
# "-install" and starts the program as its hourly task would. It shows the player's
# version before and after, what the server was asked, the install log and the schedule,
# then starts the program once more to show that nothing is left to update, and ends
# with one verdict line. Exit code 0 only when the update happened and the second
# cycle found nothing to do. It can be run again; the prefix is kept in demo-work/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [[ $(id -u) -eq 0 ]]; then bash scripts/setup.sh; else sudo bash scripts/setup.sh; fi

step() { echo; echo "== $*"; }
wait_line() { echo "   ... waiting for $*"; }
indent() { sed 's/^/  /'; }
verdict_failed() {
  echo
  echo "VERDICT: FAILED: $*"
  exit 1
}

demo_version=$(sed -n 's/^set(PLUVO_DEMO_PLAYER_VERSION "\(.*\)")$/\1/p' cmake/Release.cmake)
installed_before=11.1.102.55

# The build folder: the preset's, unless it was configured to embed another package
# authority than its development CA (a release configured there); then a folder of the
# demo's own, so that the demo never signs with a CA the program does not trust.
build=$root/build/windows-x86
preset_args=()
if [[ -f $build/CMakeCache.txt ]] && grep -q '^PLUVO_TRUSTED_CA:FILEPATH=.\+' "$build/CMakeCache.txt"; then
  echo "== $build is configured with $(grep '^PLUVO_TRUSTED_CA:' "$build/CMakeCache.txt" | cut -d= -f2-)"
  echo "   built in: the demo signs with a development CA, so it builds in build/demo-windows-x86 instead."
  build=$root/build/demo-windows-x86
  preset_args=(-B "$build" -DPLUVO_TRUSTED_CA=)
fi
step "building the Windows programs in $build (the build's own output; the first build takes a few minutes)"
cmake --preset windows-x86 "${preset_args[@]}" | indent
cmake --build "$build" --target PluvoPlayerUpdateService PluvoUpdateDiag trust_ca demo_installer 2>&1 | indent
step "building pluvo-publish (build/host)"
{ [[ -f build/host/build.ninja ]] || cmake --preset host; } | indent
cmake --build --preset host --target pluvo-publish 2>&1 | indent
exe=$build/PluvoPlayerUpdateService.exe

# The authority the program embeds must be the one the demo signs with.
if ! python3 - "$exe" "$build/ca/ca.der" <<'PY'
import sys
program, ca = (open(p, "rb").read() for p in sys.argv[1:])
sys.exit(0 if ca in program else 1)
PY
then
  verdict_failed "$exe does not embed $build/ca/ca.der, the CA the demo signs with; reconfigure without PLUVO_TRUSTED_CA"
fi
echo "   the program embeds the package CA the demo signs with: $build/ca/ca.der"

source scripts/demo-machine.sh
work=$root/demo-work
address=127.80.90.7
export WINEPREFIX=$work/prefix
trap 'demo_machine_stop "$WINEPREFIX" "$work"' EXIT
demo_machine_stop "$WINEPREFIX" "$work"
rm -rf "$work"
step "making the Wine prefix and publishing the demo release"
wait_line "the Wine prefix template (made once per build: wineboot and the TLS test CA trusted, about a minute)"
demo_machine_start "$WINEPREFIX" "$work" "$address" "$build/demo_installer.exe" 2>&1 | indent

# What an installer leaves on the machine: the program in its folder, pps.cfg below the
# system folder (silent updating, verbose logging, the demo server), an installed Plugin
# player that is out of date.
drive=$WINEPREFIX/drive_c
mkdir -p "$drive/Pluvo" "$drive/windows/syswow64/Pelmarondi/Pluvo" "$drive/windows/Pelmarondi/Pluvo"
cp "$exe" "$build/PluvoUpdateDiag.exe" "$drive/Pluvo/"
printf 'SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=%s\r\n' \
  "$address" >"$drive/windows/syswow64/Pelmarondi/Pluvo/pps.cfg"
player_key='HKLM\Software\Pelmarondi\PluvoPlayerPlugin'
wine reg add "$player_key" /v Version /t REG_SZ /d "$installed_before" /reg:32 /f >/dev/null 2>&1
wine reg add "$player_key" /v PlayerPath /t REG_SZ /d 'C:\windows\syswow64\Macromed\npplayer.dll' /reg:32 /f \
  >/dev/null 2>&1

program='C:\Pluvo\PluvoPlayerUpdateService.exe'
log=$drive/windows/Pelmarondi/Pluvo/PluvoInstall.log
run() {
  echo "\$ $program $*"
  local code
  code=$(wine cmd /c "$program $* & echo %errorlevel%" 2>/dev/null | tr -d '\r' | tail -1 || true)
  echo "  exit code: $code"
}
service_state() {
  wine sc query VelmoPluvoPlayerUpdateSvc 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'
}
player_version() {
  wine reg query "$player_key" /v Version /reg:32 2>/dev/null | tr -d '\r' | awk '$1 == "Version" {print $3}'
}
cycles_ended() {
  if [[ -f $log ]]; then iconv -f UTF-16LE -t UTF-8 "$log" | grep -c '\] 1612$' || true; else echo 0; fi
}
# Starts the program as the hourly task's action does (no arguments: it has the service
# started) and waits until the service's cycle has ended and it reports STOPPED.
task_start() {
  local before
  before=$(cycles_ended)
  run
  wait_line "the service's update cycle to end (log entry 1612) and the service to report STOPPED"
  for _ in $(seq 900); do
    [[ $(cycles_ended) -gt $before && $(service_state) == STOPPED ]] && break
    sleep 0.1
  done
  echo "   service state afterwards: $(service_state)"
}
# The schedule as the service keeps it, decoded: LastUpdateCheck is a FILETIME (UTC).
schedule() {
  wine reg query 'HKLM\SOFTWARE\Pelmarondi\PluvoPlayer' /reg:32 2>/dev/null | tr -d '\r' |
    awk '$2 ~ /^REG_/ {print $1, $3}' | while read -r name value; do
      case $name in
        LastUpdateCheck)
          if [[ $((value)) -eq 0 ]]; then echo "  LastUpdateCheck: never"
          else echo "  LastUpdateCheck: $(date -u -d "@$(( value / 10000000 - 11644473600 ))" '+%Y-%m-%d %H:%M:%S UTC')"; fi ;;
        CheckFrequency) echo "  CheckFrequency: $((value)) day(s)" ;;
        UpdateAttempts) echo "  UpdateAttempts: $((value)) installer start(s) counted" ;;
        *) echo "  $name: $value" ;;
      esac
    done
  echo "  (a value not shown is not set)"
}
requests() { sed 's/^/  /' "$work/nginx/logs/requests.log"; }

step "Pluvo Player Update Service under Wine (prefix kept in $WINEPREFIX)"
version_before=$(player_version)
echo "   installed Plugin player (registry $player_key, 32-bit view): Version $version_before"
echo "   the server offers $demo_version"
step "what the publisher's lint predicts for this machine:"
"$root/build/host/tools/publish/pluvo-publish" lint "$work/tree" --ca "$build/ca/ca.pem" \
  --installed "Plugin=$version_before" | indent

step "installing the service and its task, as the player's installer does"
run -install
codes=$(iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | grep -o '\] \(1282\|1285\)\b' | tr -d '] ' | sort -u | tr '\n' ' ' || true)
echo "   The service is registered. The hourly task is not: Wine 8 lacks parts of Task Scheduler 2.0"
echo "   (log ${codes:-1282/1285}: the task's trigger cannot be set up), so \"-install\" cannot register it."
echo "   The demo makes the start itself, as the task's action would: the program without arguments."
echo
echo "== what the administrator's companion says the next cycle will do (it changes nothing):"
wine 'C:\Pluvo\PluvoUpdateDiag.exe' explain 2>/dev/null | tr -d '\r' | indent
: >"$work/nginx/logs/requests.log"

step "first start, as the hourly task would make it: the program without a switch has the service started"
task_start
for _ in $(seq 100); do [[ -f $drive/windows/installer-runs.txt ]] && break; sleep 0.1; done
version_after=$(player_version)
echo
echo "== what the update server was asked (nginx, $address):"
requests
echo
echo "== what the installer recorded (C:\\windows\\installer-runs.txt):"
if [[ -f $drive/windows/installer-runs.txt ]]; then tr -d '\r' <"$drive/windows/installer-runs.txt" | indent
else echo "  (the installer did not run)"; fi
echo
echo "== the Plugin player's version: before $version_before, after ${version_after:-(none)}"
echo
echo "== schedule (HKLM\\SOFTWARE\\Pelmarondi\\PluvoPlayer, 32-bit view) after the first start:"
schedule
if [[ -f $drive/windows/installer-runs.txt ]]; then
  echo "  (an installer was started, so the check time is not stored: the next start checks again)"
fi

step "second start: the player is up to date now, so there is nothing to update"
: >"$work/nginx/logs/requests.log"
runs_before=$(grep -c '^ran' "$drive/windows/installer-runs.txt" 2>/dev/null || true)
task_start
runs_after=$(grep -c '^ran' "$drive/windows/installer-runs.txt" 2>/dev/null || true)
echo
echo "== what the update server was asked this time:"
requests
echo
echo "== schedule after the second start (the check is stored: the next is due after CheckFrequency):"
schedule
echo
echo "== the service's install log of both starts (C:\\windows\\Pelmarondi\\Pluvo\\PluvoInstall.log), decoded by PluvoUpdateDiag:"
wine 'C:\Pluvo\PluvoUpdateDiag.exe' log 'C:\windows\Pelmarondi\Pluvo\PluvoInstall.log' 2>/dev/null | tr -d '\r' | indent

rejected=$(iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | grep '\] 1217 ' | head -1 || true)
if [[ $version_after != "$demo_version" ]]; then
  if [[ -n $rejected ]]; then verdict_failed "the package was refused (${rejected#*] }); the Plugin player stays at $version_after"; fi
  verdict_failed "the Plugin player is at ${version_after:-(none)}, not $demo_version: the update did not happen (see the log above)"
fi
if grep -q '/install/' "$work/nginx/logs/requests.log" || [[ $runs_after != "$runs_before" ]]; then
  verdict_failed "the second start updated again: the installed version was not taken as up to date"
fi
echo
echo "VERDICT: UPDATED: the Plugin player went from $version_before to $version_after in one silent cycle;"
echo "         the second cycle found nothing to update. nginx and Wine are stopped; the prefix stays in $WINEPREFIX."
