#!/usr/bin/env bash
# Soak of the service under Wine: many consecutive service starts in one throwaway prefix,
# sampling the service process after each (handle count, private bytes), the files left
# in the temporary folder and in C:\windows, and the install log's size.
#   phase idle:    N1 starts that find no check due (LastUpdateCheck = now, CheckFrequency 3)
#   phase current: N2 full cycles against the local server with nothing to update
#   phase install: N3 cycles that download and start the test installer
# Writes bench/SOAK.md (table) and bench/soak.png (plot); exits non-zero when handles or
# private bytes grow from the first to the last tenth of a phase (medians, beyond
# +SOAK_HANDLE_SLACK handles / +SOAK_PRIVATE_SLACK_KIB KiB) or when files accumulate.
# usage: scripts/soak.sh [N1 [N2 [N3]]]   (defaults 1000 100 20)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n1=${1:-1000} n2=${2:-100} n3=${3:-20}
handle_slack=${SOAK_HANDLE_SLACK:-2}
private_slack_kib=${SOAK_PRIVATE_SLACK_KIB:-256}

if [[ $(id -u) -eq 0 ]]; then sudo_cmd=(); else sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" bash scripts/setup.sh
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends python3-matplotlib >/dev/null
fi

cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 --target PluvoPlayerUpdateService trust_ca test_installer soak_probe >/dev/null
build=$root/build/windows-x86

source scripts/demo-machine.sh
work=$build/soak
address=127.80.90.23
export WINEPREFIX=$work/prefix
trap 'demo_machine_stop "$WINEPREFIX" "$work"' EXIT
demo_machine_stop "$WINEPREFIX" "$work"
rm -rf "$work"
demo_machine_start "$WINEPREFIX" "$work" "$address"

drive=$WINEPREFIX/drive_c
mkdir -p "$drive/Pluvo" "$drive/windows/syswow64/Pelmaron/Pluvo" "$drive/windows/Pelmaron/Pluvo"
cp "$build/PluvoPlayerUpdateService.exe" "$build/soak_probe.exe" "$drive/Pluvo/"
printf 'SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=%s\r\n' \
  "$address" >"$drive/windows/syswow64/Pelmaron/Pluvo/pps.cfg"
plugin_key='HKLM\Software\Pelmarondi\PluvoPlayerPlugin'
state_key='HKLM\SOFTWARE\Pelmarondi\PluvoPlayer'
wine reg add "$plugin_key" /v PlayerPath /t REG_SZ /d 'C:\windows\syswow64\Macromed\npplayer.dll' /f >/dev/null 2>&1
wine 'C:\Pluvo\PluvoPlayerUpdateService.exe' -install >/dev/null 2>&1
wine reg query 'HKLM\System\CurrentControlSet\Services\VelmoPluvoPlayerUpdateSvc' >/dev/null 2>&1 ||
  { echo "soak: -install registered no service" >&2; exit 1; }

temp_dir=$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r' | tail -1)
temp_dir=$(winepath -u "$temp_dir" 2>/dev/null)
mkdir -p "$temp_dir"
log=$drive/windows/Pelmaron/Pluvo/PluvoInstall.log
samples=$work/samples.tsv
printf 'phase\trun\thandles\tprivate\ttemp_files\twindows_files\tlog_bytes\texit\n' >"$samples"

# One service start through the probe, then what it left: a row of samples.tsv.
sample_run() {
  local phase=$1 run=$2
  shift 2
  local line
  local status=0
  line=$(wine 'C:\Pluvo\soak_probe.exe' "$@" 2>"$work/probe.err" | tr -d '\r') || status=$?
  # 3: the service stopped before the probe saw its process; the row stays without a sample.
  if [[ $status -ne 0 && $status -ne 3 ]]; then
    echo "soak: $phase run $run: the probe failed ($status): $(cat "$work/probe.err") $line" >&2
    exit 1
  fi
  local handles private exit_code
  handles=$(sed -n 's/.*handles=\([0-9]*\).*/\1/p' <<<"$line")
  private=$(sed -n 's/.*private=\([0-9]*\).*/\1/p' <<<"$line")
  exit_code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$line")
  if [[ $status -eq 3 ]]; then handles="" private=""; fi
  local temp_files windows_files log_bytes
  temp_files=$(find "$temp_dir" -mindepth 1 | wc -l)
  # The test installer's own record of its starts is not the service's to clean up.
  windows_files=$(find "$drive/windows" -mindepth 1 -maxdepth 1 -type f ! -name installer-runs.txt | wc -l)
  log_bytes=$(( $(stat -c %s "$log" 2>/dev/null || echo 0) + $(stat -c %s "$log.old" 2>/dev/null || echo 0) ))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$phase" "$run" "$handles" "$private" "$temp_files" \
    "$windows_files" "$log_bytes" "$exit_code" >>"$samples"
}

progress() { (( $2 % 50 == 0 || $2 == $3 )) && echo "soak: $(date -u +%T) $1 $2/$3" || true; }

# Phase idle: no check due. The probe writes LastUpdateCheck = now before each start.
wine reg add "$plugin_key" /v Version /t REG_SZ /d 11.2.202.233 /f >/dev/null 2>&1
wine reg add "$state_key" /v CheckFrequency /t REG_DWORD /d 3 /f >/dev/null 2>&1
for run in $(seq "$n1"); do sample_run idle "$run" --last-check now; progress idle "$run" "$n1"; done

# Phase current: the installed Plugin player is the one offered; each run checks again.
for run in $(seq "$n2"); do sample_run current "$run" --last-check zero; progress current "$run" "$n2"; done

# Phase install: an older Plugin player; each run downloads and starts the test installer
# (attempts cleared so the run never reaches the notify-mode switch).
wine reg add "$plugin_key" /v Version /t REG_SZ /d 11.1.102.55 /f >/dev/null 2>&1
rm -f "$drive/windows/installer-runs.txt"
for run in $(seq "$n3"); do
  sample_run install "$run" --last-check zero --delete-attempts
  progress install "$run" "$n3"
done
# The last installer may still be writing its record after the service stopped.
for _ in $(seq 50); do
  [[ $(grep -c '^ran' "$drive/windows/installer-runs.txt" 2>/dev/null || echo 0) -ge $n3 ]] && break
  sleep 0.1
done
installer_runs=$(grep -c '^ran' "$drive/windows/installer-runs.txt" 2>/dev/null || echo 0)

mkdir -p bench
/usr/bin/python3 scripts/soak_report.py "$samples" bench/SOAK.md bench/soak.png \
  --counts "$n1" "$n2" "$n3" --installer-runs "$installer_runs" \
  --handle-slack "$handle_slack" --private-slack-kib "$private_slack_kib"
