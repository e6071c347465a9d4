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
  trap - ERR
  echo
  echo "VERDICT: FAILED: $*"
  exit 1
}

# Any step that fails ends the demo with a verdict too.
trap 'echo; echo "VERDICT: FAILED: a step of the demo failed (line $LINENO: $BASH_COMMAND)"' ERR

demo_version=$(sed -n 's/^set(PLUVO_DEMO_PLAYER_VERSION "\(.*\)")$/\1/p' cmake/Release.cmake)
installed_before=11.1.102.55

# The demo's own build folder: the development package CA it signs with, and a program
# that never updates without the tree's signed manifest (the tests' preset folder
# builds the default, which reads a tree without one until it has accepted one).
build=$root/build/demo-windows-x86
preset_args=(-B "$build" -DPLUVO_TRUSTED_CA= -DPLUVO_MANIFEST=required)
step "building the Windows programs in $build (the build's own output; the first build takes a few minutes)"
cmake --preset windows-x86 "${preset_args[@]}" | indent
cmake --build "$build" --target PluvoPlayerUpdateService PluvoUpdateDiag trust_ca demo_installer 2>&1 | indent
step "building pluvo-publish (build/host)"
{ [[ -f build/host/build.ninja ]] || cmake --preset host; } | indent
cmake --build --preset host --target pluvo-publish 2>&1 | indent
exe=$build/PluvoPlayerUpdateService.exe

# The authority the program embeds must be the one the demo signs with (ca.pem, whose
# key signs the demo's intermediate).
if ! openssl x509 -in "$build/ca/ca.pem" -outform DER | python3 -c '
import sys
sys.exit(0 if sys.stdin.buffer.read() in open(sys.argv[1], "rb").read() else 1)' "$exe"
then
  verdict_failed "$exe does not embed $build/ca/ca.pem, the CA the demo signs with (its build embeds $(grep '^PLUVO_TRUSTED_CA:' "$build/CMakeCache.txt" | cut -d= -f2- | sed 's/^$/ca\/ca.der/'))"
fi
if ! grep -q '^PLUVO_MANIFEST:STRING=required$' "$build/CMakeCache.txt"; then
  verdict_failed "$build is not configured with PLUVO_MANIFEST=required"
fi
echo "   the program embeds the package CA the demo signs with: $build/ca/ca.pem"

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
mkdir -p "$drive/Pluvo/Pelmaron/Pluvo" "$drive/windows/syswow64/Pelmaron/Pluvo" "$drive/windows/Pelmaron/Pluvo"
cp "$exe" "$build/PluvoUpdateDiag.exe" "$drive/Pluvo/"
printf 'SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=%s\r\n' \
  "$address" >"$drive/windows/syswow64/Pelmaron/Pluvo/pps.cfg"
player_key='HKLM\Software\Pelmarondi\PluvoPlayerPlugin'
wine reg add "$player_key" /v Version /t REG_SZ /d "$installed_before" /reg:32 /f >/dev/null 2>&1
wine reg add "$player_key" /v PlayerPath /t REG_SZ /d 'C:\windows\syswow64\Macromed\npplayer.dll' /reg:32 /f \
  >/dev/null 2>&1

program='C:\Pluvo\PluvoPlayerUpdateService.exe'
log=$drive/windows/Pelmaron/Pluvo/PluvoInstall.log
run() {
  echo "\$ $program $*"
  local code
  code=$(wine cmd /c "cd /d C:\\Pluvo & $program $* & echo %errorlevel%" 2>/dev/null | tr -d '\r' | tail -1 || true)
  echo "  exit code: $code"
}
service_state() {
  wine sc query VelmoPluvoPlayerUpdateSvc 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'
}
player_version() {
  wine reg query "$player_key" /v Version /reg:32 2>/dev/null | tr -d '\r' | awk '$1 == "Version" {print $3}'
}
cycles_ended() {
  if [[ -f $log ]]; then iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' | grep -c '\] 1612$' || true; else echo 0; fi
}
# Starts the program as the hourly task's action does (no arguments: it has the service
# started) and waits until the service's cycle has ended and it reports STOPPED.
task_start() {
  local before started=$SECONDS
  before=$(cycles_ended)
  run
  wait_line "the service's update cycle to end (log entry 1612) and the service to report STOPPED"
  for _ in $(seq 900); do
    [[ $(cycles_ended) -gt $before && $(service_state) == STOPPED ]] && break
    sleep 0.1
  done
  echo "   service state afterwards: $(service_state) ($((SECONDS - started)) s after the start)"
}
# The schedule as the service keeps it, decoded from "reg export" (Wine's "reg query"
# does not show REG_QWORD values): LastUpdateCheck is a FILETIME in UTC.
schedule() {
  rm -f "$work/state.reg"
  wine reg export 'HKLM\SOFTWARE\Pelmarondi\PluvoPlayer' "$work/state.reg" /reg:32 /y >/dev/null 2>&1 || true
  python3 - "$work/state.reg" <<'PY'
import datetime, re, sys
try:
    text = open(sys.argv[1], "rb").read().decode("utf-16")
except OSError:
    sys.exit(print("  (the key does not exist)"))
values = {}
for name, kind, data in re.findall(r'^"([^"]+)"=(dword|hex\(b\)):(.*)$', text.replace("\\\r\n  ", ""), re.M):
    values[name] = int(data, 16) if kind == "dword" else int.from_bytes(bytes.fromhex(data.replace(",", "")), "little")
last = values.get("LastUpdateCheck")
if last is None or last == 0:
    print("  LastUpdateCheck: never (the next start checks)")
else:
    when = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(microseconds=last // 10)
    print("  LastUpdateCheck:", when.strftime("%Y-%m-%d %H:%M:%S UTC"))
if "CheckFrequency" in values:
    print("  CheckFrequency: %d day(s)" % values["CheckFrequency"])
    if last:
        due = when + datetime.timedelta(days=values["CheckFrequency"])
        print("  next check due: " + due.strftime("%Y-%m-%d %H:%M:%S UTC"))
print("  UpdateAttempts: %s" % values.get("UpdateAttempts", "not set"))
PY
}
requests() { sed 's/^/  /' "$work/nginx/logs/requests.log"; }
service_log() {
  wine 'C:\Pluvo\PluvoUpdateDiag.exe' log 'C:\windows\Pelmaron\Pluvo\PluvoInstall.log' 2>/dev/null | tr -d '\r' | indent
}

step "Pluvo Player Update Service under Wine (prefix kept in $WINEPREFIX)"
version_before=$(player_version)
echo "   installed Plugin player (registry $player_key, 32-bit view): Version $version_before"
echo "   the server offers $demo_version"
step "what the publisher's lint predicts for this machine:"
"$root/build/host/tools/publish/pluvo-publish" lint "$work/tree" --ca "$build/ca/ca.pem" \
  --installed "Plugin=$version_before" 2>&1 | indent ||
  echo "   (lint finds a problem in the published tree: the update cannot happen)"

step "installing the service and its task, as the player's installer does"
run -install
# The switches log below the current directory: C:\Pluvo\Pelmaron\Pluvo\PluvoInstall.log.
switch_log=$drive/Pluvo/Pelmaron/Pluvo/PluvoInstall.log
echo "   its install log (C:\\Pluvo\\Pelmaron\\Pluvo\\PluvoInstall.log), decoded by PluvoUpdateDiag:"
wine 'C:\Pluvo\PluvoUpdateDiag.exe' log 'C:\Pluvo\Pelmaron\Pluvo\PluvoInstall.log' 2>/dev/null | tr -d '\r' | indent
codes=$(iconv -f UTF-16LE -t UTF-8 "$switch_log" 2>/dev/null | tr -d '\r' | grep -o '\] 128[0-9]' | tr -d '] ' | sort -u |
  paste -sd/ || true)
if [[ -n $codes ]]; then
  echo "   The service is registered; the hourly task is not: Wine 8 lacks parts of Task Scheduler 2.0"
  echo "   (log $codes above: the task's trigger cannot be set up), so \"-install\" cannot register it."
  echo "   The demo therefore makes the start itself, as the task's action would: the program without arguments."
else
  echo "   The service and its hourly task are registered; the demo still makes the start itself, as the"
  echo "   task's action would (the program without arguments), rather than wait for the next hour."
fi
echo
echo "== what the administrator's companion says the next cycle will do (it changes nothing):"
wine 'C:\Pluvo\PluvoUpdateDiag.exe' explain 2>/dev/null | tr -d '\r' | indent
: >"$work/nginx/logs/requests.log"

step "first start, as the hourly task would make it: the program without a switch has the service started"
task_start
if [[ ! -f $drive/windows/installer-runs.txt ]]; then
  wait_line "the installer's record, up to 10 s (it runs on after the service has stopped)"
  for _ in $(seq 100); do [[ -f $drive/windows/installer-runs.txt ]] && break; sleep 0.1; done
fi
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

if [[ $version_after != "$demo_version" ]]; then
  echo
  refused=$(iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | grep -o '\] 13[23][0-9] .*' | head -1 || true)
  echo "== the service's install log (C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log), decoded by PluvoUpdateDiag:"
  service_log
  if [[ -n $refused ]]; then
    verdict_failed "the service refused the tree's signed manifest or held a file against it (log ${refused#] });" \
      "the Plugin player stays at ${version_after:-(none)}"
  fi
  rejected=$(iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | grep '\] 1217 ' | head -1 || true)
  if [[ -n $rejected ]]; then
    error=$(awk '{print $4}' <<<"$rejected")
    verdict_failed "the service refused the package (log 1217, error $(printf '0x%08X' $((error & 0xFFFFFFFF))));" \
      "the Plugin player stays at ${version_after:-(none)}"
  fi
  verdict_failed "the Plugin player is at ${version_after:-(none)}, not $demo_version: the update did not happen (see the log above)"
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
echo "== the service's install log of both starts (C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log), decoded by PluvoUpdateDiag:"
service_log

if grep -q '/install/' "$work/nginx/logs/requests.log" || [[ $runs_after != "$runs_before" ]]; then
  verdict_failed "the second start updated again: the installed version was not taken as up to date"
fi
echo
if ! iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | grep -q '\] 1635 '; then
  verdict_failed "the log shows no accepted signed manifest (1635), although this build requires one"
fi
echo "VERDICT: UPDATED: the Plugin player went from $version_before to $version_after in one silent cycle;"
echo "         the second cycle found nothing to update. nginx and Wine are stopped; the prefix stays in $WINEPREFIX."
